#pragma once
// Zip helpers: the zip extraction interface ZIP that the content installer unzips
// with, and the module app.update (global `update`, an emitter) with its routines to
// unzip one package and to list one.
//
// ZIP.unzip extracts on a worker (eng::zip::ZipJob), so a large package never holds a
// frame; the outcome arrives on the event thread. An archive that holds an entry that
// would leave the target folder, a link or another special entry is refused as a whole
// and nothing is written; the outcome then says "refused".

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/value.h"
#include "engine/io/zip.h"
#include "libs/Bruvant.h"

namespace kex {

// Where packages and downloads may write in the documents folder. The app keeps its own
// files there too (settings, the installation secret, the device id, the data tree, the
// stores, photos), so a package writes only into the folders of the content layout and
// a download is only ever a ".zip" file; neither can replace a file of the app's own.
namespace content {
// A zip entry name under one of the content layout's folders (data/, games/, themes/,
// images/, html/, tpl/).
bool isContentPath(const std::string& name);
// A local name a download may be written to: a safe relative name ending in ".zip".
bool isDownloadName(const std::string& name);
// The bounds of one package, from the settings (packageMaxBytes, packageEntryMaxBytes,
// packageMaxRatio) or their defaults, with the name check above.
eng::zip::Options packageOptions();
// What one install run may write in all (installMaxBytes).
uint64_t installRunBytes();
}  // namespace content

struct ZipOutcome {
    bool ok = false;
    bool refused = false;              // an unsafe entry made the archive unsafe
    std::string error;
    std::vector<std::string> files;    // extracted, relative to the folder
    uint64_t bytes = 0;                // written
};

class ZipService {
public:
    using Done = std::function<void(const ZipOutcome&)>;
    // done comes on the event thread, never inside the call. The package is held to
    // opts (content::packageOptions() unless given).
    void unzip(const std::string& zipPath, const std::string& folder, Done done);
    void unzip(const std::string& zipPath, const std::string& folder, eng::zip::Options opts, Done done);
    // Extractions under way.
    size_t pending() const;
    // Drops every job (tests, shutdown); no callback comes after it.
    void cancelAll();
    ~ZipService();

private:
    struct Jobs;
    std::shared_ptr<Jobs> jobs_;
};

ZipService& ZIP();

class Update : public Bruvant {
public:
    Update();
    double startTime = 0;
    eng::Value times = eng::Value::table();

    // Remembers the start time and empties times.
    void init();
    void checkUpdates() {}
    // One zip of the resource (unzipR) or the temporary folder (unzipT, unzip) into the
    // documents folder; on success "AWS_APPS" goes out on the bus. The files are excluded
    // from backup on iPhone OS.
    void unzipR(const std::string& name, std::function<void(bool)> done = nullptr);
    void unzipT(const std::string& name, std::function<void(bool)> done = nullptr);
    void unzip(const std::string& name, std::function<void(bool)> done = nullptr);
    // Writes "<name less .zip>.json" to the documents folder for a zip of the resource
    // folder: [{<path less its 4-char ending, "/" -> "_">: path}, ...] over the entries
    // above 0 bytes; false when the zip cannot be read.
    bool zipList(const std::string& name);
    // The table as JSON in the documents folder.
    bool saveJson(const std::string& name, const eng::Value& table);

private:
    void unzipFrom(const std::string& folder, const std::string& name, std::function<void(bool)> done);
};

Update& update();

}  // namespace kex
