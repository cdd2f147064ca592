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
//
// API summary (namespace kex::emake):
//   load(path[, folder]) / loadR(path[, folder = resource]) -> decoded JSON or nil
//   save(path, table)                        documents file replaced atomically; silent failure
//   doesFileExist(path[, folder])            can be opened for reading
//   loadZovra([lang])                        "data/<lang>/zovra.json", else "data/en/zovra.json", else nil
//   loadTpl(name)                            "tpl/<name>"
//   loadGameText(collection, lang, fallback) "games/<collection>/data/<lang>/text.json" or the fallback's
//   downloadImage(file, address)             nil/empty address: nothing; else GET and the file-ready event
//   downloadTeamImage(file, address, event)  the same, emitting the given event name
//   downloadImageBack(file, address, done)   the same download reporting to done(response)
//   downloadImageFacebookProfile(file, address, done) / downloadImageTemp(file, address)
//   profileImage() / profileImageFriend()    the circular picture group (type badge when DT.isZovra)
//   checkEmail(text), trimOneEmail(text), trimEmail(text), trimName(text), caps(text, tidy)
//   shareFacebookApp()                       login when needed, then the feed dialog
//   checkMemory(tag)                         nothing to collect in C++
//   copyFile(src, srcFolder, dst, dstFolder, overwrite) -> nil, 1, false or 2
//   getLevel(score, base, factor), getScoreLevel(level, base, factor), explode(_, delim, text),
//   rand9(), deepcopy(t) (a copy), table(t) and print(t) (dumps to the diagnostic output)
//   resetClients()                      forgets the web and Facebook clients made here (services()
//                                       .http and .facebook replace them)
//   makerSite                                the web site the share links to (an edition setting)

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

eng::Value load(const std::string& path, Folder folder = Folder::Documents);
eng::Value loadR(const std::string& path, Folder folder = Folder::Resource);
void save(const std::string& path, const eng::Value& table);
bool doesFileExist(const std::string& path, Folder folder = Folder::Documents);
eng::Value loadZovra(const std::optional<std::string>& lang = std::nullopt);
eng::Value loadTpl(const std::string& name);
eng::Value loadGameText(const std::string& collection, const std::string& lang, const std::string& fallbackLang);

using DownloadDone = std::function<void(const eng::HttpResponse&)>;
void downloadImage(const std::string& file, const eng::Value& address);
void downloadTeamImage(const std::string& file, const eng::Value& address, const std::string& eventName);
void downloadImageBack(const std::string& file, const eng::Value& address, DownloadDone done);
void downloadImageFacebookProfile(const std::string& file, const eng::Value& address, DownloadDone done);
void downloadImageTemp(const std::string& file, const eng::Value& address);

eng::GroupPtr profileImage();
eng::GroupPtr profileImageFriend();

bool checkEmail(const std::string& text);
std::string trimOneEmail(const std::string& text);
std::string trimEmail(const std::string& text);
std::string trimName(const std::string& text);
std::string caps(const std::string& text, bool tidy = false);

void shareFacebookApp();
void checkMemory(const std::string& tag = "");

eng::Value copyFile(const std::string& src, Folder srcFolder, const std::string& dst, Folder dstFolder,
                    bool overwrite);
int getLevel(double score, double base, double factor);
double getScoreLevel(int level, double base, double factor);
std::optional<std::vector<std::string>> explode(const eng::Value& ignored, const std::string& delimiter,
                                                const std::string& text);
int rand9();
eng::Value deepcopy(const eng::Value& t);
void table(const eng::Value& t);
void print(const eng::Value& t);

eng::FacebookClient& facebook();
void resetClients();
std::string& makerSite();

}  // namespace kex::emake
