/*
 * Serves the app's JSON functions from a SQLite database and from JSON files read at start-up.
 * prepare() works in a fixed order: database and schema, one-time seed, content, then the table of
 * functions by name; start() puts a TLS server in front. A request with the right API key goes to
 * dispatch(), which parses the body, takes dbMutex_, turns the session token into a player id
 * where the function needs one, applies the account's rules and runs the handler. Handlers share
 * db_, platform_ and the content lists under that one mutex. Some refusals come back with status
 * 200, so a client has to read the body too.
 */
#include "localcloud/server/backend.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <ctime>
#include <fstream>
#include <sstream>

#include "engine/core/checked_int.h"
#include "engine/core/json_depth.h"
#include "localcloud/server/pushrelay.h"

namespace cloud {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The count is written into each stored hash and checkPassword reads it from there, so a new value
// here affects new hashes and leaves existing passwords working.
constexpr int kPbkdf2Rounds = 20000;
// 30 days, or 2,592,000 seconds, counted from the creation of the session; using the session does
// not extend it.
constexpr int64_t kSessionSeconds = 30LL * 24 * 3600;
// A lock left behind by a device that crashed or lost its connection must not
// shut the player out of the game for good.
constexpr int64_t kLockSeconds = 30 * 60;

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Orders saved results. Milliseconds keep two results saved within the same second in their true
// order, which the text timestamp cannot do.
int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// UTC in a fixed-width form with the largest unit first, so comparing two such texts as strings
// also compares them in time. The battle windows and the ranking query depend on this, and their
// dates must have the same form.
std::string nowText() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Writes two lower-case digits per byte, high half first: the byte 0xAF becomes "af". Digests are
// compared as text, so the case of the digits matters.
std::string hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// The result has twice as many characters as the bytes asked for: 16 bytes give a salt of 32
// characters, 32 bytes a session token of 64.
std::string randomHex(size_t bytes) {
    std::string buf(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(bytes));
    return hex(reinterpret_cast<const unsigned char*>(buf.data()), bytes);
}

std::string sha256Hex(const std::string& s) {
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out);
    return hex(out, sizeof out);
}

// The app's object id of a player: the MD5 hex of its id followed by the edition name.
std::string md5Hex(const std::string& s) {
    // The buffer fits the largest digest OpenSSL offers; EVP_Digest reports the real length in n,
    // which is 16 for MD5 and so gives 32 hex characters.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), out, &n, EVP_md5(), nullptr);
    return hex(out, n);
}

// The salt goes in as its hex text, not decoded to bytes. hashPassword and checkPassword both do
// it this way, and changing one alone would make every stored password fail.
std::string pbkdf2(const std::string& secret, const std::string& salt, int rounds) {
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                      static_cast<int>(salt.size()), rounds, EVP_sha256(), sizeof out, out);
    return hex(out, sizeof out);
}

// Changes ASCII letters only, which is enough for hex digests: a client that sends its digest in
// capitals still matches the stored hash.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The stored form of a password digest: "pbkdf2$rounds$salt$hash".
std::string hashPassword(const std::string& digest) {
    // A fresh salt per call means two players with the same password get different stored texts.
    // Its hex digits can never contain the "$" that separates the parts.
    std::string salt = randomHex(16);
    return "pbkdf2$" + std::to_string(kPbkdf2Rounds) + "$" + salt + "$" + pbkdf2(lower(digest), salt, kPbkdf2Rounds);
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, so the duration does not
// tell how much of a secret was right. Lengths are compared first because it reads a.size() bytes
// from both texts.
bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Splits the stored text at its first three "$" signs and repeats the derivation with the stored
// rounds and salt. In "pbkdf2$20000$ab$cd" the signs are at 6, 12 and 15, which gives 20000
// rounds, salt "ab" and hash "cd".
bool checkPassword(const std::string& digest, const std::string& stored) {
    size_t a = stored.find('$'), b = stored.find('$', a + 1), c = stored.find('$', b + 1);
    // After a missing sign the next search starts again at position 0 and may find an earlier one,
    // so all three positions have to be checked.
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos) return false;
    int rounds = std::atoi(stored.substr(a + 1, b - a - 1).c_str());
    if (rounds <= 0) return false;
    return sameText(pbkdf2(lower(digest), stored.substr(b + 1, c - b - 1), rounds), stored.substr(c + 1));
}

// Ids arrive as numbers or as numeric texts; anything else is absent.
std::optional<int64_t> integer(const json& j) {
    // Unsigned values come first because nlohmann also reports them as integers, and
    // get<int64_t>() would turn one above INT64_MAX into a wrong number. Here such a value is
    // absent.
    if (j.is_number_unsigned()) {
        const uint64_t u = j.get<uint64_t>();
        return u <= static_cast<uint64_t>(INT64_MAX) ? std::optional<int64_t>(static_cast<int64_t>(u)) : std::nullopt;
    }
    if (j.is_number_integer()) return j.get<int64_t>();
    if (j.is_number_float()) {
        // Out of range is absent, like any other id that is no whole number.
        const double d = j.get<double>();
        // A float counts only when it is whole: 3.0 gives 3, while 3.5 does not survive the
        // comparison and is absent.
        const auto whole = eng::checkedInt(d);
        if (whole && static_cast<double>(*whole) == d) return whole;
        return std::nullopt;
    }
    if (j.is_string()) {
        const std::string& s = j.get_ref<const std::string&>();
        // Spaces and tabs around the number are ignored, so " 42 " reads as 42; a text of nothing
        // else is absent.
        size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
        if (b == std::string::npos) return std::nullopt;
        std::string t = s.substr(b, e - b + 1);
        size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
        // A sign without digits is no number. The limit of 18 characters, sign included, keeps
        // std::stoll from throwing, since the largest int64_t has 19 digits.
        if (i == t.size() || t.size() > 18) return std::nullopt;
        for (size_t k = i; k < t.size(); ++k)
            if (t[k] < '0' || t[k] > '9') return std::nullopt;
        return std::stoll(t);
    }
    return std::nullopt;
}

// A missing key, an unusable value and a body that is no object all give nullopt. Two absent
// values compare equal, so code that matches ids from two records must first make sure that one is
// there.
std::optional<int64_t> field(const json& body, const char* key) {
    auto it = body.find(key);
    return it == body.end() ? std::nullopt : integer(*it);
}

// A number is accepted as its text, so 42 reads as "42". Null, booleans, arrays and objects give
// the fallback, just like a missing key.
std::string text(const json& body, const char* key, const std::string& fallback = "") {
    auto it = body.find(key);
    if (it == body.end()) return fallback;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return fallback;
}

CallResult ok(json result) { return {200, json{{"result", std::move(result)}}}; }

// The status and the code are independent: a duplicate username is answered with status 200, and
// there only errorCode shows the failure.
CallResult fail(int status, const std::string& error, int code) {
    return {status, json{{"error", error}, {"errorCode", code}}};
}

CallResult badRequest(const std::string& why) { return fail(400, why, 141); }

// ---- plausibility of an uploaded results record ----------------------------------------
// The app scores its own games; a record whose last game could not have been played is
// refused with "notValid", as is one that would lower the standing already saved.
constexpr double kDefaultRoundSeconds = 60;

// Numeric texts are not converted: "12" gives the fallback. plausibleResult passes -1 as fallback
// so that a value of the wrong type ends up refused.
double number(const json& j, double fallback) { return j.is_number() ? j.get<double>() : fallback; }

// Checks the new record against three limits: the saved high score, the length of a round and the
// points possible in that time. A saved value that is no object, as on a first game, sets no lower
// limit.
bool plausibleResult(const json& body, double roundSeconds, const json& saved) {
    if (!body.is_object()) return false;
    // An absent highscore counts as 0 and is accepted; one that is present but not a number
    // becomes -1 and is refused below.
    const double high = number(body.value("highscore", json(0)), -1);
    if (high < 0) return false;
    // An equal score passes, so a game that did not improve the standing can still be saved.
    if (saved.is_object() && high < number(saved.value("highscore", json(0)), 0)) return false;
    const json* last = body.contains("last") && body["last"].is_object() ? &body["last"] : nullptr;
    // A record without a last game, or whose last game lists no rounds, is judged by its high
    // score alone.
    if (!last || !last->contains("round")) return true;
    const json& rounds = (*last)["round"];
    if (!rounds.is_array() || rounds.size() > 6) return false;
    for (const json& r : rounds) {
        if (!r.is_object()) return false;
        // The prefixes build the keys pTime, pScore, fTime and fScore, and both sides of a round
        // must pass.
        for (const char* side : {"p", "f"}) {
            const double t = number(r.value(std::string(side) + "Time", json(0)), -1);
            const double points = number(r.value(std::string(side) + "Score", json(0)), -1);
            // At most two points per second: a time of 30 allows up to 60 points, and 61 is
            // refused. A missing time counts as 0 and so allows no points at all.
            if (t < 0 || t > roundSeconds || points < 0 || points > 2 * t) return false;
        }
    }
    return true;
}

// A missing file and invalid JSON both give null, without an exception. Callers therefore just
// test for the array or object they need and treat these files as optional.
json readJsonFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    json j = json::parse(ss.str(), nullptr, false);
    return j.is_discarded() ? json(nullptr) : j;
}

// Fields of the player's profile that the app sends and reads back.
const char* const kProfileFields[] = {"email", "info", "name", "language", "avatar", "zovraType", "image", "imageUrl",
                                      "profileimage", "refObjectID", "totalOpens", "country", "idCountry",
                                      "statusId", "playerTypeId", "noteId", "test", "objectId"};
// Limits what is stored: other keys of a request are dropped. Two spellings of the local
// identifier are taken, each kept under the name it came with.
const char* const kDeviceFields[] = {"version", "platformName", "platformVersion", "uiLanguage", "localIdentifier",
                                     "localindentifier", "localeLanguage"};

}  // namespace

// Holds a reference to the body that dispatch() has on its stack, so a handler must not keep a
// Ctx, or anything pointing into it, after it returns.
struct Backend::Ctx {
    const json& body;
    int64_t player = 0;  // from the session; 0 for functions that need none
};

// Stores the options and nothing more; the database and the files are not touched until prepare().
Backend::Backend(BackendOptions options) : o_(std::move(options)) {}

// The listening thread has to be joined before the thread_ member is destroyed, since destroying a
// joinable std::thread ends the program.
Backend::~Backend() { stop(); }

bool Backend::openDb() {
    std::error_code ec;
    // The error code keeps this call from throwing; whether start-up can go on is decided by
    // opening the database just below.
    fs::create_directories(o_.dataDir, ec);
    if (!db_.open((o_.dataDir / "backend.sqlite").string())) {
        error_ = "cannot open the database: " + db_.error();
        return false;
    }
    // Each statement has IF NOT EXISTS, so running them on every start leaves existing tables and
    // rows alone. NOCASE makes "Ana" and "ana" the same username, both for the unique rule and for
    // lookups. The double primary keys allow one result and one lock per player and game, which
    // the INSERT OR REPLACE statements rely on.
    const char* schema = R"SQL(
CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS players(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  pass TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  deviceID TEXT NOT NULL DEFAULT '',
  profile TEXT NOT NULL DEFAULT '{}',
  device TEXT NOT NULL DEFAULT '{}',
  accessKey TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS sessions(tokenHash TEXT PRIMARY KEY, playerId INTEGER NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS password_resets(username TEXT NOT NULL, requested INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS teams(groupId INTEGER PRIMARY KEY, record TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS team_members(groupId INTEGER NOT NULL, playerId INTEGER NOT NULL, PRIMARY KEY(groupId, playerId));
CREATE TABLE IF NOT EXISTS results(playerId INTEGER NOT NULL, idGame INTEGER NOT NULL, collection TEXT NOT NULL,
  json TEXT NOT NULL, timestamp TEXT NOT NULL, updated INTEGER NOT NULL, PRIMARY KEY(playerId, idGame));
CREATE TABLE IF NOT EXISTS blocks(playerId INTEGER NOT NULL, idGame INTEGER NOT NULL, deviceId TEXT NOT NULL,
  taken INTEGER NOT NULL, PRIMARY KEY(playerId, idGame));
)SQL";
    if (!db_.exec(schema)) {
        error_ = "cannot create the schema: " + db_.error();
        return false;
    }
    return true;
}

// Fills an empty database once. The "seeded" mark is written in the same transaction as the data,
// so a failed commit leaves neither behind and the next start tries again. Later edits to
// players.json or teams.json do not reach a database that already has the mark.
bool Backend::seed() {
    {
        // The braces end this statement's life before the transaction begins.
        Stmt st = db_.prepare("SELECT v FROM meta WHERE k = 'seeded'");
        if (st.step()) return true;
    }
    json players = readJsonFile(o_.seedDir / "players.json");
    json teams = readJsonFile(o_.seedDir / "teams.json");
    db_.exec("BEGIN");
    if (teams.is_array()) {
        for (const json& t : teams) {
            // A team without a usable groupId is passed over. The whole record is stored as JSON
            // text, with the id beside it for the joins.
            auto id = field(t, "groupId");
            if (!id) continue;
            db_.prepare("INSERT OR REPLACE INTO teams(groupId, record) VALUES(?, ?)").bind(1, *id).bind(2, t.dump()).run();
        }
    }
    if (players.is_array()) {
        int64_t id = 0;
        for (const json& p : players) {
            // Counted before the entry is checked, so an id is the player's position in the file:
            // the third entry gets id 3 even when the second is skipped.
            ++id;
            std::string user = text(p, "username");
            // The seed holds the same digest a client sends at login, and hashPassword derives the
            // stored form from it as it does for a registered player.
            std::string digest = text(p, "passwordMd5");
            if (user.empty() || digest.empty()) continue;
            json profile = json::object();
            for (const char* f : kProfileFields)
                if (p.contains(f)) profile[f] = p[f];
            profile["username"] = user;
            db_.prepare("INSERT INTO players(id, username, pass, active, profile) VALUES(?, ?, ?, ?, ?)")
                .bind(1, id)
                .bind(2, user)
                .bind(3, hashPassword(digest))
                .bind(4, field(p, "active").value_or(1))
                .bind(5, profile.dump())
                .run();
            // A team listed twice gives one membership. An id that matches no team is stored as
            // well, but the join in playerTeams leaves it out.
            if (p.contains("teams") && p["teams"].is_array())
                for (const json& g : p["teams"])
                    if (auto gid = integer(g))
                        db_.prepare("INSERT OR IGNORE INTO team_members(groupId, playerId) VALUES(?, ?)")
                            .bind(1, *gid)
                            .bind(2, id)
                            .run();
        }
    }
    // Has to stay between BEGIN and COMMIT; written any earlier or later, the mark could disagree
    // with the data it vouches for.
    db_.prepare("INSERT INTO meta(k, v) VALUES('seeded', ?)").bind(1, nowText()).run();
    if (!db_.exec("COMMIT")) {
        error_ = "seeding failed: " + db_.error();
        db_.exec("ROLLBACK");
        return false;
    }
    return true;
}

// Builds platform_, games_, groups_, menu_, battles_ and questions_ from files. The edition's
// catalog comes first and the seed's records are laid over it or added behind, so the order of the
// steps decides which value wins.
void Backend::loadContent() {
    json p = readJsonFile(o_.seedDir / "platform.json");
    if (!p.is_object()) p = json::object();
    // The placeholders are replaced in the serialized text, so they work at any depth of the
    // record. This local hides the text() helper for the rest of the method.
    std::string text = p.dump();
    auto replace = [&](const std::string& from, const std::string& to) {
        // The search goes on behind the inserted value, so a value that itself contains the
        // placeholder cannot make the loop run for ever.
        for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
            text.replace(pos, from.size(), to);
    };
    replace("{imagesPath}", o_.imagesPath);
    replace("{s3Endpoint}", o_.s3Endpoint);
    // The values went in unescaped and so must be valid inside a JSON string; a text that no
    // longer parses leaves an empty record instead of stopping the start.
    platform_ = json::parse(text, nullptr, false);
    if (!platform_.is_object()) platform_ = json::object();
    // Set after parsing, so it replaces any "gs" from the file and needs no escaping.
    platform_["gs"] = o_.hubHost;

    json catalog = readJsonFile(o_.contentDir / "catalog.json");
    if (catalog.is_object()) {
        // On this non-const object, operator[] adds a missing key as null, which is no array, so
        // the list then keeps the value it had.
        if (catalog["games"].is_array()) games_ = catalog["games"];
        if (catalog["groups"].is_array()) groups_ = catalog["groups"];
        if (catalog["menu"].is_array()) menu_ = catalog["menu"];
        if (catalog["battles"].is_array()) battles_ = catalog["battles"];
    }
    // The seed adds what only the backend knows of a battle: its teams and dates.
    json extra = readJsonFile(o_.seedDir / "battles.json");
    if (extra.is_array()) {
        for (const json& e : extra) {
            auto id = field(e, "idBattle");
            bool merged = false;
            // The test for id comes first because two absent ids compare equal: an entry without
            // idBattle would otherwise be merged into every battle that lacks one.
            for (json& b : battles_)
                if (id && field(b, "idBattle") == id) {
                    // Copied key by key: the seed's value replaces the catalog's, and keys the
                    // seed does not name stay as they were.
                    for (auto it = e.begin(); it != e.end(); ++it) b[it.key()] = it.value();
                    merged = true;
                }
            if (!merged && id) battles_.push_back(e);
        }
    }
    // Games only the backend offers: one it locks, one whose package is in no bucket, one
    // retired; the app marks, refuses or leaves them out.
    json moreGames = readJsonFile(o_.seedDir / "games.json");
    // These games are appended before the questions are read, so they can have questions too, and
    // the catalog's games keep their positions, which the question ids are built from.
    if (moreGames.is_array())
        for (const json& g : moreGames)
            if (g.is_object() && field(g, "idGame")) games_.push_back(g);

    // Counts every record, skipped ones included, so a malformed game does not shift the question
    // ids of those after it.
    int64_t gi = 0;
    for (const json& g : games_) {
        ++gi;
        // A malformed record of the edition is passed over, never taken for a whole game.
        const auto col = g.is_object() ? g.find("collection") : g.end();
        // Anything that is no object was given g.end() above, so this one test covers a wrong
        // type, a missing name and a name that is no text.
        if (col == g.end() || !col->is_string()) {
            std::fprintf(stderr, "backend: game record %lld has no collection name, skipped\n", static_cast<long long>(gi));
            continue;
        }
        std::string collection = col->get<std::string>();
        // The name becomes a directory in the path below; a slash or ".." would lead out of the
        // games directory.
        if (collection.empty() || collection.find('/') != std::string::npos || collection.find("..") != std::string::npos)
            continue;
        json records = readJsonFile(o_.contentDir / "games" / collection / "data" / "br" / "questions.json");
        if (!records.is_array()) continue;
        int64_t i = 0;
        for (const json& r : records) {
            // Counts skipped questions as well, so the number in the message is the place in the
            // file and the ids of later questions do not move.
            ++i;
            const auto cardsAt = r.is_object() ? r.find("cards") : r.end();
            if (cardsAt == r.end() || !cardsAt->is_array()) {
                std::fprintf(stderr, "backend: %s question %lld has no cards, skipped\n", collection.c_str(),
                             static_cast<long long>(i));
                continue;
            }
            const json& cards = *cardsAt;
            // Reads one text of card k; a card that is missing or no object gives "". "params" is
            // the exception: the app gets that object as serialized text, with "{}" when the card
            // has none.
            auto card = [&](size_t k, const char* f) -> json {
                if (k >= cards.size() || !cards[k].is_object()) return "";
                const json& v = cards[k].value(f, json(""));
                if (std::string(f) == "params") return v.is_object() ? v.dump() : std::string("{}");
                return v.is_string() ? v : json("");
            };
            // The id joins both counters: question 12 of the third game gets 3 * 100000 + 12 =
            // 300012. Ids stay unique as long as no game reaches 100000 questions. Without a
            // usable number of its own, a question is ordered by its place in the file, and its
            // type falls back to 2.
            json row = {{"idQuestion", gi * 100000 + i},
                        {"idx", integer(r.value("question", json(nullptr))).value_or(i)},
                        {"idQuestionType", integer(r.value("type", json(nullptr))).value_or(2)},
                        {"question", card(0, "text")},
                        {"imageQ", card(0, "image")},
                        {"paramsQ", card(0, "params")},
                        {"updatedAt", "2026-01-01 00:00:00"},
                        {"collection", collection}};
            // Card 0 is the question and cards 1 to 4 are the answers, stored as A1 to A4. A
            // question with fewer cards still gets all the keys, with empty texts.
            for (size_t k = 1; k <= 4; ++k) {
                std::string n = std::to_string(k);
                row["A" + n] = card(k, "text");
                row["imageA" + n] = card(k, "image");
                row["paramsA" + n] = card(k, "params");
            }
            questions_.push_back(row);
        }
    }
}

json Backend::platformRecord() const { return platform_; }

// Returns 0 for a token that is missing, overlong, unknown or expired; real ids start at 1. The
// table stores the token's hash, so the token is hashed before the lookup.
int64_t Backend::sessionPlayer(const std::string& token) {
    if (token.empty() || token.size() > 256) return 0;
    Stmt st = db_.prepare("SELECT playerId, created FROM sessions WHERE tokenHash = ?");
    st.bind(1, sha256Hex(token));
    if (!st.step()) return 0;
    // A session exactly 30 days old still counts; one second later it is refused.
    if (st.integer(1) + kSessionSeconds < nowSeconds()) return 0;
    return st.integer(0);
}

// The token itself is returned here and stored nowhere: the table gets its hash, from which it
// cannot be recovered. Earlier sessions of the player stay valid, so several devices can be logged
// in at once.
std::string Backend::newSession(int64_t playerId) {
    std::string token = randomHex(32);
    db_.prepare("INSERT INTO sessions(tokenHash, playerId, created) VALUES(?, ?, ?)")
        .bind(1, sha256Hex(token))
        .bind(2, playerId)
        .bind(3, nowSeconds())
        .run();
    return token;
}

// The player record as the login reads it, without any password.
json Backend::playerRow(int64_t id) {
    Stmt st = db_.prepare("SELECT username, active, deviceID, profile FROM players WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return nullptr;
    // A profile that does not parse counts as empty. The columns are written over it afterwards,
    // so a key of the same name in the profile never hides the real id, username, state or device.
    json row = json::parse(st.text(3), nullptr, false);
    if (!row.is_object()) row = json::object();
    row["id"] = id;
    row["username"] = st.text(0);
    row["active"] = st.integer(1);
    row["deviceID"] = st.text(2);
    return row;
}

// The result is ordered by team id, so a caller that takes the first match gets the same team each
// time. Records that do not parse to an object are left out.
std::vector<json> Backend::playerTeams(int64_t playerId) {
    std::vector<json> out;
    Stmt st = db_.prepare(
        "SELECT t.record FROM teams t JOIN team_members m ON m.groupId = t.groupId WHERE m.playerId = ? "
        "ORDER BY t.groupId");
    st.bind(1, playerId);
    while (st.step()) {
        json t = json::parse(st.text(0), nullptr, false);
        if (t.is_object()) out.push_back(std::move(t));
    }
    return out;
}

// The account's own rules, whatever the client concluded from xApp_player_active: an
// inactive player (active 2 to 4) and, when the edition binds an account to one device,
// a device other than the bound one are refused. The check itself stays open to them,
// so the app learns its verdict.
bool Backend::accountAllows(const std::string& name, const Ctx& c, CallResult& refused) {
    if (name == "xApp_player_active") return true;
    Stmt st = db_.prepare("SELECT active, deviceID FROM players WHERE id = ?");
    st.bind(1, c.player);
    // A player without a row is let through, as there is nothing to judge; the handler then gives
    // its own answer, such as "no such player".
    if (!st.step()) return true;
    const int64_t active = st.integer(0);
    if (active >= 2 && active <= 4) {
        refused = fail(403, "the player is inactive", 119);
        return false;
    }
    const std::string bound = st.text(1);
    const std::string device = text(c.body, "deviceID", text(c.body, "deviceId"));
    auto one = platform_.find("oneDeviceOnly");
    const bool oneDevice = one != platform_.end() && one->is_boolean() && one->get<bool>();
    // With the rule on, a request that names no device has an empty one and is refused for a bound
    // account. An account that has no device yet passes.
    if (oneDevice && !bound.empty() && device != bound) {
        refused = fail(403, "the account is bound to another device", 119);
        return false;
    }
    return true;
}

// Takes the mutex that dispatch() holds while a handler runs. std::mutex cannot be locked twice by
// one thread, so this must not be called from inside a handler.
void Backend::setPlayerActive(int64_t playerId, int64_t active) {
    std::lock_guard<std::mutex> lock(dbMutex_);
    db_.prepare("UPDATE players SET active = ? WHERE id = ?").bind(1, active).bind(2, playerId).run();
}

// platform_ is read by handlers under the same mutex. loadContent() rebuilds the record, so a
// value set before prepare() is lost.
void Backend::setOneDeviceOnly(bool on) {
    std::lock_guard<std::mutex> lock(dbMutex_);
    platform_["oneDeviceOnly"] = on;
}

// Fills fns_ and needsSession_, which dispatch() looks up by name. The handlers run later, on the
// server's threads or inside call(), with dbMutex_ already held: they may use the shared members
// freely but must not lock it again.
void Backend::registerFunctions() {
    // The second argument decides whether dispatch() demands a session. Where it is false,
    // c.player stays 0 and the handler must not use it.
    auto add = [&](const std::string& name, bool session, Fn fn) {
        fns_[name] = std::move(fn);
        needsSession_[name] = session;
    };

    add("xApp_get_platformV2", false, [this](Ctx&) { return ok(platformRecord()); });
    add("xApp_get_games", false, [this](Ctx&) { return ok(games_); });

    add("xApp_login_player", false, [this](Ctx& c) {
        std::string user = text(c.body, "username");
        std::string digest = text(c.body, "password");
        if (user.empty() || digest.empty()) return ok(json::array());
        Stmt st = db_.prepare("SELECT id, pass, active FROM players WHERE username = ?");
        st.bind(1, user);
        // An unknown user and a wrong password get the same empty list, so the answer does not
        // tell which names exist.
        if (!st.step() || !checkPassword(digest, st.text(1))) return ok(json::array());
        int64_t id = st.integer(0);
        int64_t active = st.integer(2);
        json row = playerRow(id);
        // The caller proved it knows the digest, so it gets back what it sent.
        row["password"] = digest;
        // A player with active 0 or 2 to 4 still gets the row, so the app can read the state, but
        // no token and thus no access to the functions that need one.
        if (!(active >= 2 && active <= 4) && active != 0) row["sessionToken"] = newSession(id);
        return ok(json::array({row}));
    });

    // A reset asked from the login screen after a wrong password. The request names any
    // user and carries a new password the client chose, so a sound backend does not take
    // it as a password change: it records the request (for the firm's administrator to
    // act on) and answers, and the account keeps its password.
    add("xApp_reset_password", false, [this](Ctx& c) {
        std::string user = text(c.body, "username");
        if (user.empty() || user.size() > 320) return badRequest("username is required");
        // The name is not looked up, so the answer is the same whether or not the account exists.
        // Each request adds a row.
        db_.prepare("INSERT INTO password_resets(username, requested) VALUES(?, ?)")
            .bind(1, user)
            .bind(2, nowSeconds())
            .run();
        return ok("OK");
    });

    // Registers a new player and logs it in at once by returning a first session token. No session
    // is needed, as the player cannot have one yet.
    add("xApp_save_player_info", false, [this](Ctx& c) {
        std::string user = text(c.body, "username");
        std::string digest = text(c.body, "password");
        if (user.empty() || digest.empty()) return badRequest("username and password are required");
        {
            // Finds a taken name before the costly hashing. The column's unique rule still guards
            // the insert, whose failure gets the same answer.
            Stmt st = db_.prepare("SELECT id FROM players WHERE username = ?");
            st.bind(1, user);
            if (st.step()) return fail(200, "Duplicate entry for username", 1062);
        }
        json profile = json::object();
        for (const char* f : kProfileFields)
            if (c.body.contains(f)) profile[f] = c.body[f];
        profile["username"] = user;
        json device = json::object();
        for (const char* f : kDeviceFields)
            if (c.body.contains(f)) device[f] = c.body[f];
        if (!db_.prepare("INSERT INTO players(username, pass, active, deviceID, profile, device) VALUES(?, ?, 1, ?, ?, ?)")
                 .bind(1, user)
                 .bind(2, hashPassword(digest))
                 .bind(3, text(c.body, "deviceID"))
                 .bind(4, profile.dump())
                 .bind(5, device.dump())
                 .run())
            return fail(200, "Duplicate entry for username", 1062);
        // Has to be read before newSession(), which inserts a row of its own and would change the
        // last insert id.
        int64_t id = db_.lastInsertId();
        return ok(json{{"insert_id", id}, {"sessionToken", newSession(id)}});
    });

    add("xApp_update_player_info", true, [this](Ctx& c) {
        Stmt cur = db_.prepare("SELECT username, profile FROM players WHERE id = ?");
        cur.bind(1, c.player);
        if (!cur.step()) return badRequest("no such player");
        // A request without a username keeps the current one, so an update can carry just the
        // fields that change.
        std::string user = text(c.body, "username", cur.text(0));
        json profile = json::parse(cur.text(1), nullptr, false);
        if (!profile.is_object()) profile = json::object();
        {
            // The player's own row is left out, so sending the same name again, or changing only
            // its capitals, is no duplicate.
            Stmt st = db_.prepare("SELECT id FROM players WHERE username = ? AND id <> ?");
            st.bind(1, user).bind(2, c.player);
            if (st.step()) return fail(200, "Duplicate entry for username", 1062);
        }
        // Merged into the stored profile: a field the request does not name keeps its value.
        for (const char* f : kProfileFields)
            if (c.body.contains(f)) profile[f] = c.body[f];
        profile["username"] = user;
        if (!db_.prepare("UPDATE players SET username = ?, profile = ? WHERE id = ?")
                 .bind(1, user)
                 .bind(2, profile.dump())
                 .bind(3, c.player)
                 .run())
            return fail(200, "Duplicate entry for username", 1062);
        std::string digest = text(c.body, "password");
        // Without a password in the request the stored hash stays as it is.
        if (!digest.empty())
            db_.prepare("UPDATE players SET pass = ? WHERE id = ?").bind(1, hashPassword(digest)).bind(2, c.player).run();
        return ok("OK");
    });

    // While oneDeviceOnly is on, accountAllows has already compared the same deviceID with the
    // bound one, so this can bind an account that has no device but cannot move a bound one.
    add("xApp_update_player_device", true, [this](Ctx& c) {
        std::string device = text(c.body, "deviceID", text(c.body, "deviceId"));
        if (device.empty()) return badRequest("deviceID is required");
        // Built from nothing, unlike the profile: device fields missing from the request are
        // dropped, because the old ones may describe another device.
        json info = json::object();
        for (const char* f : kDeviceFields)
            if (c.body.contains(f)) info[f] = c.body[f];
        db_.prepare("UPDATE players SET deviceID = ?, device = ? WHERE id = ?")
            .bind(1, device)
            .bind(2, info.dump())
            .bind(3, c.player)
            .run();
        return ok("OK");
    });

    // Stays open to inactive players and foreign devices, as accountAllows lets this name pass,
    // and so can tell the app why its other calls are refused.
    add("xApp_player_active", true, [this](Ctx& c) {
        json row = playerRow(c.player);
        if (row.is_null()) return ok(json::array());
        return ok(json::array({json{{"active", row["active"]}, {"deviceID", row["deviceID"]}}}));
    });

    add("xApp_get_player_games_teams", true, [this](Ctx&) { return ok(json{{"games", games_}, {"groups", groups_}}); });
    add("xApp_get_active_menu", true, [this](Ctx&) { return ok(menu_); });

    add("xApp_get_teams", true, [this](Ctx& c) {
        json out = json::array();
        for (json& t : playerTeams(c.player)) {
            // The teams directory's template maps a team's id from idTeam.
            t["idTeam"] = t.value("groupId", json(0));
            out.push_back(std::move(t));
        }
        return ok(out);
    });

    // The members of one of the asking player's teams, as the teams directory shows them:
    // a team the player is not in has no members for it. The demo has no hidden players,
    // so showGhost changes nothing.
    add("xApp_get_team_members", true, [this](Ctx& c) {
        const int64_t team = field(c.body, "idTeam").value_or(0);
        json out = json::array();
        bool mine = false;
        // Membership is decided here, from the asking player's own teams; an absent idTeam becomes
        // 0 and matches only a team with that id.
        for (const json& t : playerTeams(c.player)) mine = mine || field(t, "groupId") == team;
        if (!mine) return ok(out);
        const std::string edition = platform_.value("appName", "kex");
        Stmt st = db_.prepare("SELECT playerId FROM team_members WHERE groupId = ? ORDER BY playerId");
        st.bind(1, team);
        std::vector<int64_t> ids;
        while (st.step()) ids.push_back(st.integer(0));
        for (int64_t id : ids) {
            const json p = playerRow(id);
            // Members are listed only with active 1; all other states are left out.
            if (p.is_null() || field(p, "active").value_or(1) != 1) continue;
            // The titles of all of the member's teams, not just the one asked for, joined in order
            // of team id, as in "Red,Blue".
            std::string teams;
            for (const json& t : playerTeams(id)) {
                if (!teams.empty()) teams += ",";
                teams += t.value("groupTitle", "");
            }
            const std::string country = p.value("country", "");
            // A player who never chose a picture shows the avatar, as the app's own record does.
            std::string image = p.value("image", "");
            if (image.empty()) image = "images/avatars/" + std::to_string(field(p, "avatar").value_or(1)) + ".png";
            std::string objectId = p.value("objectId", "");
            // For player 7 in the edition "kex" the hashed text is "7kex". The id stays the same
            // for as long as the edition's name does.
            if (objectId.empty()) objectId = md5Hex(std::to_string(id) + edition);
            out.push_back(json{{"playerId", id},
                               {"name", p.value("name", p.value("username", ""))},
                               {"email", p.value("email", "")},
                               {"image", image},
                               {"avatar", p.value("avatar", json(1))},
                               {"country", country},
                               {"countryImage", country.empty() ? "" : country + ".png"},
                               {"imageUrl", p.value("imageUrl", "")},
                               {"profileimage", p.value("profileimage", "")},
                               {"objectId", objectId},
                               {"zovraType", p.value("zovraType", json(10))},
                               {"team", teams}});
        }
        return ok(out);
    });

    add("app_groups_player", true, [this](Ctx& c) {
        json out = json::array();
        for (const json& t : playerTeams(c.player)) {
            out.push_back(json{{"id", t.value("groupId", json(0))},
                               {"groupTitle", t.value("groupTitle", json(""))},
                               {"obs", t.value("obs", json(""))},
                               {"alias", t.value("lobbyKey", json(""))}});
        }
        return ok(out);
    });

    add("xApp_get_battle_rank", true, [this](Ctx& c) {
        // 0, which an absent idGame also gives, stands for the battles of all games.
        int64_t game = field(c.body, "idGame").value_or(0);
        std::set<int64_t> mine;
        Stmt st = db_.prepare("SELECT groupId FROM team_members WHERE playerId = ?");
        st.bind(1, c.player);
        while (st.step()) mine.insert(st.integer(0));
        json out = json::array();
        for (const json& b : battles_) {
            if (game != 0 && field(b, "idGame").value_or(-1) != game) continue;
            // A battle without a list of teams is open to every player here, even one in no team.
            // battleRows below differs: there the player needs at least one team.
            bool in = !b.contains("teams") || !b["teams"].is_array();
            if (!in)
                for (const json& t : b["teams"])
                    if (auto id = integer(t); id && mine.count(*id)) in = true;
            if (!in) continue;
            // The running battles only: the notices and the games' battle marks are about them.
            const std::string now = nowText(), start = b.value("startDate", ""), end = b.value("endDate", "");
            // Both ends belong to the window, and an empty date leaves that side open.
            if ((!start.empty() && now < start) || (!end.empty() && now > end)) continue;
            json row = b;
            // The lists of teams and seeded scores serve the backend's own choices and are not
            // sent to the app.
            row.erase("teams");
            row.erase("scores");
            out.push_back(row);
        }
        return ok(out);
    });

    // The battle screen's two lists. A battle is for the teams it names; each row carries
    // the first of them the asking player belongs to as its idTeam, and the status its
    // dates give now: 2 running, 3 coming, 4 ended.
    auto battleRows = [this](int64_t player, int64_t game) {
        std::set<int64_t> mine;
        for (const json& t : playerTeams(player))
            if (auto id = field(t, "groupId")) mine.insert(*id);
        const std::string now = nowText();
        json out = json::array();
        for (const json& b : battles_) {
            if (game != 0 && field(b, "idGame").value_or(-1) != game) continue;
            std::optional<int64_t> team;
            if (b.contains("teams") && b["teams"].is_array()) {
                // The battle's order decides, not the player's: with teams 5 and 2 named and a
                // player in both, the row gets idTeam 5.
                for (const json& t : b["teams"])
                    if (auto id = integer(t); id && mine.count(*id) && !team) team = *id;
            } else if (!mine.empty()) {
                // Without a list of teams, the player's lowest team id is taken, since a std::set
                // is sorted.
                team = *mine.begin();
            }
            if (!team) continue;
            json row = b;
            row.erase("teams");
            row.erase("scores");
            row["idTeam"] = *team;
            const std::string start = b.value("startDate", ""), end = b.value("endDate", "");
            row["startDate"] = start;
            row["endDate"] = end;
            // The start is tested first, then the end; a battle with two empty dates is always 2,
            // running.
            row["idStatus"] = !start.empty() && now < start ? 3 : !end.empty() && now > end ? 4 : 2;
            out.push_back(std::move(row));
        }
        return out;
    };
    // battleRows is captured by value: it is a local of registerFunctions(), and a reference to it
    // would be dangling by the time a request arrives.
    add("xApp_get_battles", true, [battleRows](Ctx& c) {
        return ok(battleRows(c.player, field(c.body, "idGame").value_or(0)));
    });
    // The ranking of the battle the request names by its game, team and dates: the demo
    // scores the seed gives it and the team's own players with a result of the game saved
    // inside the battle's window, best first, at most `limit` (50 at most).
    add("xApp_get_battle_ranking", true, [this, battleRows](Ctx& c) {
        const int64_t game = field(c.body, "idGame").value_or(0), team = field(c.body, "idTeam").value_or(0);
        // Out-of-range limits are moved to the nearest bound: 0 becomes 1 and 500 becomes 50.
        const int64_t limit = std::clamp<int64_t>(field(c.body, "limit").value_or(50), 1, 50);
        const std::string start = text(c.body, "startDate"), end = text(c.body, "endDate");
        json battle;
        // The battle is looked up among the player's own rows, so one that is not open to the
        // player gives an empty ranking. idTeam must be the one battleRows chose, and the dates
        // must match as texts.
        for (const json& b : battleRows(c.player, game))
            if (field(b, "idTeam") == team && b.value("startDate", "") == start && b.value("endDate", "") == end)
                battle = b;
        json out = json::array();
        if (battle.is_null()) return ok(out);
        std::string teamTitle;
        {
            Stmt t = db_.prepare("SELECT record FROM teams WHERE groupId = ?");
            t.bind(1, team);
            if (t.step()) teamTitle = json::parse(t.text(0), nullptr, false).value("groupTitle", "");
        }
        std::vector<json> rows;
        // battleRows removed the scores from its rows, so they are fetched from battles_ by id. A
        // score that names no team counts for the team asked for.
        for (const json& b : battles_)
            if (field(b, "idBattle") == field(battle, "idBattle") && b.contains("scores") && b["scores"].is_array())
                for (const json& s : b["scores"])
                    if (s.is_object() && field(s, "team").value_or(team) == team) {
                        json row = s;
                        // The seed's team is an id, while the ranking shows a title under the same
                        // key.
                        row.erase("team");
                        row["team"] = teamTitle;
                        rows.push_back(std::move(row));
                    }
        Stmt st = db_.prepare(
            "SELECT r.playerId, r.json FROM results r JOIN team_members m ON m.playerId = r.playerId "
            "WHERE m.groupId = ? AND r.idGame = ? AND r.timestamp >= ? AND (? = '' OR r.timestamp <= ?)");
        // The end is bound twice, once to test whether it is empty and once to compare; an empty
        // end sets no upper limit. An empty start sorts before every timestamp and so sets no
        // lower one.
        st.bind(1, team).bind(2, game).bind(3, start).bind(4, end).bind(5, end);
        while (st.step()) {
            const json p = playerRow(st.integer(0));
            const json standing = json::parse(st.text(1), nullptr, false);
            if (p.is_null() || !standing.is_object()) continue;
            std::string image = p.value("image", "");
            if (image.empty()) image = "images/avatars/" + std::to_string(field(p, "avatar").value_or(1)) + ".png";
            rows.push_back(json{{"playerId", st.integer(0)},
                                {"name", p.value("name", p.value("username", ""))},
                                {"image", image},
                                {"imageUrl", p.value("imageUrl", "")},
                                {"profileimage", p.value("profileimage", "")},
                                {"country", p.value("country", "")},
                                {"zovraType", p.value("zovraType", json(10))},
                                {"highscore", number(standing.value("highscore", json(0)), 0)},
                                {"badge", field(standing, "badge").value_or(1)},
                                {"level", field(standing, "level").value_or(1)},
                                {"team", teamTitle}});
        }
        // Stable, so with equal scores the seeded rows stay ahead of the saved results.
        std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
            return number(a.value("highscore", json(0)), 0) > number(b.value("highscore", json(0)), 0);
        });
        // The limit is applied after sorting; applied earlier, it could cut off the best scores.
        for (json& r : rows)
            if (static_cast<int64_t>(out.size()) < limit) out.push_back(std::move(r));
        return ok(out);
    });

    add("xApp_get_last_games", true, [this](Ctx& c) {
        int64_t limit = field(c.body, "limit").value_or(12);
        if (limit < 1) limit = 1;
        if (limit > 100) limit = 100;
        json out = json::array();
        // Most recently saved first, with the game's id settling equal times so that the order
        // does not vary between calls.
        Stmt st = db_.prepare(
            "SELECT idGame, collection FROM results WHERE playerId = ? ORDER BY updated DESC, idGame LIMIT ?");
        st.bind(1, c.player).bind(2, limit);
        while (st.step()) out.push_back(json{{"idGame", st.integer(0)}, {"collection", st.text(1)}});
        // A demo player who has not played here yet has the seed's earlier games.
        json seeded = out.empty() ? readJsonFile(o_.seedDir / "lastgames.json") : json();
        json row = playerRow(c.player);
        if (seeded.is_object() && row.is_object() && seeded.contains(row.value("username", ""))) {
            for (const json& g : seeded[row.value("username", "")]) {
                if (static_cast<int64_t>(out.size()) >= limit) break;
                auto id = field(g, "idGame");
                if (!id || !g.contains("collection") || !g["collection"].is_string()) continue;
                bool listed = false;
                // Drops games that the seed's list names twice.
                for (const json& o : out) listed = listed || field(o, "idGame") == id;
                if (!listed) out.push_back(json{{"idGame", *id}, {"collection", g["collection"]}});
            }
        }
        return ok(out);
    });

    // A saved record is returned whatever TS says: the app deletes its copy on
    // an empty reply, so answering "nothing newer" with no row would lose it.
    add("xApp_get_game_data", true, [this](Ctx& c) {
        auto game = field(c.body, "idGame");
        if (!game) return badRequest("idGame is required");
        json out = json::array();
        Stmt st = db_.prepare("SELECT json, timestamp FROM results WHERE playerId = ? AND idGame = ?");
        st.bind(1, c.player).bind(2, *game);
        // The record goes out as the text it was stored as, not as a nested object, so the app has
        // to parse it itself.
        if (st.step()) out.push_back(json{{"json", st.text(0)}, {"timestamp", st.text(1)}});
        return ok(out);
    });

    // Takes the lock on one game for one device. The check and the write count as one step because
    // dbMutex_ is held throughout, so two devices asking at once cannot both get it.
    add("xApp_get_block", true, [this](Ctx& c) {
        auto game = field(c.body, "idGame");
        std::string device = text(c.body, "deviceID", text(c.body, "deviceId"));
        if (!game || device.empty()) return badRequest("idGame and deviceID are required");
        Stmt st = db_.prepare("SELECT deviceId, taken FROM blocks WHERE playerId = ? AND idGame = ?");
        st.bind(1, c.player).bind(2, *game);
        // Refused while another device's lock is at most 30 minutes old: one taken at second 1000
        // holds up to 2800 and can be taken over at 2801.
        if (st.step() && st.text(0) != device && st.integer(1) + kLockSeconds >= nowSeconds())
            return ok(json{{"result", "NOPLAY"}});
        // Reached for a free game, an expired lock or the same device asking again, whose lock
        // starts its 30 minutes anew.
        db_.prepare("INSERT OR REPLACE INTO blocks(playerId, idGame, deviceId, taken) VALUES(?, ?, ?, ?)")
            .bind(1, c.player)
            .bind(2, *game)
            .bind(3, device)
            .bind(4, nowSeconds())
            .run();
        // ok() adds its own wrapper, so the reply nests the word twice:
        // {"result":{"result":"OK"}}.
        return ok(json{{"result", "OK"}});
    });

    add("xApp_delete_block", true, [this](Ctx& c) {
        auto game = field(c.body, "idGame");
        std::string device = text(c.body, "deviceId", text(c.body, "deviceID"));
        if (!game) return badRequest("idGame is required");
        // Only the device that holds the lock can release it.
        db_.prepare("DELETE FROM blocks WHERE playerId = ? AND idGame = ? AND deviceId = ?")
            .bind(1, c.player)
            .bind(2, *game)
            .bind(3, device)
            .run();
        // Also the answer when nothing was deleted, so releasing a lock twice is no error. A
        // request without a device matches no lock, as xApp_get_block never stores an empty one.
        return ok("OK");
    });

    add("xApp_save_game_resultV2", true, [this](Ctx& c) {
        std::optional<int64_t> game;
        // The id inside the "game" object wins over one at the top level.
        if (c.body.contains("game") && c.body["game"].is_object()) game = field(c.body["game"], "idGame");
        if (!game) game = field(c.body, "idGame");
        std::string collection = text(c.body, "collection");
        // From here on, refusals are the ordinary result "notValid" with status 200, not an error.
        if (!game || collection.empty()) return ok("notValid");
        std::string device = text(c.body, "deviceId", text(c.body, "deviceID"));
        // A result played while another device holds this game's lock does not count.
        Stmt st = db_.prepare("SELECT deviceId, taken FROM blocks WHERE playerId = ? AND idGame = ?");
        st.bind(1, c.player).bind(2, *game);
        // The same time limit as in xApp_get_block. A game with no lock, an expired one or the
        // player's own is accepted.
        if (st.step() && st.text(0) != device && st.integer(1) + kLockSeconds >= nowSeconds()) return ok("notValid");
        // Stays null when the player has no result for this game yet, and plausibleResult then has
        // no score to compare with.
        json saved;
        {
            Stmt prev = db_.prepare("SELECT json FROM results WHERE playerId = ? AND idGame = ?");
            prev.bind(1, c.player).bind(2, *game);
            if (prev.step()) saved = json::parse(prev.text(0), nullptr, false);
        }
        // Used when the game's file is missing, gives no numeric time or cannot be looked up
        // because the collection's name is no plain directory name.
        double seconds = kDefaultRoundSeconds;
        if (collection.find('/') == std::string::npos && collection.find("..") == std::string::npos) {
            json g = readJsonFile(o_.contentDir / "games" / collection / "data" / "game.json");
            if (g.is_object()) seconds = number(g.value("time", json(seconds)), seconds);
        }
        if (!plausibleResult(c.body, seconds, saved)) return ok("notValid");
        // The whole request body becomes the saved record and replaces the earlier one. The text
        // timestamp is what the battle windows compare, and the milliseconds order the list of
        // last games.
        db_.prepare(
               "INSERT OR REPLACE INTO results(playerId, idGame, collection, json, timestamp, updated) "
               "VALUES(?, ?, ?, ?, ?, ?)")
            .bind(1, c.player)
            .bind(2, *game)
            .bind(3, collection)
            .bind(4, c.body.dump())
            .bind(5, nowText())
            .bind(6, nowMillis())
            .run();
        return ok("OK");
    });

    add("xApp_get_questionsV2", false, [this](Ctx& c) {
        std::string collection = text(c.body, "collection");
        std::string since = text(c.body, "updatedAt");
        int64_t offset = 0, count = 1000;
        auto lim = c.body.find("limit");
        if (lim != c.body.end()) {
            // The limit is either a pair or a plain number: [20, 10] skips 20 rows and returns the
            // next 10, while 10 alone returns the first 10.
            if (lim->is_array() && lim->size() == 2) {
                offset = integer((*lim)[0]).value_or(0);
                count = integer((*lim)[1]).value_or(1000);
            } else if (auto n = integer(*lim)) {
                count = *n;
            }
        }
        // Negative values become 0, and no reply has more than 1000 questions; a client that wants
        // more has to ask again with a higher offset.
        if (offset < 0) offset = 0;
        if (count < 0) count = 0;
        if (count > 1000) count = 1000;
        std::vector<json> rows;
        // With updatedAt given, strictly later questions are returned, so the client can send the
        // newest time it has without getting those rows again.
        for (const json& q : questions_)
            if (q["collection"] == collection && (since.empty() || q["updatedAt"].get<std::string>() > since))
                rows.push_back(q);
        // Stable, so questions with the same number keep the order of their file.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const json& a, const json& b) { return a["idx"].get<int64_t>() < b["idx"].get<int64_t>(); });
        json out = json::array();
        // The size is tested before offset + count is computed, so an enormous offset ends the
        // loop without an overflowing sum.
        for (int64_t i = offset; i < static_cast<int64_t>(rows.size()) && i < offset + count; ++i) {
            json r = rows[static_cast<size_t>(i)];
            r.erase("collection");
            out.push_back(r);
        }
        return ok(out);
    });

    add("xApp_send_noteV2", true, [this](Ctx& c) {
        auto m = c.body.find("message");
        if (m == c.body.end() || !m->is_object()) return badRequest("message is required");
        // The addressee trusts the sender fields, so a note goes out only in the
        // name of the player who sends it.
        if (field(*m, "playerId") != c.player) return badRequest("the note is not from this player");
        auto to = field(*m, "player_friend_id");
        if (!to || *to <= 0) return badRequest("the note has no addressee");
        json row = playerRow(*to);
        if (row.is_null()) return badRequest("no such player");
        std::string device = row["deviceID"].get<std::string>();
        // Without a push relay or a known device nothing is sent, and the caller gets sent = false
        // with status 200; an undelivered note is no error.
        bool sent = o_.push && !device.empty() &&
                    o_.push->notify(device, platform_.value("appName", "kex"),
                                    "Invitation from " + text(*m, "player_name"), json{{"invitation", *m}});
        return ok(json{{"sent", sent}});
    });

    add("xApp_send_battleV2", true, [this](Ctx& c) {
        json message = c.body.contains("message") && c.body["message"].is_object() ? c.body["message"] : json::object();
        // The battle message goes to the asking player unless it names another existing player; an
        // unknown id falls back to the sender as well.
        int64_t to = c.player;
        if (auto p = field(message, "playerId"); p && !playerRow(*p).is_null()) to = *p;
        json row = playerRow(to);
        std::string device = row.is_null() ? "" : row["deviceID"].get<std::string>();
        bool sent = o_.push && !device.empty() &&
                    o_.push->notify(device, platform_.value("appName", "kex"), text(c.body, "battle", "Battle"),
                                    json{{"battle", message}});
        return ok(json{{"sent", sent}});
    });

    add("xApp_set_key", true, [this](Ctx& c) {
        std::string key = text(c.body, "key");
        // 64 characters is the most that is accepted; a longer key is refused whole, not cut.
        if (key.empty() || key.size() > 64) return badRequest("key is required");
        db_.prepare("UPDATE players SET accessKey = ? WHERE id = ?").bind(1, key).bind(2, c.player).run();
        return ok("OK");
    });

    // The list screens' functions (the demo templates name them): the player's teams as
    // team lobbies and as the ranking's teams, and a team's ranking in one game.
    auto teamRow = [](const json& t) {
        json row{{"idTeam", t.value("groupId", json(0))},
                 {"groupTitle", t.value("groupTitle", json(""))},
                 {"obs", t.value("obs", json(""))}};
        // These are copied only when the team has them, so a missing key stays missing and does
        // not become an empty text.
        for (const char* f : {"flag", "teamImage", "lobbyKey"})
            if (t.contains(f)) row[f] = t[f];
        return row;
    };
    // A team without a lobbyKey has no lobby and is left out. teamRow is captured by value
    // because, as a local, it is gone when the handler runs.
    add("xApp_get_team_lobbies", true, [this, teamRow](Ctx& c) {
        json out = json::array();
        for (const json& t : playerTeams(c.player))
            if (t.contains("lobbyKey")) out.push_back(teamRow(t));
        return ok(out);
    });
    add("xApp_get_game_teams", true, [this, teamRow](Ctx& c) {
        json out = json::array();
        for (const json& t : playerTeams(c.player)) {
            json row = teamRow(t);
            // The lobby key belongs to the lobby list; the ranking's teams are sent without it.
            row.erase("lobbyKey");
            out.push_back(std::move(row));
        }
        return ok(out);
    });
    add("xApp_get_game_ranking", true, [this](Ctx& c) {
        const int64_t team = field(c.body, "idTeam").value_or(0);
        const int64_t game = field(c.body, "idGame").value_or(0);
        const int64_t limit = std::clamp<int64_t>(field(c.body, "limit").value_or(50), 1, 100);
        // Only the rankings of the asking player's own teams.
        bool member = false;
        for (const json& t : playerTeams(c.player)) member = member || field(t, "groupId") == team;
        json out = json::array();
        if (!member) return ok(out);
        const json seeded = readJsonFile(o_.seedDir / "rankings.json");
        // The seed's standings are keyed by the game's id as text and then by username: game 12 of
        // "ana" is found under "12" and then "ana".
        const json seededGame =
            seeded.is_object() && seeded.contains(std::to_string(game)) ? seeded[std::to_string(game)] : json();
        std::vector<json> rows;
        Stmt st = db_.prepare("SELECT m.playerId FROM team_members m WHERE m.groupId = ? ORDER BY m.playerId");
        st.bind(1, team);
        std::vector<int64_t> members;
        while (st.step()) members.push_back(st.integer(0));
        for (int64_t id : members) {
            json p = playerRow(id);
            if (p.is_null()) continue;
            json standing;
            Stmt r = db_.prepare("SELECT json FROM results WHERE playerId = ? AND idGame = ?");
            r.bind(1, id).bind(2, game);
            if (r.step()) standing = json::parse(r.text(0), nullptr, false);
            const std::string user = p.value("username", "");
            // A result saved here always wins; the seed's standing fills in for a member who has
            // none.
            if (!standing.is_object() && seededGame.is_object() && seededGame.contains(user)) standing = seededGame[user];
            // A member with neither a saved nor a seeded standing is not listed, instead of
            // appearing with 0 points.
            if (!standing.is_object()) continue;
            std::string teams;
            for (const json& t : playerTeams(id)) {
                if (!teams.empty()) teams += ",";
                teams += t.value("groupTitle", "");
            }
            std::string image = p.value("image", "");
            if (image.empty()) image = "images/avatars/" + std::to_string(field(p, "avatar").value_or(1)) + ".png";
            rows.push_back(json{{"name", p.value("name", user)},
                                {"playerId", id},
                                {"image", image},
                                {"country", p.value("country", "")},
                                {"imageUrl", p.value("imageUrl", "")},
                                {"profileimage", p.value("profileimage", "")},
                                {"zovraType", p.value("zovraType", json(10))},
                                {"highscore", number(standing.value("highscore", json(0)), 0)},
                                {"badge", field(standing, "badge").value_or(1)},
                                {"level", field(standing, "level").value_or(1)},
                                {"team", teams}});
        }
        // The members were read in order of their id and the sort is stable, so equal scores are
        // ranked by player id.
        std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
            return a["highscore"].get<double>() > b["highscore"].get<double>();
        });
        for (json& r : rows) {
            if (static_cast<int64_t>(out.size()) >= limit) break;
            out.push_back(std::move(r));
        }
        return ok(out);
    });

    // Always answers with an empty list, but like the others with this flag it still needs a valid
    // session.
    add("xApp_get_ubuntu", true, [](Ctx&) { return ok(json::array()); });
}

std::vector<std::string> Backend::functionNames() const {
    std::vector<std::string> names;
    for (const auto& [n, f] : fns_) names.push_back(n);
    return names;
}

// The common way in for HTTP requests and call(). The cheap refusals come first: unknown name,
// nesting, JSON; only then is the mutex taken and the session checked.
CallResult Backend::dispatch(const std::string& name, const std::string& bodyText, const std::string& token) {
    auto it = fns_.find(name);
    if (it == fns_.end()) return fail(404, "Invalid function: \"" + name + "\"", 141);
    // Bounded before parsing: copying and writing out a tree recurse, so depth is stack.
    if (!eng::json::depthWithin(bodyText))
        return badRequest("the body nests deeper than " + std::to_string(eng::json::kMaxDepth) + " levels");
    // An empty request body counts as an empty object, so functions without parameters can be
    // called without one.
    json body = bodyText.empty() ? json::object() : json::parse(bodyText, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return badRequest("the body is not a JSON object");
    // Held until the handler returns, so calls run one at a time and each sees the others' writes
    // complete. A slow handler, such as one waiting for the push relay, holds up every other call.
    std::lock_guard<std::mutex> lock(dbMutex_);
    Ctx c{body};
    // The name is known to exist here, so operator[] finds the flag that was stored together with
    // the handler.
    if (needsSession_[name]) {
        c.player = sessionPlayer(token);
        if (c.player <= 0) return fail(401, "invalid session token", 209);
        CallResult refused;
        if (!accountAllows(name, c, refused)) return refused;
    }
    // Handlers read JSON without checking every type; value() and get() throw when a field has
    // another type than expected, and that becomes a 400 reply here.
    try {
        return it->second(c);
    } catch (const std::exception& e) {
        return fail(400, std::string("bad request: ") + e.what(), 141);
    }
}

// Serializes the body so that a call from within the process passes the same checks as one over
// HTTP, apart from the API key, which belongs to the server's route.
CallResult Backend::call(const std::string& name, const json& body, const std::string& sessionToken) {
    return dispatch(name, body.dump(), sessionToken);
}

// Everything up to a working call(), without a network. The seed needs the schema, hence the
// order. loadContent() appends its questions, so a second run on the same object would list them
// twice.
bool Backend::prepare() {
    if (!openDb() || !seed()) return false;
    loadContent();
    registerFunctions();
    return true;
}

bool Backend::start() {
    if (!prepare()) return false;
    server_ = std::make_unique<httplib::SSLServer>(o_.certs.certFile.c_str(), o_.certs.keyFile.c_str());
    if (!server_->is_valid()) {
        error_ = "the TLS server could not load its certificate";
        return false;
    }
    server_->set_tcp_nodelay(true);
    // 2 MiB, or 2,097,152 bytes; httplib refuses larger bodies before the handler sees them.
    server_->set_payload_max_length(2 * 1024 * 1024);
    server_->set_read_timeout(15, 0);
    server_->set_keep_alive_max_count(1000);
    // The name in the path may have 1 to 100 letters, digits or underscores; other paths match no
    // route and are answered by the error handler below.
    server_->Post(R"(/1/code/([A-Za-z0-9_]{1,100}))", [this](const httplib::Request& req, httplib::Response& res) {
        CallResult r;
        // The test for an empty key matters: a missing header reads as an empty text, which would
        // match a server that has no key set.
        if (!sameText(req.get_header_value("X-Api-Key"), o_.apiKey) || o_.apiKey.empty())
            r = fail(401, "unauthorized", 101);
        else
            r = dispatch(req.matches[1].str(), req.body, req.get_header_value("X-Session-Token"));
        res.status = r.status;
        // A reply can repeat text from the request; with "replace", bytes that are no valid UTF-8
        // become the replacement character, where the default mode would throw.
        res.set_content(r.body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
    });
    // httplib also calls this for error replies made by the route above. Those already have a JSON
    // body, and the test for an empty one keeps it from being overwritten.
    server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty())
            res.set_content(json{{"error", "Resource Not Found"}, {"errorCode", res.status}}.dump(), "application/json");
    });
    // Port 0 asks the system for any free port, and port_ then holds the one it gave. A failed
    // bind gives a value below 1 either way.
    port_ = o_.port == 0 ? server_->bind_to_any_port(o_.host.c_str()) : (server_->bind_to_port(o_.host.c_str(), o_.port) ? o_.port : -1);
    if (port_ <= 0) {
        error_ = "the backend cannot listen on " + o_.host + ":" + std::to_string(o_.port);
        port_ = 0;
        return false;
    }
    // The port is bound already, so a failure to listen on it was reported by start() itself and
    // not lost in this thread.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits up to 500 times 2 ms, about one second, so that a caller normally finds the server
    // running when start() returns. After that it goes on regardless.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

// The order matters: stopping the server ends the listening call, the join waits for the thread
// that still uses server_, and only then can the server be freed and the database closed. The
// tests let it run after a start() that failed part of the way.
void Backend::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    db_.close();
}

}  // namespace cloud
