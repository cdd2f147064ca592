// Golden: the 73 named colours the templates name by key, and the sound file names.
#include <gtest/gtest.h>

#include <map>

#include "core/sounds.h"
#include "tests/app_util/util_support.h"
#include "tests/golden/golden_support.h"
#include "utils/rgb.h"

using golden::fixture;

namespace {

// Holds the colour table and the sound fields to their fixtures in both directions, so an extra
// name fails as surely as a missing one. The colour test counts the names and then compares every
// channel. The sound test puts one file at a time into an empty documents folder, loads everything
// and expects only the matching field to be filled, which ties each field to one path.
TEST(GoldenColours, TheSeventyThreeNamesAndTheirValues) {
    const golden::json f = fixture("colours.json");
    ASSERT_EQ(f.size(), 73u);
    kex::ColourModule colours;
    int64_t names = 0;
    for (const auto& [k, v] : *colours.rgb.tableOrNull()) {
        (void)v;
        ++names;
    }
    EXPECT_EQ(names, 73) << "no name more, none less";
    for (const auto& entry : f) {
        const std::string name = entry[0].get<std::string>();
        const golden::json& want = entry[1];
        eng::Value got = colours.rgb[name];
        ASSERT_TRUE(got.isTable()) << name << " is missing";
        // Equal lengths are asserted first, so the loop below covers every channel on both sides.
        // The fixture counts from 0 to 255 and the module from 0 to 1: 51 there must be 0.2 here.
        ASSERT_EQ(got.length(), static_cast<int64_t>(want.size())) << name;
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(got[static_cast<int64_t>(i + 1)].asNumber(), want[i].get<double>() / 255.0, 1e-9) << name << " [" << i << "]";
    }
}

// Pairs a field's name with a pointer to that member, so the fixture's text names can be matched
// against real fields in a loop.
struct SoundField {
    const char* name;
    kex::Sounds::Sound kex::Sounds::*field;
};
// The fields by their names (the names are the module's own, as the templates know them).
const SoundField kFields[] = {
    {"menu_button", &kex::Sounds::menu_button},   {"back_button", &kex::Sounds::back_button},
    {"popup", &kex::Sounds::popup},               {"clockSound2", &kex::Sounds::clockSound2},
    {"clockSound1", &kex::Sounds::clockSound1},   {"rightSound", &kex::Sounds::rightSound},
    {"wrongSound", &kex::Sounds::wrongSound},     {"cardsSound", &kex::Sounds::cardsSound},
    {"cardsOutSound", &kex::Sounds::cardsOutSound}, {"letterSound", &kex::Sounds::letterSound},
    {"inviteSound", &kex::Sounds::inviteSound},   {"sunriseSound", &kex::Sounds::sunriseSound},
    {"winner", &kex::Sounds::winner},             {"loser", &kex::Sounds::loser},
    {"powerups", &kex::Sounds::powerups},         {"start", &kex::Sounds::start},
};

class GoldenSounds : public utiltest::UtilTest {
protected:
    // Fills the placeholders in a fixture folder: "a/<collection>/" becomes "a/capitals/", and a
    // folder without placeholders stays as it is. The collection must be the one loadAlone()
    // passes to initGame().
    std::string folderOf(const golden::json& f, const std::string& kind) {
        std::string folder = f[kind].get<std::string>();
        auto put = [&](const std::string& from, const std::string& to) {
            if (auto at = folder.find(from); at != std::string::npos) folder.replace(at, from.size(), to);
        };
        put("<appTheme>", "default");
        put("<collection>", "capitals");
        return folder;
    }
    // Loads with only the one file present: exactly its field gets a sound.
    void loadAlone(const golden::json& f, const golden::json& row, bool game) {
        const std::string field = row[0].get<std::string>();
        const std::string path = folderOf(f, row[1].get<std::string>()) + row[2].get<std::string>();
        // Clears the file left by the row before, which would otherwise load a second field.
        std::filesystem::remove_all(eng::fs::documentsDir());
        eng::fs::makeFolders(eng::fs::documentsDir());
        // Any content will do, since a field counts as loaded here without playable audio.
        utiltest::writeText(path, "x");
        // Starts from empty fields, so a sound loaded for an earlier row cannot pass for one
        // loaded now.
        kex::AX() = kex::Sounds{};
        // Runs for the game rows too, so the check covers both loading steps together.
        kex::AX().init();
        if (game) kex::AX().initGame("capitals");
        for (const SoundField& s : kFields) {
            const bool loaded = static_cast<bool>(kex::AX().*s.field);
            EXPECT_EQ(loaded, field == s.name) << "with only " << path << " present, " << s.name
                                               << (loaded ? " loaded" : " did not load");
        }
    }
};

TEST_F(GoldenSounds, EachSoundLoadsFromItsOwnFileName) {
    const golden::json f = fixture("sounds.json");
    // Together the two lists must be as long as kFields, so a sound added on one side only is
    // noticed.
    ASSERT_EQ(f["init"].size() + f["initGame"].size(), std::size(kFields));
    for (const auto& row : f["init"]) loadAlone(f, row, false);
    for (const auto& row : f["initGame"]) loadAlone(f, row, true);
}

}  // namespace
