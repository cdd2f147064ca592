/*
 * Checks the script value type and its JSON reader and writer through cases that each build their
 * own values and share no state. The Value cases fix how tables are shared, how nil differs from
 * empty, when text equals a number, and how length() follows the unbroken run of keys from 1. The
 * Json cases turn text into those same Values and back, and expect bad input to come back as an
 * error string, or as nil from parseOrNil.
 */
#include <gtest/gtest.h>

#include "engine/core/json.h"
#include "engine/core/json_depth.h"
#include "engine/core/checked_int.h"
#include "engine/core/value.h"

using eng::Key;
using eng::Value;

TEST(Value, TablesAreSharedByReference) {
    Value config = Value::table({{"sound", 1}});
    Value player = Value::table();
    player.set("config", config);
    player["config"].set("sound", 0);
    EXPECT_EQ(config["sound"].asNumber(), 0);
    EXPECT_TRUE(player["config"] == config);
    // Equality of tables is identity: the copy holds the same entries and still compares unequal.
    EXPECT_FALSE(config.deepCopy() == config);
}

TEST(Value, AbsentIsNotEmpty) {
    Value t = Value::table({{"empty", Value::table()}, {"text", ""}});
    EXPECT_TRUE(t["missing"].isNil());
    EXPECT_TRUE(t["empty"].isTable());
    EXPECT_TRUE(t["text"].isString());
    EXPECT_TRUE(t["text"].truthy());  // as a script sees it
    // Storing nil erases the key, so has() is false afterwards instead of finding a nil entry.
    t.set("text", Value());
    EXPECT_FALSE(t.tablePtr()->has("text"));
    EXPECT_TRUE(Value(5)["x"].isNil());  // indexing a non-table is nil, not a crash
}

TEST(Value, NumericTextRule) {
    struct Row { Value a, b; bool equal; };
    // Outer spaces aside, the whole text must read as the number: "12a" does not pass for 12, nor
    // "." for 0.
    const Row rows[] = {
        {Value(12), Value("12"), true},      {Value(12), Value(" 12 "), true},
        {Value(-3), Value("-3"), true},      {Value(1.5), Value("1.5"), true},
        {Value(12), Value("12a"), false},    {Value(12), Value(""), false},
        {Value(0), Value("."), false},       {Value(1), Value("1.2.3"), false},
        {Value("12"), Value("12.0"), false}, // two texts compare as texts
        {Value(true), Value("true"), false}, {Value(), Value(), true},
    };
    for (auto& r : rows) EXPECT_EQ(eng::looseEquals(r.a, r.b), r.equal) << r.a.asString() << " vs " << r.b.asString();
    EXPECT_EQ(Value("42").asInt(), 42);
    EXPECT_EQ(Value("x").asInt(7), 7);
    // Out of range is the default, never an undefined cast.
    struct {
        Value v;
        int64_t want;
    } ints[] = {{Value(1e300), 7}, {Value(-1e300), 7}, {Value("10000000000000000000"), 7},
                {Value(9223372036854775808.0), 7}, {Value(-9223372036854775808.0), INT64_MIN},
                {Value(3.9), 3}, {Value(-3.9), -3}, {Value("1e300"), 7}};
    // 9223372036854775808.0 is 2^63, one above INT64_MAX, so it gives the default 7, while -2^63
    // is exactly INT64_MIN and passes. Fractions are cut toward zero, so -3.9 gives -3.
    for (const auto& c : ints) EXPECT_EQ(c.v.asInt(7), c.want) << c.v.asString();
    EXPECT_FALSE(eng::checkedInt(std::nan("")));
    EXPECT_EQ(Value(3.0).asString(), "3");
    EXPECT_EQ(Value(0.1).asString(), "0.1");
}

TEST(Value, SequenceOperations) {
    Value a = Value::array({"a", "b", "c"});
    EXPECT_EQ(a.length(), 3);
    a.tablePtr()->insert(1, "z");
    EXPECT_EQ(a[1].asString(), "z");
    EXPECT_EQ(a[4].asString(), "c");
    // The insert made the sequence z, a, b, c; taking out index 2 closes the gap and leaves z, b,
    // c, with index 4 unset.
    EXPECT_EQ(a.tablePtr()->removeAt(2).asString(), "a");
    EXPECT_EQ(a.length(), 3);
    a.set(Key(5), "gap");
    EXPECT_EQ(a.length(), 3);  // the border stops at the first hole
}

TEST(Value, BorderFollowsEveryChange) {
    // Each step: the key set (0 removes), then the border expected afterwards.
    struct Step { int64_t key; bool remove; int64_t border; };
    const Step steps[] = {
        {2, false, 0}, {3, false, 0}, {1, false, 3},  // filling 1 joins the run 2..3
        {5, false, 3}, {4, false, 5},                 // and 4 joins 5
        {3, true, 2},  {3, false, 5},                 // a hole cuts it, filling it restores it
        {5, true, 4},  {0, false, 4}, {-1, false, 4}, // keys below 1 are not the sequence
        {1, true, 0},
    };
    // One table runs through all the steps, so their order matters: the last one removes 1 and the
    // border drops to 0 although 2 to 4 are still set.
    Value t = Value::table();
    for (const Step& s : steps) {
        t.set(eng::Key(s.key), s.remove ? Value() : Value("x"));
        EXPECT_EQ(t.length(), s.border) << "after key " << s.key << (s.remove ? " removed" : " set");
    }
    Value a = Value::array();
    for (int i = 0; i < 100000; ++i) a.push(i);  // linear: the border is kept, not searched
    EXPECT_EQ(a.length(), 100000);
    a.tablePtr()->insert(1, Value());             // inserting nothing leaves a hole at the front
    EXPECT_EQ(a.length(), 0);
    a.tablePtr()->clear();
    EXPECT_EQ(a.length(), 0);
}

TEST(Json, RoundTripAndShapes) {
    auto r = eng::json::parse(R"({"n":1,"f":1.25,"s":"x","a":[1,2],"e":[],"o":{},"b":false,"z":null})");
    ASSERT_TRUE(r.ok()) << r.error;
    Value v = r.value;
    EXPECT_EQ(v["a"].length(), 2);
    EXPECT_TRUE(v["z"].isNil());
    // Keys come out sorted, not in input order. "z" is gone because null became nil, while the
    // empty array and empty object keep their own shapes.
    EXPECT_EQ(eng::json::stringify(v), R"({"a":[1,2],"b":false,"e":[],"f":1.25,"n":1,"o":{},"s":"x"})");
    Value mixed = Value::table();
    mixed.set(Key(1), "one");
    mixed.set("k", "v");
    // With a text key present the table cannot be written as an array, so index 1 becomes the key
    // "1".
    EXPECT_EQ(eng::json::stringify(mixed), R"({"1":"one","k":"v"})");
}

TEST(Json, BadInputGivesAnError) {
    for (const char* bad : {"", "{", "[1,", "{\"a\":}", "nul", "\xff\xfe"}) {
        auto r = eng::json::parse(bad);
        EXPECT_FALSE(r.ok()) << bad;
        EXPECT_TRUE(eng::json::parseOrNil(bad).isNil());
    }
    std::string deep(100000, '[');
    EXPECT_FALSE(eng::json::parse(deep).ok());
    // The bound is told as such, and brackets inside texts do not count.
    const int k = eng::json::kMaxDepth;
    auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(eng::json::parse(nested(k)).ok());
    auto over = eng::json::parse(nested(k + 1) + std::string(100000, ' '));
    EXPECT_NE(over.error.find("deeper than"), std::string::npos) << over.error;
    EXPECT_TRUE(eng::json::depthWithin("[\"" + std::string(1000, '[') + "\"]"));
    // The escaped quote does not end the text; a scan that took it for the end would count the
    // 1000 braces as nesting.
    EXPECT_TRUE(eng::json::depthWithin("[\"\\\"" + std::string(1000, '{') + "\"]"));
}

TEST(Json, AnErrorSaysWhereItStoppedButNeverQuotesTheText) {
    // The marked word sits where parsing fails: in an unclosed text, as a bare word, before a
    // missing comma and before a missing colon.
    for (const char* bad : {"{\"apiKey\": \"s3cr3t-token", "{\"k\": s3cr3t-token}", "[\"s3cr3t-token\" \"x\"]",
                            "{\"s3cr3t-token\" 1}"}) {
        auto r = eng::json::parse(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error.find("s3cr3t"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("column"), std::string::npos) << r.error;
    }
}
