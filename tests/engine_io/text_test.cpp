/*
 * Checks the UTF-8 helpers with tables of byte strings: case mapping, cutting at a byte limit,
 * validity, character classes and the round trip through code points. Non-ASCII input is spelled
 * as escapes, so the expected bytes do not depend on the encoding of the source.
 */
#include <gtest/gtest.h>

#include "engine/io/text.h"

using namespace eng::text;

TEST(Text, CaseMapping) {
    struct Row { const char* in; const char* lower; const char* upper; };
    // Some literals are split in two because a hex escape takes in each hex digit that follows: in
    // "\x87A" the A would join the escape. Upper-casing can also change the number of characters,
    // as the sharp s becomes SS.
    const Row rows[] = {
        {"ABC xyz 123", "abc xyz 123", "ABC XYZ 123"},
        {"\xc3\x81rvore \xc3\x87" "A\xc3\x87\xc3\x83O", "\xc3\xa1rvore \xc3\xa7" "a\xc3\xa7\xc3\xa3o",
         "\xc3\x81RVORE \xc3\x87" "A\xc3\x87\xc3\x83O"},
        {"\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1", "\xce\xb1\xce\xb8\xce\xae\xce\xbd\xce\xb1",
         "\xce\x91\xce\x98\xce\x89\xce\x9d\xce\x91"},  // Greek
        {"stra\xc3\x9f" "e", "stra\xc3\x9f" "e", "STRASSE"},
        {"", "", ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(toLower(r.in), r.lower) << r.in;
        EXPECT_EQ(toUpper(r.in), r.upper) << r.in;
    }
    EXPECT_EQ(toLower("a\xff" "B"), "a\xef\xbf\xbd" "b");  // invalid bytes become U+FFFD
}

TEST(Text, CutNeverSplitsACharacter) {
    const std::string s = "a\xc3\xa1\xe2\x82\xac\xf0\x9f\x98\x80z";  // a á € 😀 z: 1+2+3+4+1 bytes
    struct Row { size_t max; const char* out; };
    const Row rows[] = {
        {0, ""}, {1, "a"}, {2, "a"}, {3, "a\xc3\xa1"}, {4, "a\xc3\xa1"}, {5, "a\xc3\xa1"},
        {6, "a\xc3\xa1\xe2\x82\xac"}, {9, "a\xc3\xa1\xe2\x82\xac"}, {10, "a\xc3\xa1\xe2\x82\xac\xf0\x9f\x98\x80"},
        {11, s.c_str()}, {100, s.c_str()},
    };
    for (const auto& r : rows) {
        // A limit of 5 gives 3 bytes: the euro sign would need bytes 4 to 6, so the cut falls back
        // to the end of the character before it.
        auto cut = cutBytes(s, r.max);
        EXPECT_EQ(cut, r.out) << r.max;
        EXPECT_TRUE(isValidUtf8(cut));
    }
    // Code points are counted, not bytes: the 11 bytes of s give 5.
    EXPECT_EQ(length(s), 5u);
}

TEST(Text, Validity) {
    struct Row { std::string s; bool ok; };
    // U+FFFD is valid input in itself, although toLower also puts it in place of bad bytes.
    const Row rows[] = {
        {"plain", true}, {"\xc3\xa1", true}, {"\xef\xbf\xbd", true}, {"\xf0\x9f\x98\x80", true}, {"", true},
        {"\xc3", false},              // truncated
        {"\xc0\xaf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},              // stray continuation
        {"a\xe2\x82", false},
    };
    for (const auto& r : rows) EXPECT_EQ(isValidUtf8(r.s), r.ok) << r.s;
}

TEST(Text, CharacterClasses) {
    EXPECT_TRUE(allOf("\xc3\xa1rvore", CharClass::Letter));
    EXPECT_FALSE(allOf("a1", CharClass::Letter));
    EXPECT_TRUE(allOf("a1\xc3\x87", CharClass::Alnum));
    EXPECT_TRUE(allOf("2024", CharClass::Digit));
    EXPECT_TRUE(allOf(" \t\n", CharClass::Space));
    EXPECT_TRUE(allOf(".,!?", CharClass::Punct));
    EXPECT_TRUE(allOf("\xc3\x81" "B", CharClass::Upper));
    EXPECT_TRUE(allOf("\xc3\xa1" "b", CharClass::Lower));
    // An empty string holds no character that fails, yet the answer is false and not vacuously
    // true.
    EXPECT_FALSE(allOf("", CharClass::Letter));
    EXPECT_EQ(fromCodePoints(codePoints("a\xc3\xa1\xf0\x9f\x98\x80")), "a\xc3\xa1\xf0\x9f\x98\x80");
}
