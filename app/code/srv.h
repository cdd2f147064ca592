#pragma once
// The content installer (module app.code.srv, held in kex::SRV): the platform record's
// fetch and cache, the start-up data calls, the edition's content packages from the app
// bucket (listing, choice against the installed-package map AWS, downloads, extraction),
// the packages shipped in the resource folder "zips", the question sync of one game, and
// the avatar upload and delete.
//
// SRV is an emitter of the bus; its steps signal each other with bus events, all on SRV
// unless noted:
//   installApp       [Quiet: "goSplashOrMenu" on EVENT at once]
//                    getFromOcean("start") -> "getFromOceanOver" -> installAppFiles
//                    -> "appFilesList" -> downloadFiles -> getObjects -> unzipFiles
//                    -> "zipOver" -> "objectsOver" (AWS saved) -> "downloadOver"
//                    -> "appFilesOver" -> "installAppOver" [Waiting: "goSplashOrMenu"]
//   unzipLocalFiles  the shipped zips, then the given event ("didUnzip" at start-up)
//   getPlatform      a reply replaces PLATFORM, sets ZOVRA and PLX<versionCode>, caches the
//                    record as the per-device "platform", and emits "setup" on EVENT when
//                    the install mode is Waiting
//   resultToJson     "SavedQuestions<idGame>" on EVENT
//
// Install mode `install`: Quiet goes on at once and skips failures silently; Waiting waits,
// and a failed listing or download raises an alert whose OK tries again.
//
// How this installer differs from a naive one, on purpose:
//   - An object key whose local name would leave the documents folder is not downloaded;
//     a package with an entry that would leave it is not extracted at all. Either counts
//     in totalFilesErrorZip.
//   - AWS records a package only once it has been extracted, so a corrupt or missing
//     package is fetched again at the next refresh.
//   - Every listing page is read.
//   - Each bucket request carries its own bucket's region, so an avatar call never moves
//     a download run onto another region.
//   - installAppFiles does nothing while an earlier run of it is still going.
//   - A start-up data call that answers without `error` and without `result` moves on to
//     the next call (nothing is cached for it) rather than stopping the chain.
//
// Progress goes into TX.setupTitle / TX.setupTxt (the setup screen picks them up).
//
// The bucket, the backend call and the toast are the app's services (services().bucket,
// .call, .toast), so tests script them there.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/value.h"
#include "libs/Bruvant.h"

namespace kex {

// The installed-package map: MD5 hex of an object key -> the `modified` text of the
// version installed. false until "bucket" loads it (or when none is stored).
eng::Value& AWS();

// The bucket operations the installer needs. Reports follow the S3 client: a listing
// gives {objects}, a transfer gives {progress="0.45"}... then {}, a failure gives
// {error, message, status}.
class SrvStorage {
public:
    using Report = std::function<void(const eng::Value&)>;
    virtual ~SrvStorage() = default;
    virtual void setCredentials(const std::string& key, const std::string& secret) = 0;
    virtual void list(const std::string& bucket, const std::string& region, const std::string& prefix,
                      Report report) = 0;
    virtual void download(const std::string& bucket, const std::string& region, const std::string& key,
                          const std::string& path, Report report) = 0;
    virtual void upload(const std::string& bucket, const std::string& region, const std::string& key,
                        const std::string& file, const std::string& storageClass, const std::string& acl,
                        Report report) = 0;
    virtual void remove(const std::string& bucket, const std::string& region, const std::string& key,
                        Report report) = 0;
};
// The S3 client of the engine, on SETTINGS.s3Endpoint and SETTINGS.caFile when set.
std::shared_ptr<SrvStorage> makeS3Storage();

// Each mode's number is also the call mode of the installer's backend calls, which answer
// failures the same way (Quiet: the caller hears of them; Waiting: an alert that retries).
enum class InstallMode { Quiet = 0, Waiting = 2 };

// One entry of a download list: where it goes, which object, which version.
struct SrvDownload {
    std::string local;      // documents-relative name ("" when the key was refused)
    std::string key;
    std::string modified;
    bool record = true;     // enters AWS once extracted (the games chain does not)
    // set by the run
    bool refused = false;   // the key would leave the documents folder
    bool failed = false;    // the download failed (install mode Quiet)
};

class Srv : public Bruvant {
public:
    using Listener = std::function<void(const eng::Value&)>;
    using Call = std::function<void(const std::string& name, eng::Value table, int mode, Listener cb)>;

    Srv();

    InstallMode install = InstallMode::Quiet;
    eng::Value app, games, avatars;      // shared with PLATFORM.s3.app/.games/.avatars
    std::string key, secret;
    eng::Value data = eng::Value::table();
    std::string filename, oldFilename;
    int totalFilesUnZipped = 0, totalFilesErrorZip = 0;
    int totalLocalFilesUnZipped = 0, totalLocalFilesErrorZip = 0;

    // Module load: the platform function name, INFO, and "testSRV".
    void load();
    // Bucket settings and keys from PLATFORM.s3; the install mode back to Quiet.
    void init();
    // Credentials for the storage client.
    void s3(const std::string& accessKey, const std::string& secretKey, const std::string& regionCode);

    void getPlatform(const eng::Value& params = eng::Value());
    void installApp();
    void getFromOcean(const std::string& list = "start", const std::string& event = "getFromOceanOver");
    void installAppFiles();
    void downloadFiles(const std::string& event);
    void getObjects(const std::string& bucket, std::vector<SrvDownload> list, const std::string& event);
    void unzipFiles(std::vector<SrvDownload> list, const std::string& event, const std::string& title = "Install");
    void unzipLocalFiles(const std::vector<std::string>& names, const std::string& event,
                         const std::string& title = "Install");

    void getQuestionsUpdate(eng::Value options);
    void getQuestions(eng::Value options);
    void resultToJson(const eng::Value& rows, const eng::Value& options);

    void uploadAvatar(const std::string& file, Listener listener);
    void deleteObject(const std::string& name, const std::string& bucket, const std::string& regionId);

    // Writes the table as JSON to a documents path; nothing when its folder is missing.
    bool save(const std::string& path, const eng::Value& table);
    // A JSON file of the folder (the resource folder when "" is given); nil when missing.
    eng::Value loadR(const std::string& path, const std::string& folder = "");

    // Members nothing in the app calls; kept with their behaviour.
    void did();
    void installUserData();
    void updateApp() { install = InstallMode::Quiet; }
    void updateAppData() { install = InstallMode::Quiet; }
    void getPlayerGames(Listener listener);
    void installGamesFiles();
    void downloadGamesFiles();

    // The download run's list, as the step that filled it left it.
    const std::vector<SrvDownload>& downloadList() const { return downloads_; }
    bool refreshRunning() const { return running_; }
    const std::string& platformApi() const { return platformApi_; }

    // ---- seams for tests and tools ----
    SrvStorage& storage();
    // Back to the state of a fresh module (tests); the seams stay.
    void reset();

private:
    void listApp();
    void downloadOne(std::shared_ptr<std::vector<SrvDownload>> list, size_t i, std::string bucket,
                     std::string event, std::string region);
    void unzipNext(std::shared_ptr<std::vector<SrvDownload>> list, size_t i, std::string event, std::string title,
                   bool local);
    void callStart(eng::Value entries, eng::Value request, int64_t i, std::string event);
    void alert(const std::string& title, std::function<void()> retry);
    void doCall(const std::string& name, eng::Value table, int mode, Listener cb);
    int callMode() const { return static_cast<int>(install); }
    void doToast(const std::string& text);
    std::string regionOf(const eng::Value& bucketSetting) const;

    std::shared_ptr<SrvStorage> storage_;  // the S3 client made when services() give none
    // Bumped by reset(): callbacks of an earlier run find a new generation and do nothing.
    uint64_t generation_ = 0;
    // The start's sweep of temporaries that killed writers left: a walk of the whole
    // documents folder, on a thread of its own (joined when this goes).
    std::future<void> sweep_;
    std::string platformApi_ = "xApp_get_platformV2";
    std::string region_;
    std::vector<SrvDownload> downloads_;
    bool running_ = false;
    uint64_t runBytesLeft_ = 0;  // what the extraction run under way may still write
};

Srv& SRV();

// The installer as the start-up chain drives it; the chain takes it from services(), so a
// test of the chain can script it (services().installer).
class StartupInstaller {
public:
    virtual ~StartupInstaller() = default;
    // The module's load, in the loading order before the chain is registered.
    virtual void load() {}
    // params nil: no parameter table (the first fetch), else the table sent.
    virtual void getPlatform(const eng::Value& params) = 0;
    virtual void init() = 0;
    virtual void unzipLocalFiles(const std::vector<std::string>& names, const std::string& event,
                                 const std::string& title) = 0;
    virtual void installApp() = 0;
    virtual void setInstall(InstallMode mode) = 0;
    virtual InstallMode install() const = 0;
    // The installed-package map, or false when none is stored.
    virtual void setAWS(const eng::Value& map) = 0;
    // The installer's own emitter ("testSRV" goes out on it).
    virtual Bruvant* emitter() = 0;
};

// The real content installer SRV behind the interface.
std::shared_ptr<StartupInstaller> srvInstaller();

namespace srv {

// The storage client's region of an identifier ("EU_WEST_1" -> "eu-west-1"); anything
// unknown is "us-east-1".
std::string regionFor(const std::string& identifier);
// The key with every appName + "/" removed; "" when that name would leave the
// documents folder or is no package name (content::isDownloadName).
std::string localName(const std::string& key, const std::string& appName);
// The objects of a listing to download, in listing order: size above 0 and an AWS
// entry (MD5 of the key) missing or different from `modified`.
std::vector<SrvDownload> chooseDownloads(const eng::Value& objects, const eng::Value& aws,
                                         const std::string& appName);
// "[ i/n ] NN%" from the fraction text ("0.45"); "[ i/n ]" without a fraction.
std::string progressText(size_t i, size_t n, const std::string& fraction);
// Stored rows with the received ones merged in by idQuestion, sorted by idx.
eng::Value mergeQuestions(const eng::Value& stored, const eng::Value& received);
// Why a platform record cannot replace the one in force ("" when it can): the fields the
// app reads must be of the kinds it reads them as (texts, tables, the start-up list's
// entries as lists).
std::string platformShapeError(const eng::Value& record);
// The question record of a row (type, question, five cards).
eng::Value questionRecord(const eng::Value& row);

}  // namespace srv

}  // namespace kex
