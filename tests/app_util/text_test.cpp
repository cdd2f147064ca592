// The text cleaning of typed names and addresses, and capitalisation.
#include <gtest/gtest.h>

#include "core/emake.h"

namespace {

struct Row {
    const char* in;
    const char* out;
};

TEST(TrimName, Table) {
    const Row rows[] = {
        {"Ana..Maria", "Ana.Maria"},
        {"Jean--Luc", "Jean-Luc"},
        {"Mary-Ann Smith-Jones", "Mary-Ann Smith-Jones"},  // the space clears the dash switch
        {"a.b.c", "a.bc"},                                 // letters do not clear the dot switch
        {"O'Brien Jr.", "O'Brien Jr."},
        {"a...b", "a..b"},       // the switch turns off again on a dropped dot
        {"a.!.b", "a.b"},        // "!" is dropped and leaves the switches as they are
        {"\"Zoë\"  Ünal", "Zoë  Ünal"},  // quotes go, letters beyond ASCII and every space stay
        {"ann@@x", "ann@x"},
        {"a+b$c", "abc"},        // signs count as punctuation
        {"a.-.b", "a.-.b"},      // each special sign clears the other switch
        {"", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(kex::emake::trimName(r.in), r.out) << "input: " << r.in;
}

TEST(TrimOneEmail, Table) {
    const Row rows[] = {
        {" John.Doe@@Example.COM, ", "john.doe@example.com"},
        {"a+b@x.com", "ab@x.com"},  // a plus sign in the name part disappears, as the rule says
        {"first_last-1@x.org", "first_last-1@x.org"},
        {"\"Bob\" <bob@x.com>", "bobbob@x.com"},
        {"ÉLODIE@X.FR", "élodie@x.fr"},
        {"a;b!c#d@x.com", "abcd@x.com"},
    };
    for (const Row& r : rows) EXPECT_EQ(kex::emake::trimOneEmail(r.in), r.out) << "input: " << r.in;
}

TEST(TrimEmail, KeepsCommasForLists) {
    EXPECT_EQ(kex::emake::trimEmail("<A@x.com>,, b+1@y.com"), "a@x.com,b1@y.com");
}

TEST(CheckEmail, Table) {
    struct B {
        const char* in;
        bool ok;
    };
    const B rows[] = {
        {"x@y", false},
        {"text a@b.co more", true},  // nothing is anchored
        {"a_b@x.com", true},          // passes on the part after the underscore
        {"@x.com", false},
        {"a@b.c", false},
        {"a@.co", false},
        {"a@b.c1", true},
        {"john.doe@example.com", true},
        {"a@b@c.com", true},
        {"", false},
        {"no at sign.com", false},
    };
    for (const B& r : rows) EXPECT_EQ(kex::emake::checkEmail(r.in), r.ok) << "input: " << r.in;
}

TEST(Caps, TableWithAndWithoutTidy) {
    struct C {
        const char* in;
        bool tidy;
        const char* out;
    };
    const C rows[] = {
        {"   jean-luc   o'neil  ", true, "Jean-Luc O'Neil"},
        {"   jean-luc   o'neil  ", false, "   Jean-Luc   O'Neil  "},
        {"2nd place", true, "2nd Place"},
        {"mcDONALD", true, "McDONALD"},
        {"   ", true, ""},
        {"a,,b", true, "A,B"},
        {"a,,b", false, "A,,B"},
        {"élodie ávila", false, "Élodie Ávila"},
        {"a       b", true, "A B"},  // seven spaces: 3 -> 1 leaves three, the pair passes finish it
    };
    for (const C& r : rows) EXPECT_EQ(kex::emake::caps(r.in, r.tidy), r.out) << "input: '" << r.in << "' tidy " << r.tidy;
}

TEST(Levels, ThresholdsGrowByTheFactor) {
    using kex::emake::getLevel;
    using kex::emake::getScoreLevel;
    EXPECT_EQ(getLevel(50, 100, 1.5), 1);
    EXPECT_EQ(getLevel(100, 100, 1.5), 1);
    EXPECT_EQ(getLevel(101, 100, 1.5), 2);  // 100 -> 150
    EXPECT_EQ(getLevel(226, 100, 1.5), 4);  // 150 -> 225 -> 338
    EXPECT_EQ(getScoreLevel(3, 100, 1.5), 225);
    EXPECT_EQ(getLevel(1e9, 1, 1.0), 1);  // a factor that cannot climb ends at once
}

TEST(Explode, PlainDelimiter) {
    auto parts = kex::emake::explode({}, ".", "a.b..c");
    ASSERT_TRUE(parts);
    EXPECT_EQ(*parts, (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_FALSE(kex::emake::explode({}, "", "abc"));
}

}  // namespace
