/*
 * Provides the app's shared helpers for files, downloads, profile pictures, text cleaning,
 * Facebook sharing and score levels. File and download names are joined to an engine folder, and a
 * name that leads out of it is refused. Downloads and sharing go through clients that are either
 * supplied as services or made on first use and kept in the app context. Download results come
 * back later, as an event on EVENT or through a callback. The text cleaners are built from the
 * same few steps, whose order decides the result.
 */
#include "core/emake.h"

#include <unicode/uchar.h>

#include <cmath>
#include <random>

#include "app/globals.h"
#include "app/settings.h"
#include "core/overload.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/io/files.h"
#include "engine/io/text.h"
#include "app/context.h"
#include "app/services.h"
#include "libs/Torvil.h"
#include "utils/screen.h"

namespace kex::emake {

namespace {
struct MakerSite {
    std::string address = "https://www.kexquiz.example/";
};
}  // namespace

// Returns a reference, so assigning to it changes the site for the whole context. The address must
// end in a slash, because openFeed appends "Icon.png" directly.
std::string& makerSite() { return ctx().get<MakerSite>().address; }

// ---- files -------------------------------------------------------------------

namespace {
// Empty when the path would leave the folder; callers turn that into their own failure result.
std::optional<std::string> resolve(const std::string& path, Folder folder) {
    return eng::fs::safeJoin(eng::fs::folderPath(folder), path);
}
}  // namespace

// Passes on only the value of the read result, so a caller cannot learn from it why a read failed.
eng::Value load(const std::string& path, Folder folder) {
    return eng::fs::readJson(eng::fs::folderPath(folder), path).value;
}

eng::Value loadR(const std::string& path, Folder folder) { return load(path, folder); }

// Writes to the documents folder only. A refused path is dropped silently and a failed write is
// just logged, so the caller gets no sign of either.
void save(const std::string& path, const eng::Value& table) {
    auto full = resolve(path, Folder::Documents);
    if (!full) return;
    if (!eng::fs::writeFileAtomic(*full, eng::json::stringify(table))) eng::log::print("emake: cannot write " + path);
}

// Reads the whole file as well, so a file that exists but cannot be read counts as absent. That
// makes the test costly for large files.
bool doesFileExist(const std::string& path, Folder folder) {
    auto full = resolve(path, folder);
    return full && eng::fs::isFile(*full) && eng::fs::readFile(*full).has_value();
}

// Without a language the app's current one is used. If "pt" has no file of its own, the English
// one is loaded instead.
eng::Value loadZovra(const std::optional<std::string>& lang) {
    const std::string l = lang ? *lang : kex::language();
    const std::string own = "data/" + l + "/zovra.json";
    return load(doesFileExist(own) ? own : "data/en/zovra.json");
}

eng::Value loadTpl(const std::string& name) { return load("tpl/" + name); }

// Only the file of the wanted language is tested; the fallback is loaded without a check.
eng::Value loadGameText(const std::string& collection, const std::string& lang, const std::string& fallbackLang) {
    const std::string base = "games/" + collection + "/data/";
    const std::string own = base + lang + "/text.json";
    return load(doesFileExist(own) ? own : base + fallbackLang + "/text.json");
}

// The result tells the cases apart: nil for a missing source, false for a refused target or a
// failed read or write, 1 for an existing target left alone, 2 for a finished copy.
eng::Value copyFile(const std::string& src, Folder srcFolder, const std::string& dst, Folder dstFolder,
                    bool overwrite) {
    auto from = resolve(src, srcFolder);
    if (!from || !eng::fs::isFile(*from)) return {};
    auto to = resolve(dst, dstFolder);
    if (!to) return false;
    if (eng::fs::exists(*to) && !overwrite) return 1;
    auto data = eng::fs::readFile(*from);
    if (!data || !eng::fs::writeFileAtomic(*to, *data)) return false;
    return 2;
}

// ---- services ----------------------------------------------------------------

namespace {
// The app's web and Facebook clients, made on first use on the app's runtime.
struct Clients {
    std::shared_ptr<eng::HttpClient> http;
    std::shared_ptr<eng::FacebookClient> fb;
};
Clients& clients() { return ctx().get<Clients>(); }

// A supplied service wins, and no client is made then. The certificate file is applied once, when
// the client is created, so a changed setting needs resetClients first.
eng::HttpClient& http() {
    if (const auto& given = services().http) return *given;
    Clients& c = clients();
    if (!c.http) {
        c.http = std::make_shared<eng::HttpClient>(eng::Runtime::current());
        eng::Value ca = SETTINGS()["caFile"];
        if (ca.isString() && !ca.asString().empty()) c.http->setCaFile(ca.asString());
    }
    return *c.http;
}
}  // namespace

// Follows the same rule as http(): the supplied service first, otherwise one client made on demand
// and kept.
eng::FacebookClient& facebook() {
    if (const auto& given = services().facebook) return *given;
    Clients& c = clients();
    if (!c.fb) c.fb = std::make_shared<eng::FacebookClient>(eng::Runtime::current());
    return *c.fb;
}

// The next use makes new clients on the runtime that is current then. References obtained earlier
// from http() or facebook() must not be used after this; supplied services are unaffected.
void resetClients() {
    clients().http.reset();
    clients().fb.reset();
}

// ---- downloads ---------------------------------------------------------------

namespace {
// Starts a GET of address into the file of folder; done runs with the response. False
// (and no request) when there is no address or the name would leave the folder.
bool startDownload(const std::string& file, const eng::Value& address, Folder folder, DownloadDone done) {
    if (!address.isString() || address.asString().empty()) return false;
    auto path = resolve(file, folder);
    if (!path) {
        eng::log::print("emake: refused download name " + file);
        return false;
    }
    // The name may contain folders that do not exist yet, so they are made before the request that
    // writes into them.
    auto slash = path->rfind('/');
    if (slash != std::string::npos) eng::fs::makeFolders(path->substr(0, slash));
    http().download(address.asString(), *path, std::move(done));
    return true;
}

void emitOnEvent(const std::string& name) {
    if (EVENT()) EVENT()->emit(name);
}
}  // namespace

// The event comes only after a successful response; a failed or refused download stays silent.
void downloadTeamImage(const std::string& file, const eng::Value& address, const std::string& eventName) {
    startDownload(file, address, Folder::Documents, [eventName](const eng::HttpResponse& r) {
        if (r.ok()) emitOnEvent(eventName);
    });
}

// The file name doubles as the event name, so a listener waits for the very path it asked for.
void downloadImage(const std::string& file, const eng::Value& address) { downloadTeamImage(file, address, file); }

// Accepts an address only if it continues one of the platform's two picture bases. An empty or
// overlong address, or one containing "..", is refused first, since ".." could climb out of a base
// that matched.
bool allowedPeerPictureAddress(const std::string& url) {
    constexpr size_t kMaxAddressBytes = 1024;
    if (url.empty() || url.size() > kMaxAddressBytes || url.find("..") != std::string::npos) return false;
    // The cast to unsigned matters: where char is signed, bytes above 0x7f would be negative and
    // count as control characters.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '@' || c == '#' || c == 0x7f) return false;
    const eng::Value p = PLATFORM();
    for (const eng::Value& base : {p["s3"]["avatars"]["upload"], p["imagesPath"]}) {
        const std::string prefix = base.asString();
        // A base must end in a slash, or it would also match a longer host name that begins with
        // the same text. The address must be longer than the base, so the bare base is refused.
        if (prefix.empty() || prefix.back() != '/' || url.size() <= prefix.size() ||
            url.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (prefix.rfind("https://", 0) == 0) return true;
        if (prefix.rfind("http://", 0) != 0) continue;
        // Plain http only to this machine: the local cloud's bucket store.
        const std::string rest = prefix.substr(7);
        // Cuts at the first colon or slash, so "localhost:9000/pics/" gives "localhost". An IPv6
        // host starts with "[" and would be cut inside the brackets, hence the separate test on
        // rest.
        const std::string host = rest.substr(0, rest.find_first_of(":/"));
        if (host == "127.0.0.1" || host == "localhost" || rest.rfind("[::1]", 0) == 0) return true;
    }
    return false;
}

// done also receives failed responses, so it has to check them. It does not run at all when
// startDownload refuses the name or address.
void downloadImageBack(const std::string& file, const eng::Value& address, DownloadDone done) {
    startDownload(file, address, Folder::Documents, [done](const eng::HttpResponse& r) {
        if (done) done(r);
    });
}

void downloadImageFacebookProfile(const std::string& file, const eng::Value& address, DownloadDone done) {
    downloadImageBack(file, address, std::move(done));
}

// Uses the temporary folder and reports nothing, whether the download succeeds or fails.
void downloadImageTemp(const std::string& file, const eng::Value& address) {
    startDownload(file, address, Folder::Temporary, [](const eng::HttpResponse&) {});
}

// ---- profile picture -----------------------------------------------------------

namespace {
// Builds a group with the masked picture and, in zovra mode, a small badge with the type. The
// group is given its final position after centreOnContent, on the same point the picture had.
eng::GroupPtr circularPicture(const std::string& picture, const eng::Value& type) {
    const double ox = SX().offsetX, oy = SX().offsetY;
    eng::GroupPtr g = eng::newGroup();
    eng::ImagePtr img = overload::displayImageGr(g.get(), picture, 80, 80);
    img->name = "profilePicture";
    img->x = 432 - ox;
    img->y = 48 + oy;
    img->alpha = 1;
    eng::MaskPtr mask = eng::Mask::load("images/circlemask.png", Folder::Documents);
    // Before the content is installed the resource copy keeps the picture round.
    if (!mask) mask = eng::Mask::load("images/circlemask.png", Folder::Resource);
    if (mask) {
        img->setMask(mask);
        img->maskScaleX = img->maskScaleY = 0.4;
    }
    if (DT()["isZovra"].truthy()) {
        eng::ImagePtr disc = overload::displayImageGr(g.get(), "images/buttons/circle_dark.png", 30, 30);
        disc->name = "typeBadge";
        disc->x = 460 - ox;
        disc->y = 74 + oy;
        const std::string t = type.asString();
        // Type "10" is drawn as a question mark; other types appear as their own text.
        eng::TextPtr label = eng::newText(g.get(), t == "10" ? "?" : t, 460 - ox, 74 + oy, "native.systemFont", 14);
        label->name = "typeText";
    }
    centreOnContent(*g);
    g->x = 432 - ox;
    g->y = 48 + oy;
    return g;
}
}  // namespace

eng::GroupPtr profileImage() {
    eng::Value image = PLAYER()["image"];
    // The name "profile.jpg" does not stand for a file of its own: it sends the lookup to the
    // "profileimage" field.
    eng::Value pic = image.asString() == "profile.jpg" ? PLAYER()["profileimage"] : image;
    return circularPicture(pic.asString(), PLAYER()["zovraType"]);
}

eng::GroupPtr profileImageFriend() {
    eng::Value objectId = PLAYER()["objectId"];
    // Without an objectId the data tree is not searched and the friend record stays nil.
    eng::Value fr = objectId.isNil() ? eng::Value() : kex::dataTree()[objectId.asString()]["friend"];
    return circularPicture(fr["image"].asString(), fr["zovraType"]);
}

// ---- text cleaning ---------------------------------------------------------------

namespace {
// Punctuation as the cleaning rules mean it: every printable sign that is neither a
// letter, a digit nor a space; in ASCII exactly C's ispunct, so "+", "$", "<" count.
bool isPunct(char32_t c) {
    const UChar32 u = static_cast<UChar32>(c);
    // ICU's u_ispunct covers only the punctuation categories; "+" and "$" are symbols in Unicode
    // and come in through the S mask.
    return u_ispunct(u) || (U_GET_GC_MASK(u) & U_GC_S_MASK) != 0;
}
bool isAlnum(char32_t c) { return u_isalnum(static_cast<UChar32>(c)); }
bool isWhite(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Works in one pass from left to right and does not search its own output, so "@@@" becomes "@@".
// The search text must not be empty, or the loop would never advance.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    return out;
}

// Works byte by byte, so chars must be ASCII; a byte of a longer UTF-8 sequence would damage other
// characters.
std::string removeChars(const std::string& s, std::string_view chars) {
    std::string out;
    for (char c : s)
        if (chars.find(c) == std::string_view::npos) out += c;
    return out;
}

// Letters, digits and spaces pass as they are; only punctuation outside the kept set is dropped.
std::string keepPunct(const std::string& s, std::u32string_view kept) {
    std::vector<char32_t> out;
    for (char32_t c : eng::text::codePoints(s))
        if (!isPunct(c) || kept.find(c) != std::u32string_view::npos) out.push_back(c);
    return eng::text::fromCodePoints(out);
}

bool emailRunChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '%' ||
           c == '+' || c == '-';
}
bool asciiAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
}  // namespace

// Looks for an address anywhere in the text, so other text around it does not make the check fail.
// One valid character before "@" is enough.
bool checkEmail(const std::string& text) {
    const size_t n = text.size();
    for (size_t at = 1; at < n; ++at) {
        if (text[at] != '@' || !emailRunChar(text[at - 1])) continue;
        // The part after "@": one or more run characters, then "." and two letters or
        // digits (more may follow: nothing is anchored).
        for (size_t j = at + 1; j < n && emailRunChar(text[j]); ++j) {
            // At least one character must stand between "@" and the dot, and two letters or digits
            // must follow it. After "@", "b.co" is accepted, while "b.c" and ".co" are not.
            if (text[j] == '.' && j >= at + 2 && j + 2 < n && asciiAlnum(text[j + 1]) && asciiAlnum(text[j + 2]))
                return true;
        }
    }
    return false;
}

std::string trimOneEmail(const std::string& text) {
    std::string s = eng::text::toLower(text);
    // Removing spaces first lets "@ @" become "@@", which the next step reduces to one sign.
    s = removeChars(s, " \",");
    s = replaceAll(s, "@@", "@");
    return keepPunct(s, U"@.-_");
}

// For a list of addresses: unlike trimOneEmail it keeps the comma as a separator. Spaces go before
// double commas are merged, so "x, ,y" ends as "x,y".
std::string trimEmail(const std::string& text) {
    std::string s = eng::text::toLower(text);
    s = removeChars(s, " \"<>");
    s = replaceAll(s, ",,", ",");
    s = replaceAll(s, "@@", "@");
    return keepPunct(s, U"@.-_,");
}

std::string trimName(const std::string& text) {
    std::string s = removeChars(text, "\"");
    s = replaceAll(s, "@@", "@");
    bool dot = false, dash = false;
    std::vector<char32_t> out;
    for (char32_t c : eng::text::codePoints(s)) {
        const bool special = c == U'@' || c == U'.' || c == U'\'' || c == U' ' || c == U'-';
        if (!special) {
            if (!isPunct(c)) out.push_back(c);
            continue;
        }
        // Another special sign clears the flag, so ".-." keeps both dots while ".." becomes a
        // single one.
        if (c != U'.') dot = false;
        if (c != U'-') dash = false;
        if (c == U'.') {
            if (!dot) out.push_back(c);
            dot = !dot;
        } else if (c == U'-') {
            if (!dash) out.push_back(c);
            dash = !dash;
        } else {
            out.push_back(c);
        }
    }
    return eng::text::fromCodePoints(out);
}

// Raises the first letter of each run of letters and digits and leaves the rest as typed. With
// tidy it first merges repeated spaces and commas and trims both ends.
std::string caps(const std::string& text, bool tidy) {
    std::string s = text;
    if (tidy) {
        s = replaceAll(s, "   ", " ");
        // Each pass roughly halves a run of spaces: ten become four in the step above, then two,
        // then one.
        for (int pass = 0; pass < 3; ++pass) s = replaceAll(s, "  ", " ");
        s = replaceAll(s, ",,", ",");
    }
    std::vector<char32_t> cps = eng::text::codePoints(s);
    if (tidy) {
        size_t b = 0, e = cps.size();
        while (b < e && isWhite(cps[b])) ++b;
        while (e > b && isWhite(cps[e - 1])) --e;
        cps = std::vector<char32_t>(cps.begin() + static_cast<std::ptrdiff_t>(b), cps.begin() + static_cast<std::ptrdiff_t>(e));
    }
    // Any character that is not a letter or digit ends a run, so "new-york 3rd" becomes "New-York
    // 3rd"; the digit already opened the last run, so "r" stays small.
    bool inRun = false;
    for (char32_t& c : cps) {
        if (!isAlnum(c)) {
            inRun = false;
            continue;
        }
        // The ICU mapping is one character to one, so the length stays the same and a letter
        // without a single capital form is left alone.
        if (!inRun && u_islower(static_cast<UChar32>(c))) c = static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
        inRun = true;
    }
    return eng::text::fromCodePoints(cps);
}

// ---- Facebook share --------------------------------------------------------------

namespace {
void openFeed() {
    std::string lang = kex::language();
    eng::Value objectId = PLAYER()["objectId"];
    if (!objectId.isNil()) {
        // The language stored in the player's record wins over the app's, so the shared text
        // follows the player.
        eng::Value stored = kex::dataTree()[objectId.asString()]["language"];
        if (stored.isString() && !stored.asString().empty()) lang = stored.asString();
    }
    eng::Value texts = loadZovra(lang);
    eng::Value params = eng::Value::table({
        {"app_id", appFacebookID()},
        {"link", makerSite()},
        {"picture", makerSite() + "Icon.png"},
        {"name", texts["sharetitleapp"]},
        {"description", texts["sharemsnapp"]},
    });
    facebook().showDialog("feed", params, [](const eng::Value&) {});
}
}  // namespace

// A logged-in player gets the dialog at once; otherwise it opens from the login reply, after this
// function has returned.
void shareFacebookApp() {
    eng::FacebookClient& fb = facebook();
    if (fb.isLoggedIn()) {
        openFeed();
        return;
    }
    if (appFacebookID().isString()) fb.setAppId(appFacebookID().asString());
    fb.login({"publish_actions,email"}, [](const eng::Value& event) {
        // A failed login, or an event of another phase, ends here without a dialog and leaves the
        // stored token as it was.
        if (event["phase"].asString() != "login" || event["isError"].truthy()) return;
        fb_session_token() = event["token"].asString();
        fb_session_expiry() = event["expiration"].asString();
        openFeed();
    });
}

void checkMemory(const std::string&) {}

// ---- numbers, lists and tables ---------------------------------------------------

int getLevel(double score, double base, double factor) {
    int level = 1;
    double threshold = base;
    // A factor that cannot raise the threshold would never end the climb.
    if (!(factor > 1) && threshold < score) return level;
    // The cap is needed because rounding can stall the climb: 10 times 1.01 rounds back to 10,
    // although the factor is above 1.
    while (threshold < score && level < 100000) {
        ++level;
        threshold = std::floor(threshold * factor + 0.5);
    }
    return level;
}

// Counterpart of getLevel: gives the highest score that still belongs to the level, 225 for level
// 3 with base 100 and factor 1.5. Both must round alike, or the two would disagree at the borders.
double getScoreLevel(int level, double base, double factor) {
    double threshold = base;
    for (int i = 1; i < level && i < 100000; ++i) threshold = std::floor(threshold * factor + 0.5);
    return threshold;
}

// Keeps empty parts: "a,,b" split at "," gives "a", "" and "b", and an empty text gives one empty
// part. An empty delimiter is refused because the search would never move on. The first argument
// is not used.
std::optional<std::vector<std::string>> explode(const eng::Value&, const std::string& delimiter,
                                                const std::string& text) {
    if (delimiter.empty()) return std::nullopt;
    std::vector<std::string> out;
    size_t pos = 0;
    while (true) {
        size_t hit = text.find(delimiter, pos);
        if (hit == std::string::npos) break;
        out.push_back(text.substr(pos, hit - pos));
        pos = hit + delimiter.size();
    }
    out.push_back(text.substr(pos));
    return out;
}

// Draws from the runtime's generator, so a current runtime must exist.
int rand9() { return static_cast<int>(eng::Runtime::current().randomInt(1, 9)); }

// Needed where a table must be changed on its own, because a plain assignment of a Value shares
// the table.
eng::Value deepcopy(const eng::Value& t) { return t.deepCopy(); }
void table(const eng::Value& t) { kex::printTable(t); }
void print(const eng::Value& t) { kex::printTable(t); }

}  // namespace kex::emake
