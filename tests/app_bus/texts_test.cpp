// Multi-language texts, tagged texts and the splitting helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/globals.h"
#include "app/strings.h"

using eng::Value;
namespace fs = std::filesystem;

namespace {

// text is a Value and not a string, so that nil, a number and a table can stand in the same list
// as real texts.
struct LangCase {
    Value text;
    const char* lang;  // null: the default
    const char* want;
};

TEST(LanguageText, Table) {
    const LangCase cases[] = {
        {"br||Olá||en||Hello", "en", "Hello"},
        {"br||Olá||en||Hello", "es", "Olá"},   // no such language: the first text
        {"en||Hello||br||", "br", "Hello"},    // an empty match: the first text
        {"Hello", "br", "Hello"},              // no "||": whole
        {"es||Hola||en||Hi", nullptr, "Hi"},   // "en" by default
        {"en||Hi||es", "es", "Hi"},            // a code at the end with nothing after it
        {"es||Hola||en||Hi", "Hola", "Hola"},  // only codes are compared, not texts
        {"", "en", ""},
        {Value(), "en", ""},
        {Value(12), "en", "12"},
        {Value::table(), "en", ""},
    };
    for (const LangCase& c : cases) {
        // A null lang is replaced by a label first, because joining a null char pointer to a
        // std::string is undefined behaviour.
        SCOPED_TRACE(c.text.asString("<non-text>") + " / " + (c.lang ? c.lang : "(default)"));
        // A null lang selects the one-argument call, so the row checks the function's own default
        // and not how it treats a null code.
        std::string got = c.lang ? kex::FX::languageText(c.text, c.lang) : kex::FX::languageText(c.text);
        EXPECT_EQ(got, c.want);
    }
}

TEST(ReplaceTags, Table) {
    // The title row depends on this global: "en||Battle||br||Batalha" reads "Batalha" under "br".
    kex::language() = "br";
    // first_name has a value on purpose: if names with an underscore began to match, "never" would
    // show up in the result. The value of nested is itself a tag, which shows that replaced text
    // is not scanned a second time.
    Value record = Value::table({
        {"name", "Ana"},
        {"title", "en||Battle||br||Batalha"},
        {"points", 40},
        {"first_name", "never"},
        {"a1", "one"},
        {"nested", "{{name}}"},
    });
    const std::pair<const char*, const char*> cases[] = {
        {"{{name}} vs {{name}}", "Ana vs Ana"},             // every occurrence
        {"<h1>{{title}}</h1>", "<h1>Batalha</h1>"},         // in the current language
        {"{{points}} pts", "40 pts"},
        {"Hi {{first_name}}", "Hi {{first_name}}"},         // an underscore: no tag
        {"{{ name}} {{}}", "{{ name}} {{}}"},
        {"{{a1}}{{missing}}.", "one."},                     // a field the record lacks: empty
        {"{{{name}}}", "{Ana}"},
        {"{{nested}}", "{{name}}"},                         // a value's text is not searched again
        {"no tags at all", "no tags at all"},
        {"", ""},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kex::FX::replaceTags(text, record), want);
    }
    // Without a record the whole result is empty. That differs from a record lacking one field,
    // where the tag vanishes and the text around it stays, as in "one." above.
    EXPECT_EQ(kex::FX::replaceTags("{{name}}", Value()), "");
}

TEST(Explode, Table) {
    using V = std::vector<std::string>;
    // A text with n separators gives n + 1 pieces, so empty pieces are kept: "a,,b," has three
    // commas and yields four pieces, the last one empty. For the same reason an empty text yields
    // one empty piece, not an empty list.
    const std::tuple<const char*, const char*, V> cases[] = {
        {"a,,b,", ",", V{"a", "", "b", ""}},
        {"abc", ",", V{"abc"}},
        {"", ",", V{""}},
        {"en||Hi||br||Oi", "||", V{"en", "Hi", "br", "Oi"}},
        {"a|b||c", "||", V{"a|b", "c"}},
        {"a,b", "", V{"a,b"}},  // an empty separator splits nothing
    };
    for (const auto& [text, sep, want] : cases) {
        SCOPED_TRACE(std::string(text) + " at " + sep);
        EXPECT_EQ(kex::string_::explode(text, sep), want);
    }
}

TEST(ExplodeToArray, Table) {
    // Pieces are read in pairs, code then text, so four pieces make two entries.
    Value m = kex::string_::explodeToArray("en|Hi|br|Oi");
    EXPECT_EQ(m["en"].asString(), "Hi");
    EXPECT_EQ(m["br"].asString(), "Oi");
    EXPECT_EQ(m.tableOrNull()->size(), 2u);

    // "Hello" has five bytes, so it is taken as the text for the default language, and "x" is
    // dropped: one entry remains.
    m = kex::string_::explodeToArray("Hello|x");  // first piece not a two-byte code
    EXPECT_EQ(m["en"].asString(), "Hello");
    EXPECT_EQ(m.tableOrNull()->size(), 1u);

    // The third argument names the key that a text without a code is filed under, here "br" in
    // place of "en".
    m = kex::string_::explodeToArray("Hello", "|", "br");
    EXPECT_EQ(m["br"].asString(), "Hello");

    m = kex::string_::explodeToArray("es,Hola,en", ",");  // a code left without text
    EXPECT_EQ(m["es"].asString(), "Hola");
    EXPECT_TRUE(m["en"].isNil());
}

// Builds a small tree of installed question files in the temporary folder, so that the language
// filter meets real files and folders.
class LanguagesToArray : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of one another's
        // folders.
        docs = fs::temp_directory_path() / ("kex_langs_" + std::to_string(::getpid()));
        fs::remove_all(docs);
        touch("games/quiz1/data/es/questions.json");
        touch("games/quiz1/data/en/questions.json");
        touch("games/data/es/questions.json");  // reachable only by leaving the collection
    }
    void TearDown() override {
        fs::remove_all(docs);
        // One test stores a lambda that captures this fixture. It has to go before the fixture is
        // destroyed, or a later call would use a dangling pointer.
        kex::services().documentsDir = nullptr;
    }
    void touch(const std::string& rel) {
        // An ofstream does not create missing folders, so the parent path must exist before the
        // file is opened.
        fs::create_directories((docs / rel).parent_path());
        std::ofstream(docs / rel) << "[]";
    }
    // The result is written into the table passed in, and the root folder is given directly, so
    // these cases do not need the documentsDir service.
    Value run(const char* list, const char* collection) {
        Value d = Value::table({{"collection", collection}});
        kex::string_::languagesToArray(list, ",", d, docs.string());
        return d;
    }
    static std::vector<std::string> flags(const Value& d) {
        std::vector<std::string> out;
        // Value arrays count from 1, so the last index is the length itself.
        for (int64_t i = 1; i <= d["flags"].length(); ++i) out.push_back(d["flags"][i].asString());
        return out;
    }
    fs::path docs;
};

TEST_F(LanguagesToArray, KeepsOnlyInstalledLanguagesAndTheFirstAsDefault) {
    Value d = run("br,es", "quiz1");
    // "br" has no folder in quiz1 and is still the default: the default is the first code of the
    // list, whether or not it is installed.
    EXPECT_EQ(d["default"].asString(), "br");
    EXPECT_EQ(flags(d), (std::vector<std::string>{"es"}));
    EXPECT_EQ(d["languages"].tableOrNull()->size(), 1u);
    EXPECT_EQ(d["languages"]["es"].asString(), "es");

    d = run("en,es", "quiz1");
    EXPECT_EQ(d["default"].asString(), "en");
    EXPECT_EQ(flags(d), (std::vector<std::string>{"en", "es"}));
}

TEST_F(LanguagesToArray, NamesLeadingOutOfTheFolderCountAsMissing) {
    EXPECT_TRUE(flags(run("es", "..")).empty());
    EXPECT_TRUE(flags(run("../es", "quiz1")).empty());
    // Joined as it stands, an empty collection would lead to games/data/es, where SetUp has put a
    // file, so the name itself must be refused.
    EXPECT_TRUE(flags(run("es", "")).empty());
    EXPECT_TRUE(flags(run(",es", "quiz1")).size() == 1);  // the empty code is not a folder
}

TEST_F(LanguagesToArray, ByIndexIntoTheGameList) {
    // This overload gets no folder argument, so the root has to come from the service.
    kex::services().documentsDir = [this] { return docs.string(); };
    kex::DT() = Value::table();
    kex::DT().set("games", Value::array({Value::table({{"collection", "quiz1"}})}));
    kex::string_::languagesToArray("br,es", ",", 1);
    EXPECT_EQ(kex::DT()["games"][1]["default"].asString(), "br");
    EXPECT_EQ(flags(kex::DT()["games"][1]), (std::vector<std::string>{"es"}));
    kex::string_::languagesToArray("br,es", ",", 5);  // no such game: nothing happens
    // Index 5 lies past the one-game list, and the read must still give nil: no entry may be
    // created for it.
    EXPECT_TRUE(kex::DT()["games"][5].isNil());
}

}  // namespace
