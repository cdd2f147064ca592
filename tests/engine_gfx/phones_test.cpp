// Several apps in one test: each phone its own runtime and stage, on one virtual clock.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/gfx/font_files.h"
#include "engine/gfx/testing/harness.h"
#include "engine/io/files.h"

using namespace eng;
using eng::testing::Harness;
using eng::testing::Phones;

namespace {
// A button on a phone's stage that logs which runtime and stage its tap ran under.
void addButton(Harness& phone, const std::string& label, std::vector<std::string>& log) {
    // While the scope lives, this phone's runtime and stage are the current ones, so the objects
    // below are built under the right app. It ends with the function, leaving the taps to run
    // without it.
    auto scope = phone.scope();
    auto b = newRect(phone.stage().scenesLayer().get(), 240, 160, 100, 40);
    b->name = "button";
    newText(phone.stage().scenesLayer().get(), label, 240, 100);
    Runtime* rt = &phone.runtime();
    Stage* st = &phone.stage();
    // The label is copied, but the log is held by reference and must outlive the taps. The two
    // addresses are compared at the moment of the tap, which shows the app it ran under and not
    // the one it was built under.
    b->addTapListener([&log, label, rt, st](const TapEvent&) {
        bool own = &Runtime::current() == rt && &Stage::current() == st;
        log.push_back(label + (own ? " in its own app" : " in the other app"));
        return true;
    });
}
}  // namespace

TEST(Phones, TapsFindsAndPixelsReachThePhoneAsked) {
    Phones phones(2);
    std::vector<std::string> log;
    addButton(phones[0], "Ana", log);
    addButton(phones[1], "Bruno", log);
    {
        // The block ends this scope before the taps, so each phone has to make itself current when
        // it is asked for something.
        auto scope = phones[0].scope();
        newRect(phones[0].stage().scenesLayer().get(), 20, 20, 20, 20)->setFillColor(1, 0, 0);
    }
    // The phones are tapped in the reverse of the order they were made, so the log shows that each
    // call picks its phone.
    EXPECT_TRUE(phones[1].tapName("button"));
    EXPECT_TRUE(phones[0].tapName("button"));
    EXPECT_EQ(log, (std::vector<std::string>{"Bruno in its own app", "Ana in its own app"}));
    EXPECT_TRUE(phones[0].findText("Ana"));
    EXPECT_FALSE(phones[0].findText("Bruno"));
    EXPECT_EQ(phones[1].texts(), std::vector<std::string>{"Bruno"});
    EXPECT_EQ(phones[0].pixel(20, 20).r, 255);
    EXPECT_EQ(phones[1].pixel(20, 20).r, 0);
}

TEST(Phones, AdvanceTogetherRunsEveryPhoneAFrameAtATime) {
    Phones phones(3, false);
    std::vector<int> order;
    double widest = 0;
    for (int i = 0; i < 3; ++i)
        phones[i].runtime().addFrameListener([&, i](double) {
            order.push_back(i);
            // Measured inside every callback, in the middle of a round, when some phones have
            // stepped and others have not.
            for (int j = 0; j < 3; ++j)
                widest = std::max(widest, std::fabs(phones[i].runtime().now() - phones[j].runtime().now()));
        });
    phones.advance(100);
    // 100 ms holds six frames, and three phones make 18 calls, in the order 0, 1, 2, 0, 1, 2 and
    // so on.
    ASSERT_EQ(order.size(), 18u);
    for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], static_cast<int>(k % 3)) << k;
    // Phones may differ by one frame during a round but no more; the small extra allows for
    // rounding in the sums.
    EXPECT_LE(widest, Runtime::kFrameMs + 1e-9);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(phones[i].runtime().now(), 100);

    // One phone answers the other, as over the hub: seen within a frame or two.
    bool asked = false, answered = false;
    // The clocks stand at 100 ms here, so the timer is due at 150, and phone 1 must have seen the
    // flag within two frames of that.
    phones[0].runtime().performWithDelay(50, [&](const TimerEvent&) { asked = true; });
    phones[1].runtime().addFrameListener([&](double) { answered = answered || asked; });
    EXPECT_TRUE(phones.advanceUntil([&] { return answered; }, 1000, false));
    EXPECT_LE(phones[1].runtime().now(), 150 + 2 * Runtime::kFrameMs);
    // A condition that never holds ends at the time limit and returns false.
    EXPECT_FALSE(phones.advanceUntil([] { return false; }, 100, false));
}

TEST(Phones, EachRuntimeFindsItsOwnStageAndTheLatestIsTheFallback) {
    Runtime bare(true);  // a runtime with no stage of its own
    Phones phones(2, false);
    for (int i = 0; i < 2; ++i) {
        auto scope = phones[i].scope();
        EXPECT_EQ(&Stage::current(), &phones[i].stage()) << i;
    }
    // The bare runtime is now current and has no stage, so the lookup falls back to the stage made
    // last, that of phones[1].
    Runtime::Scope scope(bare);
    EXPECT_EQ(&Stage::current(), &phones[1].stage());
}

TEST(Phones, ASinglePhoneHarnessIsUnchangedByAnother) {
    Harness a(false);
    // The second harness is the newer one, so a tap on the first that relied on the fallback would
    // land in the wrong app.
    Harness b(false);
    a.advance(500);
    EXPECT_DOUBLE_EQ(a.runtime().now(), 500);
    EXPECT_DOUBLE_EQ(b.runtime().now(), 0);
    std::vector<std::string> log;
    addButton(a, "A", log);
    a.drag(240, 160, 240, 160, 2);  // a press that does not move is a tap
    EXPECT_EQ(log, std::vector<std::string>{"A in its own app"});
    EXPECT_DOUBLE_EQ(b.runtime().now(), 0);
}

// ---- fonts ------------------------------------------------------------------------

class FontFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs at the same time out of each other's folders; whatever an
        // earlier process with the same id left is cleared first.
        root = fs::temporaryDir() + "/kex_fonts_" + std::to_string(::getpid());
        fs::removeAll(root);
        fs::makeFolders(root + "/one/deep/er");
        fs::makeFolders(root + "/two");
    }
    void TearDown() override {
        // The folder list is shared beyond this test, so it is reset before the folders it names
        // are deleted.
        fonts::setSystemFontFolders({});
        fs::removeAll(root);
    }
    void copyFace(const std::string& to) {
        // The source is the fallback face of the moment, so copies are made before the test points
        // the font folders at its own tree. Every copy holds the same bytes whatever its name, so
        // the tests tell faces apart by path alone.
        auto data = fs::readFile(fallbackFontPath());
        ASSERT_TRUE(data);
        ASSERT_TRUE(fs::writeFileAtomic(to, *data));
    }
    std::string root;
};

TEST_F(FontFolders, FacesAreFoundAnywhereBelowTheFoldersFirstFolderFirst) {
    copyFace(root + "/one/deep/er/DejaVuSans.ttf");
    copyFace(root + "/two/DejaVuSans.ttf");
    copyFace(root + "/two/DejaVuSans-Bold.ttf");
    fonts::setSystemFontFolders({root + "/one", root + "/two"});
    // Both folders hold this name. The copy in the first folder wins although it lies two levels
    // deeper.
    EXPECT_EQ(fonts::findSystemFont("DejaVuSans.ttf"), root + "/one/deep/er/DejaVuSans.ttf");
    EXPECT_EQ(fallbackFontPath(), root + "/one/deep/er/DejaVuSans.ttf");
    EXPECT_EQ(systemBoldFontPath(), root + "/two/DejaVuSans-Bold.ttf");
    // Cuts this system lacks fall back to the bold or the plain face.
    EXPECT_EQ(fonts::standInFace(true, true, false), root + "/two/DejaVuSans-Bold.ttf");
    EXPECT_EQ(fonts::standInFace(false, true, true), root + "/one/deep/er/DejaVuSans.ttf");
    // A face that is not found gives an empty string.
    EXPECT_EQ(fonts::findSystemFont("NoSuchFace.ttf"), "");
}

TEST_F(FontFolders, AbsoluteFontNamesOnlyFromTheSystemFolders) {
    copyFace(root + "/one/Inside.ttf");
    copyFace(root + "/Outside.ttf");
    fonts::setSystemFontFolders({root + "/one"});
    struct Case {
        std::string path;
        bool system;
    };
    // The third path starts inside the folder but climbs out through "..", and the fourth only
    // shares its first letters with "/one", so comparing the start of the text would not be
    // enough. The last is refused because it is relative.
    const Case cases[] = {
        {root + "/one/Inside.ttf", true},
        {root + "/Outside.ttf", false},
        {root + "/one/../Outside.ttf", false},
        {root + "/onex/Inside.ttf", false},
        {"one/Inside.ttf", false},
    };
    for (const auto& c : cases) EXPECT_EQ(fonts::isSystemFontPath(c.path), c.system) << c.path;
    EXPECT_EQ(fontFileFor(root + "/one/Inside.ttf"), root + "/one/Inside.ttf");
    // An absolute path outside the system folders is not handed back as it came.
    EXPECT_NE(fontFileFor(root + "/Outside.ttf"), root + "/Outside.ttf");
}
