#pragma once
// The utility module `emake`: JSON files, file tests, the app texts with their "en"
// fallback, picture downloads that announce themselves on the bus, the player's circular
// picture, the cleaning of typed e-mail addresses and names, capitalisation and the
// Facebook share. The signed-in player's functions are in core/emake_player.h.
//
// Paths are relative to the documents folder unless a folder is given. A path that
// would leave its folder (absolute, "..") counts as a file that cannot be opened:
// downloads are never written there and reads give nothing.
//
// File-ready event: when emake::downloadImage has stored a file it emits, on EVENT, an
// event named exactly by the documents path it was given ("games/images/icons/a.png").
// Only a 2xx answer is stored (through a temporary file renamed into place) and
// announced; an error page never takes a picture's name.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/value.h"
#include "engine/gfx/display.h"
#include "engine/net/facebook.h"
#include "engine/net/http.h"

namespace kex::emake {

using Folder = eng::fs::Folder;

// Decoded JSON, or nil.
eng::Value load(const std::string& path, Folder folder = Folder::Documents);
eng::Value loadR(const std::string& path, Folder folder = Folder::Resource);
// The documents file is replaced atomically; a failure is silent.
void save(const std::string& path, const eng::Value& table);
// Whether the file can be opened for reading.
bool doesFileExist(const std::string& path, Folder folder = Folder::Documents);
// "data/<lang>/zovra.json", else "data/en/zovra.json", else nil.
eng::Value loadZovra(const std::optional<std::string>& lang = std::nullopt);
// "tpl/<name>".
eng::Value loadTpl(const std::string& name);
// "games/<collection>/data/<lang>/text.json", else the fallback language's.
eng::Value loadGameText(const std::string& collection, const std::string& lang, const std::string& fallbackLang);

using DownloadDone = std::function<void(const eng::HttpResponse&)>;
// A nil or empty address does nothing; else a GET and, once stored, the file-ready event.
void downloadImage(const std::string& file, const eng::Value& address);
// The same, emitting eventName instead of the path.
void downloadTeamImage(const std::string& file, const eng::Value& address, const std::string& eventName);
// The same download, reporting to done(response).
void downloadImageBack(const std::string& file, const eng::Value& address, DownloadDone done);
void downloadImageFacebookProfile(const std::string& file, const eng::Value& address, DownloadDone done);
void downloadImageTemp(const std::string& file, const eng::Value& address);
// Whether a picture address a peer sent may be fetched: a file under the platform's avatar
// bucket or image host (a folder address ending in "/") over https, plain http only when
// that host is this machine's local cloud; no "..", blanks, credentials or fragments.
bool allowedPeerPictureAddress(const std::string& url);

// The circular picture group, with the type badge when DT.isZovra.
eng::GroupPtr profileImage();
eng::GroupPtr profileImageFriend();

bool checkEmail(const std::string& text);
std::string trimOneEmail(const std::string& text);
std::string trimEmail(const std::string& text);
std::string trimName(const std::string& text);
std::string caps(const std::string& text, bool tidy = false);

// Logs in when needed, then opens the feed dialog.
void shareFacebookApp();
// Nothing to collect in C++; kept for its callers.
void checkMemory(const std::string& tag = "");

// nil when the source is missing, 1 when the target exists and overwrite is off, false
// when the target cannot be written, 2 once copied.
eng::Value copyFile(const std::string& src, Folder srcFolder, const std::string& dst, Folder dstFolder,
                    bool overwrite);
int getLevel(double score, double base, double factor);
double getScoreLevel(int level, double base, double factor);
std::optional<std::vector<std::string>> explode(const eng::Value& ignored, const std::string& delimiter,
                                                const std::string& text);
int rand9();
eng::Value deepcopy(const eng::Value& t);
// table and print dump to the diagnostic output.
void table(const eng::Value& t);
void print(const eng::Value& t);

eng::FacebookClient& facebook();
// Forgets the web and Facebook clients made here; services().http and .facebook take
// their place when given.
void resetClients();
// The web site the share links to (an edition setting).
std::string& makerSite();

}  // namespace kex::emake
