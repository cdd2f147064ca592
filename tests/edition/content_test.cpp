// Checks the demo edition as the app will meet it: every content file parses,
// every game package holds what the quiz engine reads, every language has its
// texts, every picture a file names is there, and the packed zips carry
// exactly the staged tree (the manifest's sizes and digests included).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/core/json.h"

namespace fs = std::filesystem;
using eng::Value;

namespace {

// The build passes in both roots as macros. kOut is the finished output, holding the manifest, the
// staged content tree, the bucket and zips folders and the image host's files, while kSource and
// kAssets point into the source tree. Most checks join names found in the data onto kContent.
const fs::path kOut = KEX_EDITION_OUT;
const fs::path kContent = kOut / "content";
const fs::path kSource = fs::path(KEX_SOURCE_DIR) / "localcloud/edition/kex";
const fs::path kAssets = fs::path(KEX_SOURCE_DIR) / "assets";

// Binary mode keeps the bytes unchanged, which the size, digest and zip comparisons further down
// depend on. A path that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
// returns one. After a parse error the test is marked as failed but carries on with whatever value
// the result holds, so callers assert lengths themselves before they depend on them.
Value load(const fs::path& p) {
    auto r = eng::json::parse(readFile(p));
    EXPECT_TRUE(r.ok()) << p << ": " << r.error;
    return r.value;
}

// Writes the digest as lowercase hex, high half of the byte first, because the manifest's text is
// compared character by character. A byte of 0xAF becomes "af", and MD5's 16 bytes become 32
// characters.
std::string md5Hex(const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s += hex[out[i] >> 4];
        s += hex[out[i] & 15];
    }
    return s;
}

// Keeps the table's own iteration order, so comparing two of these lists with EXPECT_EQ compares
// order as well as content. A value that is not a table gives an empty list.
std::vector<std::string> keysOf(const Value& t) {
    std::vector<std::string> out;
    if (auto* tab = t.tableOrNull())
        for (auto& [k, v] : *tab) out.push_back(k.str());
    return out;
}

// The colour names that templates may use.
const std::set<std::string> kColours = {
    "colorA1", "colorA2", "colorB1", "colorB2", "neoncyan", "neonyellow", "neonpink", "neongreen", "iosblue",
    "iosgrey", "iosgreen", "iosdarkgreen", "white", "orange", "pink", "red", "green", "blue", "purple", "black",
    "yellow", "grey", "transpgrey", "cyan", "whitesmoke", "skyblue", "deepskyblue", "dodgerblue", "navy",
    "lightskyblue", "lightcyan", "powderblue", "darkgreen", "darkolivegreen", "yellowgreen", "khaki", "kellygreen",
    "northtexasgreen", "mediumspringgreen", "honeydew", "lightseagreen", "palegreen", "limegreen", "forestgreen",
    "gold", "mustard", "lemonchiffon", "lightgoldenrodyellow", "darkred", "peach", "hotpink", "brightpink",
    "deeppink", "turquoise", "kcred", "petal", "indianred", "violetred", "darksalmon", "lavenderblush", "wheat",
    "thistle", "maroon", "bamboo", "greyflannel", "oldlace", "brownbag", "mediumgrey", "darkwood", "woolgrey",
    "tan", "darkgrey", "darkbrown"};

// Every string under a key whose name says it holds a colour name.
void collectColours(const Value& v, const std::string& key, std::vector<std::string>& out) {
    // A string is a leaf, so it is judged by the key it was reached through. The search for
    // "color" ignores case, so "fontColor" and "textcolor" both match, but "default" and "over"
    // must be spelled exactly so.
    if (v.isString()) {
        std::string k = key;
        for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (k.find("color") != std::string::npos || key == "default" || key == "over") out.push_back(v.asString());
        return;
    }
    // List elements have integer keys that say nothing about their meaning, so they inherit the
    // key of the list. In "colors": ["red", "blue"] both strings are judged under "colors" and
    // collected. Numbers, booleans and nil fall through and add nothing.
    if (auto* t = v.tableOrNull())
        for (auto& [k, child] : *t) collectColours(child, k.isInt() ? key : k.asString(), out);
}

// GoogleTest builds a new fixture object for each test, so the catalog is read afresh every time
// and no test sees another's state.
struct Fixture : ::testing::Test {
    static void SetUpTestSuite() {
        ASSERT_TRUE(fs::exists(kOut / "manifest.json")) << "build the 'edition' target first";
    }
    // Must stay declared before languages: members are initialised in declaration order, and
    // languages reads its keys out of catalog.
    Value catalog = load(kSource / "catalog.json");
    std::vector<std::string> languages = keysOf(catalog["languages"]);

    // The regular-file test comes first because file_size throws for a path that does not exist.
    // An empty name in the data leaves the path pointing at a folder, which is not a regular file,
    // so a blank entry is reported as well.
    void expectFile(const fs::path& rel, const std::string& why) {
        EXPECT_TRUE(fs::is_regular_file(kContent / rel) && fs::file_size(kContent / rel) > 0)
            << rel << " is missing (" << why << ")";
    }
};

TEST_F(Fixture, EveryJsonFileParses) {
    // Counts the files visited, so that an empty or half-staged tree cannot pass merely because
    // the loop found nothing to complain about.
    int n = 0;
    for (auto& e : fs::recursive_directory_iterator(kContent)) {
        if (e.path().extension() != ".json") continue;
        auto r = eng::json::parse(readFile(e.path()));
        EXPECT_TRUE(r.ok() && r.value.isTable()) << fs::relative(e.path(), kContent) << ": " << r.error;
        ++n;
    }
    EXPECT_GT(n, 30);
    // The catalog lies in the source folder, outside the tree walked above, so it needs a check of
    // its own.
    EXPECT_TRUE(eng::json::parse(readFile(kSource / "catalog.json")).ok());
}

// Follows the catalog's game list into each package: first the level and badge numbers in
// game.json, then the template, then the texts and questions of every language the package offers.
// The traces name the game, language and question in a failure message.
TEST_F(Fixture, GamePackagesHoldWhatTheQuizEngineReads) {
    // These keys need only be present, whatever their type; the entries of textKeys must also be
    // non-empty strings.
    const std::vector<std::string> templateKeys = {
        "background", "backgroundgame", "badges", "badgestart", "bullets", "card", "cover", "highscore", "level",
        "levelpie", "levelstart", "logo", "logolobby", "logostart", "play_button", "player_results", "ratios",
        "round", "score", "timex"};
    const std::vector<std::string> textKeys = {"title", "highscore", "round", "score", "ranking",
                                               "play", "playfriend", "results", "playagain"};
    // Lists held in a Value are indexed from 1, which is why the loops here start at 1 and include
    // length().
    for (int64_t gi = 1; gi <= catalog["games"].length(); ++gi) {
        const Value g = catalog["games"][gi];
        const std::string col = g["collection"].asString();
        SCOPED_TRACE(col);
        const fs::path data = kContent / "games" / col / "data";
        const Value game = load(data / "game.json");
        const Value tpl = load(data / "template.json");

        // Levels: contiguous keys from "1", ranges inside the question list and wide
        // enough for a six-question draw, a "back" entry for every lower level.
        const int64_t questions = load(data / "en" / "questions.json").length();
        // The loop looks one key ahead and raises levels inside the body, so there levels is the
        // number of the level being checked, and afterwards it is the count of unbroken keys from
        // "1".
        int levels = 0;
        int64_t lastFinal = 0;
        while (game["level"][std::to_string(levels + 1)].isTable()) {
            const Value lv = game["level"][std::to_string(++levels)];
            const int64_t start = lv["start"].asInt(), final_ = lv["final"].asInt();
            // Each range begins right after the one before it. If level 1 ends at 10, level 2 must
            // start at 11; a start of 10 would share a question and 12 would skip one.
            EXPECT_EQ(start, lastFinal + 1) << "level " << levels;
            EXPECT_LE(final_, questions) << "level " << levels;
            // Both ends belong to the range, hence the + 1: questions 11 to 16 make exactly the
            // six required.
            EXPECT_GE(final_ - start + 1, 6) << "level " << levels;
            EXPECT_GT(lv["levelUP"].asInt(), 0);
            // The threshold may not exceed the number of questions in the range. For questions 11
            // to 20 it has to lie between 1 and 10.
            EXPECT_LE(lv["levelUP"].asInt(), final_ - start + 1);
            for (int lower = 1; lower < levels; ++lower)
                EXPECT_TRUE(lv["back"][std::to_string(lower)].isNumber()) << "level " << levels << " back " << lower;
            lastFinal = final_;
        }
        EXPECT_GE(levels, 2);
        EXPECT_LE(levels, 20);
        // With the keys "1", "2" and "4" the loop above stops at 2 while the table has three keys,
        // so the sizes differ and the gap shows.
        EXPECT_EQ(keysOf(game["level"]).size(), static_cast<size_t>(levels)) << "gap in the level keys";

        // Badge totals may stay equal but never fall, and none may exceed the number of questions.
        // The fallback of -1 makes a missing total fail, since prev starts at 0.
        int64_t prev = 0;
        for (int b = 1; b <= 6; ++b) {
            const int64_t total = game["badges"][std::to_string(b)]["total"].asInt(-1);
            EXPECT_GE(total, prev) << "badge " << b;
            EXPECT_LE(total, questions) << "badge " << b;
            prev = total;
        }
        for (const char* k : {"time", "cardStay", "cardDelay", "delayOutCards"})
            EXPECT_GT(game[k].asNumber(), 0) << k;
        // The default must be one of the package's own language codes, because it is used here as
        // a key into the languages table.
        EXPECT_TRUE(game["languages"][game["default"].asString()].isString());

        for (auto& k : templateKeys) EXPECT_FALSE(tpl[k].isNil()) << "template." << k;
        std::vector<std::string> colours;
        collectColours(tpl, "", colours);
        for (auto& c : colours) EXPECT_TRUE(kColours.count(c)) << "unknown colour name " << c;

        // The descriptor's language list and the package's languages agree.
        std::set<std::string> offered;
        for (auto& k : keysOf(game["languages"])) offered.insert(k);
        // The descriptor holds its codes as one comma-separated string. It is split without
        // trimming, so a blank after a comma would become part of the code and fail the lookup.
        std::stringstream list(g["languages"].asString());
        for (std::string code; std::getline(list, code, ',');) EXPECT_TRUE(offered.count(code)) << code;

        for (auto& lang : offered) {
            SCOPED_TRACE(lang);
            const Value text = load(data / lang / "text.json");
            for (auto& k : textKeys) EXPECT_FALSE(text[k].asString().empty()) << k;
            for (int b = 1; b <= 6; ++b) EXPECT_FALSE(text["badges"][std::to_string(b)]["name"].asString().empty());

            const Value qs = load(data / lang / "questions.json");
            // The English count is the yardstick because the level ranges and badge totals were
            // checked against it; a shorter list in another language would leave some ranges
            // pointing past its end.
            EXPECT_EQ(qs.length(), questions) << "every language carries the same questions";
            // Made anew for each language, so an id may recur in another language but not twice in
            // the same list.
            std::set<std::string> ids;
            for (int64_t i = 1; i <= qs.length(); ++i) {
                const Value q = qs[i];
                SCOPED_TRACE("question " + std::to_string(i));
                EXPECT_TRUE(q["question"].isString());
                EXPECT_TRUE(ids.insert(q["question"].asString()).second) << "repeated id";
                const std::string type = q["type"].asString();
                // The type selects both the card template and the rules for the answers below, so
                // an unknown one ends the test here instead of causing a string of follow-on
                // failures.
                ASSERT_TRUE(type == "2" || type == "3") << type;
                EXPECT_TRUE(tpl["card"]["type"][type].isTable()) << "no card type " << type;
                ASSERT_EQ(q["cards"].length(), 5);
                EXPECT_FALSE(q["cards"][1]["text"].asString().empty()) << "the question card is empty";
                // Card 1 is the question and cards 2 to 5 are its four answers, so the messages
                // print c - 1: card 3 is answer 2.
                for (int c = 1; c <= 5; ++c) {
                    const Value card = q["cards"][c];
                    EXPECT_TRUE(card["params"].isTable() && card["image"].isString() && card["text"].isString());
                    if (c == 1) continue;
                    if (type == "2") {
                        EXPECT_FALSE(card["text"].asString().empty()) << "answer " << c - 1;
                    }
                    // Answers of this type are pictures, and the name is looked up in the game's
                    // photos folder. Their text may be empty, just as the image may be for type
                    // "2".
                    if (type == "3") {
                        EXPECT_FALSE(card["image"].asString().empty()) << "answer " << c - 1;
                        expectFile(fs::path("games") / col / "photos" / card["image"].asString(), "answer picture");
                    }
                }
            }
        }
    }
}

TEST_F(Fixture, EveryLanguageHasTheAppTexts) {
    // Keys the screens look up; every language must carry the same set as "en".
    const std::vector<std::string> required = {
        "error", "interneterror", "ok", "cancel", "yes", "no", "loading", "level", "badge", "retention", "soundon",
        "soundoff", "notificationon", "notificationoff", "noplay", "nogame", "gamelocked", "gamescloud",
        "playerinactive", "playerdevice", "challengelobbysub", "receivedinvite", "receivedbattle", "titlestore",
        "titlestoredesc", "email", "name", "password", "infoID", "invalidkey", "validkey", "zovratype", "repeat",
        "repeatmsn", "friendtest", "friendtestmsn", "friend", "relationtypes", "relationtypesmsn", "cancelmsn"};
    // English is checked first against the fixed list above, then its complete key list becomes
    // the measure for the other languages. A key added to English alone therefore fails in each
    // language that lacks it.
    const Value en = load(kContent / "data/en/zovra.json");
    for (auto& k : required) EXPECT_FALSE(en[k].asString().empty()) << "en lacks " << k;
    const auto enKeys = keysOf(en);
    for (auto& lang : languages) {
        SCOPED_TRACE(lang);
        const Value t = load(kContent / "data" / lang / "zovra.json");
        // Compares two key lists, so a surplus key fails as well as a missing one.
        EXPECT_EQ(keysOf(t), enKeys);
        for (auto& k : enKeys) EXPECT_TRUE(t[k].isString() && !t[k].asString().empty()) << k;
        for (const char* f : {"menu.json", "emails.json", "test/test_zovra_type.json"})
            expectFile(fs::path("data") / lang / f, "app content");
        // For the texts shared between games only the keys are compared with English, not whether
        // the texts are filled in.
        const Value shared = load(kContent / "games/data" / lang / "text.json");
        EXPECT_EQ(keysOf(shared), keysOf(load(kContent / "games/data/en/text.json")));
    }
}

TEST_F(Fixture, TestDefinitionIsComplete) {
    for (auto& lang : languages) {
        SCOPED_TRACE(lang);
        const Value t = load(kContent / "data" / lang / "test/test_zovra_type.json");
        const int64_t levels = t["numberOfLevels"].asInt();
        EXPECT_TRUE(levels >= 1 && levels <= 5);
        // Each level takes nine cards, so a definition with two levels must have 18.
        ASSERT_EQ(t["cards"].length(), 9 * levels);
        for (int64_t i = 1; i <= t["cards"].length(); ++i) {
            const Value c = t["cards"][i];
            EXPECT_TRUE(c["zovraType"].isNumber() && c["zovraType"].asInt() >= 1 && c["zovraType"].asInt() <= 9);
            // A word may be an empty string here, but its key must exist.
            for (const char* w : {"word1", "word2", "word3", "word4"}) EXPECT_FALSE(c[w].isNil()) << w;
            EXPECT_EQ(c["description"].length(), 2);
        }
        // Nine types form 36 different pairs, and each pair has one entry per possible outcome,
        // which makes 72. Together with the lookups below this rules out surplus keys.
        EXPECT_EQ(keysOf(t["compare"]).size(), 72u);
        // The key is three digits: the lower type, the higher type and the one chosen. For the
        // pair 2 and 5 the keys are 252 and 255, and their entries must carry types 2 and 5.
        for (int a = 1; a <= 9; ++a)
            for (int b = a + 1; b <= 9; ++b)
                for (int x : {a, b}) {
                    const Value c = t["compare"][std::to_string(a * 100 + b * 10 + x)];
                    EXPECT_EQ(c["zovraType"].asInt(), x) << a << b << x;
                    EXPECT_TRUE(c["zovraType"].isNumber());
                }
        ASSERT_EQ(t["final"].length(), 9);
        // Position and type must match, so that entry n can be fetched by its type number.
        for (int n = 1; n <= 9; ++n) EXPECT_EQ(t["final"][n]["zovraType"].asInt(), n);
        for (const char* f : {"cardBack", "cardFront"})
            expectFile(fs::path("themes/default/images/cards") / t[f].asString(), f);
        // colorWords is a string that itself contains JSON, so parsing the outer file does not
        // prove it well formed; it is parsed a second time here.
        EXPECT_TRUE(eng::json::parse(t["colorWords"].asString()).ok());
    }
}

TEST_F(Fixture, ListTemplatesAreWired) {
    // One row per list template: its tables in the order they must appear, the position of the
    // refresh button with 0 for none, and whether the template has to name its calls.
    struct Case {
        const char* file;
        std::vector<const char*> tables;
        size_t spinnerButton;  // the spinner stands on this button (1-based)
        bool calls;
    };
    const std::vector<Case> cases = {
        {"tpl_teams.json", {"listTable", "groupTable"}, 2, true},
        {"tpl_ranking.json", {"listTable", "groupTable"}, 2, true},
        {"tpl_battle_ranking.json", {"listTable", "groupTable"}, 2, true},
        {"tpl_ubuntu.json", {"groupTable", "listTable"}, 2, true},
        {"tpl_teams_lobby.json", {"groupTable"}, 1, true},
        {"tpl_terms.json", {"groupTable"}, 0, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Value t = load(kContent / "tpl" / c.file);
        if (c.calls) {
            EXPECT_FALSE(t["groups"].asString().empty());
            EXPECT_FALSE(t["goGroups"].asString().empty());
            // Only templates with two tables need the second pair of calls; tpl_teams_lobby.json
            // shows groups alone.
            if (c.tables.size() == 2) {
                EXPECT_FALSE(t["list"].asString().empty() || t["goList"].asString().empty());
            }
        }
        // Asserted before the loop because the names are compared position by position. The order
        // differs between files: tpl_ubuntu.json puts groupTable first.
        ASSERT_EQ(t["tableView"].length(), static_cast<int64_t>(c.tables.size()));
        for (size_t i = 0; i < c.tables.size(); ++i) {
            const Value tv = t["tableView"][static_cast<int64_t>(i + 1)];
            EXPECT_EQ(tv["name"].asString(), c.tables[i]);
            EXPECT_TRUE(tv["row"]["rowHeight"].asNumber() > 0);
        }
        // Buttons count from 1, which leaves 0 free to mean that the template has no spinner.
        if (c.spinnerButton) {
            const Value b = t["buttons"][static_cast<int64_t>(c.spinnerButton)];
            EXPECT_EQ(b["name"].asString(), "refreshButton");
            EXPECT_EQ(b["onRelease"].asString(), "touchRefresh");
        }
        // Button pictures are named relative to the content root, so they are passed on without a
        // folder in front.
        for (int64_t i = 1; i <= t["buttons"].length(); ++i)
            for (const char* f : {"defaultFile", "overFile"})
                expectFile(t["buttons"][i][f].asString(), "button picture");
        std::vector<std::string> colours;
        collectColours(t, "", colours);
        for (auto& col : colours) EXPECT_TRUE(kColours.count(col)) << "unknown colour name " << col;
    }
    const Value terms = load(kContent / "tpl/tpl_terms.json");
    // Without at least one country the loop below would check nothing and still pass.
    ASSERT_GE(terms["countries"].length(), 1);
    for (int64_t i = 1; i <= terms["countries"].length(); ++i) {
        expectFile(fs::path("images/flags") / terms["countries"][i]["flag"].asString(), "terms flag");
        expectFile(fs::path("html/tc") / terms["countries"][i]["filename"].asString(), "terms page");
    }
}

// Builds each path from a folder plus a name found in the data, so renaming a picture in either
// place alone makes the test fail.
TEST_F(Fixture, EveryNamedPictureExists) {
    for (int64_t gi = 1; gi <= catalog["games"].length(); ++gi) {
        const Value g = catalog["games"][gi];
        const fs::path img = fs::path("games") / g["collection"].asString() / "images";
        const Value tpl = load(kContent / "games" / g["collection"].asString() / "data/template.json");
        // These are dotted paths resolved by path(): "logo.image" means the image entry inside
        // logo.
        for (const char* k : {"background.image", "backgroundgame.image", "logo.image", "logolobby.image",
                              "logostart.image", "play_button.image", "play_button.overimage"})
            expectFile(img / tpl.path(k).asString(), k);
        expectFile(img / tpl["cover"].asString(), "cover");
        // The template stores only the stem of the badge pictures. A stem of "badge" would stand
        // for badge1.png to badge6.png.
        for (int b = 1; b <= 6; ++b) expectFile(img / (tpl["badges"]["image"].asString() + std::to_string(b) + ".png"), "badge");
        // Every button needs a resting and a pressed picture, so "home" stands for home_button.png
        // and home_press.png; the 14 names make 28 files per game.
        for (const char* name : {"home", "play2", "last", "rank", "sound", "battle", "note", "info", "video",
                                 "backtime", "kill1", "pausetime", "left", "standby"})
            for (const char* look : {"_button.png", "_press.png"}) expectFile(img / (std::string(name) + look), "game button");
        for (const char* f : {"blue_circle.png", "red_circle.png", "loading.png", "roundbase.png", "test_button.png",
                              "circle_dark.png", "circle_blue.png", "info/icon.png"})
            expectFile(img / f, "game picture");
        const Value game = load(kContent / "games" / g["collection"].asString() / "data/game.json");
        // In this table the key is the language code and the value is the flag's file name without
        // its extension.
        for (auto& code : keysOf(game["languages"]))
            expectFile(fs::path("images/flags") / (game["languages"][code].asString() + ".png"), "language flag");
        expectFile(fs::path("games/images/icons") / g["icon"].asString(), "game icon");
        // The same icon is needed twice, in the content tree and in the image host's tree. The
        // latter lies outside kContent, so expectFile cannot be used for it.
        EXPECT_TRUE(fs::exists(kOut / "images/images/games" / g["icon"].asString())) << "image host icon";
    }
    for (int64_t i = 1; i <= catalog["groups"].length(); ++i)
        EXPECT_TRUE(fs::exists(kOut / "images/images/games/groups" / catalog["groups"][i]["image"].asString()));
    for (int64_t i = 1; i <= catalog["menu"].length(); ++i)
        expectFile(fs::path("images/buttons/menu") / catalog["menu"][i]["icon"].asString(), "menu icon");
    for (int64_t i = 1; i <= catalog["battles"].length(); ++i) {
        const Value b = catalog["battles"][i];
        // Each pair joins a folder to the catalog key that names the file in it. The first is
        // spelled out as std::pair because the element type of the list is deduced from it.
        for (auto [folder, key] : {std::pair{"info", "battleInfoImage"}, {"icons", "battleIcon"}, {"list", "battleListImage"}})
            EXPECT_TRUE(fs::exists(kOut / "images/images/games/battle" / folder / b[key].asString())) << key;
    }
    // The numbers 1 to 9 are the types. Each language needs one page per type and one for every
    // ordered combination, a type with itself included: 9 times 9, or 81 relation pages.
    for (int n = 1; n <= 9; ++n) {
        expectFile("images/avatars/" + std::to_string(n) + ".png", "avatar");
        for (auto& lang : languages) {
            expectFile(fs::path("html") / lang / "types" / ("type" + std::to_string(n) + ".html"), "type page");
            for (int m = 1; m <= 9; ++m)
                expectFile(fs::path("html") / lang / ("relationstype" + std::to_string(n)) / (std::to_string(m) + ".html"), "relation page");
        }
    }
    const Value theme = load(kContent / "themes/default/template/app.json");
    for (const char* k : {"background.image", "backgroundstart.image", "logo.image", "applogo.image"})
        expectFile(fs::path("themes/default") / theme.path(k).asString(), k);
    // Unlike the four pictures above, this one is named relative to the content root, not to the
    // theme folder.
    expectFile(theme.path("qarnlogo.image").asString(), "qarnlogo (documents folder)");
    for (const char* f : {"images/circlemask.png", "images/circlemask.jpg", "images/covermask.jpg", "images/flags/eu.png",
                          "images/flags/globe.png", "images/buttons/left_button.png", "images/buttons/bad_press.png",
                          "games/images/noicon.png", "games/images/noimage.jpg", "themes/default/app_button.png",
                          "games/audio/sound1.caf", "games/audio/sound2.caf"})
        expectFile(f, "shared picture or sound");
    // These come from the source tree's assets folder and are not part of the staged content.
    for (const char* f : {"image/setup.png", "image/circle.png", "image/refresh.png", "libs/brush2.png"})
        EXPECT_TRUE(fs::is_regular_file(kAssets / f)) << "resource folder lacks " << f;
}

// Reads every entry of a zip through libzip (which checks each CRC).
std::map<std::string, std::string> readZip(const fs::path& p) {
    std::map<std::string, std::string> out;
    int err = 0;
    // ZIP_CHECKCONS asks libzip for stricter consistency checks while opening, so an archive whose
    // headers disagree with each other is refused here.
    zip_t* z = zip_open(p.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) {
        // Records the failure without leaving the test; the empty map then also fails the caller's
        // comparison with the expected entries.
        ADD_FAILURE() << p << " does not open as a zip (" << err << ")";
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, i, 0, &st);
        // Sized by the entry's uncompressed length, so a single read has to deliver the whole
        // entry; a short read counts as a failure.
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(z, i, 0);
        EXPECT_TRUE(f && zip_fread(f, data.data(), st.size) == static_cast<zip_int64_t>(st.size)) << st.name;
        if (f) zip_fclose(f);
        out[st.name] = data;
    }
    zip_close(z);
    return out;
}

// Checks both directions. Each manifest object leads to its zip, whose entries must match the
// manifest's list and the staged files byte for byte; then the staged tree is walked to find files
// that no zip contains.
TEST_F(Fixture, PackedZipsCarryTheStagedTree) {
    const Value m = load(kOut / "manifest.json");
    const std::string edition = catalog["edition"].asString();
    // Gathers the names across all the zips. It exposes a file packed twice, and the walk further
    // down uses it to find files that were never packed.
    std::set<std::string> packed;
    ASSERT_GE(m["objects"].length(), 4);
    for (int64_t i = 1; i <= m["objects"].length(); ++i) {
        const Value o = m["objects"][i];
        const std::string key = o["key"].asString();
        SCOPED_TRACE(key);
        EXPECT_EQ(o["bucket"].asString(), catalog["buckets"]["app"].asString());
        // The installer keeps the key without "<edition>/" as a documents-folder name.
        ASSERT_EQ(key.rfind(edition + "/", 0), 0u);
        // Depends on the prefix assertion above; the + 1 skips the slash. With the edition "demo",
        // the key "demo/base.zip" gives "base.zip".
        const std::string local = key.substr(edition.size() + 1);
        // The remaining name must be a plain file name, with no folder part and no step upwards.
        EXPECT_TRUE(local.find('/') == std::string::npos && local.find("..") == std::string::npos);
        EXPECT_EQ(fs::path(local).extension(), ".zip");

        const fs::path file = kOut / o["file"].asString();
        // The local path must mirror the bucket layout, bucket name first and then the full key.
        EXPECT_EQ(file, kOut / "bucket" / o["bucket"].asString() / key);
        const std::string bytes = readFile(file);
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), o["size"].asInt());
        EXPECT_EQ(md5Hex(bytes), o["md5"].asString());

        const auto entries = readZip(file);
        std::set<std::string> listed;
        for (int64_t e = 1; e <= o["entries"].length(); ++e) listed.insert(o["entries"][e].asString());
        std::set<std::string> names;
        for (auto& [name, data] : entries) {
            names.insert(name);
            EXPECT_TRUE(name.find("..") == std::string::npos && name[0] != '/') << name;
            EXPECT_EQ(data, readFile(kContent / name)) << name << " differs from the staged file";
            EXPECT_TRUE(packed.insert(name).second) << name << " is in two packages";
        }
        // Both sides are sets, so the order of entries in the zip and in the manifest does not
        // matter.
        EXPECT_EQ(names, listed);
    }
    for (auto& e : fs::recursive_directory_iterator(kContent))
        if (e.is_regular_file()) {
            // generic_string gives forward slashes, the separator used in the zip entry names.
            EXPECT_TRUE(packed.count(fs::relative(e.path(), kContent).generic_string()))
                << fs::relative(e.path(), kContent) << " is in no package";
        }

    // The shipped zips lie in a folder of their own and are listed by name, so their digests are
    // checked separately.
    ASSERT_GE(m["shipped"].length(), 1);
    for (int64_t i = 1; i <= m["shipped"].length(); ++i) {
        const std::string name = m["shipped"][i]["name"].asString();
        EXPECT_EQ(md5Hex(readFile(kOut / "zips" / name)), m["shipped"][i]["md5"].asString()) << name;
        EXPECT_FALSE(readZip(kOut / "zips" / name).empty());
    }
    // Only the folder is required; nothing is said about its contents.
    EXPECT_TRUE(fs::is_directory(kOut / "bucket" / catalog["buckets"]["avatars"].asString()));
}

// Runs the packer a second time into another folder and compares digests. Anything that varies
// between runs, such as a timestamp or the order in which files are visited, would change the
// bytes and show up here.
TEST_F(Fixture, PackingAgainGivesTheSameBytes) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path again = fs::temp_directory_path() / ("kex-edition-" + std::to_string(::getpid()));
    // The quotes allow for blanks in the paths. Only standard output is dropped, so the script's
    // error messages still reach the test log.
    const std::string cmd = "python3 '" + (fs::path(KEX_SOURCE_DIR) / "localcloud/edition/pack.py").string() + "' '" +
                            again.string() + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Objects are compared by position, so both runs must also list them in the same order.
    const Value a = load(kOut / "manifest.json"), b = load(again / "manifest.json");
    for (int64_t i = 1; i <= a["objects"].length(); ++i)
        EXPECT_EQ(a["objects"][i]["md5"].asString(), b["objects"][i]["md5"].asString()) << a["objects"][i]["key"].asString();
    fs::remove_all(again);
}

}  // namespace
