// Frames that change nothing present nothing; any change to what is shown presents once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/testing/harness.h"
#include "engine/gfx/tween.h"

using namespace eng;
using eng::testing::Harness;

namespace {

// One frame at 60 Hz in the milliseconds that advance() takes, about 16.67, so 30 * kFrame is half
// a second.
constexpr double kFrame = 1000.0 / 60;

// A small screen of each kind of object, drawn every frame as the app host does.
struct Screen {
    // Declared first, so it is destroyed last: members go in reverse order, and the object
    // pointers below are dropped while the stage still exists.
    Harness h{true, 480, 320};
    GroupPtr group;
    ShapePtr rect, hidden;
    TextPtr text;
    LinePtr line;
    SnapshotPtr snap;
    Screen() {
        Runtime::Scope s(h.runtime());
        Stage& st = h.stage();
        // The tests below never ask for a pixel, so the frames run by advance() must do the
        // drawing themselves or the count would not move.
        st.drawEachFrame = true;
        group = newGroup(st.scenesLayer().get());
        rect = newRect(group.get(), 100, 100, 40, 40);
        rect->fill = Paint::rgb(1, 0, 0);
        hidden = newRect(group.get(), 10, 10, 5, 5);
        hidden->isVisible = false;
        text = newText(group.get(), "Login", 240, 40);
        line = newLine(group.get(), 10, 300, 50, 300);
        snap = newSnapshot(group.get(), 60, 60);
        newRect(snap->group.get(), 0, 0, 20, 20);
        // Three frames run here so that the first draw of the new objects is over before a test
        // reads its starting count.
        h.advance(3 * kFrame);
    }
    // The cast lets a const Screen reach the stage; only a counter is read through it.
    uint64_t presented() const { return const_cast<Harness&>(h).stage().framesPresented(); }
};

// Each case runs the same three steps: idle frames that must leave the count alone, one change
// that must add exactly one, then idle frames again. The last step catches a change that leaves
// something marked as dirty for good.
TEST(Present, AnIdleScreenPresentsNothingAndEachKindOfChangePresentsOnce) {
    struct Case {
        const char* what;
        std::function<void(Screen&)> change;
    };
    const std::vector<Case> cases = {
        {"x", [](Screen& s) { s.rect->x += 1; }},
        {"rotation", [](Screen& s) { s.rect->rotation = 5; }},
        {"alpha", [](Screen& s) { s.rect->alpha = 0.5; }},
        {"shown", [](Screen& s) { s.hidden->isVisible = true; }},
        {"fill colour", [](Screen& s) { s.rect->setFillColor(0, 1, 0); }},
        {"size", [](Screen& s) { s.rect->setSize(41, 40); }},
        {"corner offset", [](Screen& s) { s.rect->path.x1 = 3; }},
        {"stroke", [](Screen& s) { s.rect->strokeWidth = 2; }},
        {"text", [](Screen& s) { s.text->setText("Sign in"); }},
        {"font size", [](Screen& s) { s.text->setFontSize(20); }},
        {"line point", [](Screen& s) { s.line->append(80, 310); }},
        {"new object", [](Screen& s) { newCircle(s.group.get(), 50, 50, 5); }},
        {"order", [](Screen& s) { s.rect->toFront(); }},
        {"removed", [](Screen& s) { s.rect->removeSelf(); }},
        {"snapshot redrawn", [](Screen& s) { s.snap->invalidate(); }},
        {"background", [](Screen& s) { s.h.stage().background = Color{0.2f, 0.2f, 0.2f, 1}; }},
        {"window", [](Screen& s) { s.h.stage().setWindowSize(400, 300); }},
        {"asked", [](Screen& s) { s.h.stage().invalidate(); }},
    };
    for (const Case& c : cases) {
        // A fresh screen for each case, since some changes cannot be undone for the next one:
        // "removed" takes the rectangle off the stage.
        Screen s;
        const uint64_t before = s.presented();
        s.h.advance(30 * kFrame);
        EXPECT_EQ(s.presented(), before) << c.what << ": idle frames presented";
        {
            // The change runs inside the runtime's scope because "new object" builds a display
            // object; the scope closes before the frames run.
            Runtime::Scope scope(s.h.runtime());
            c.change(s);
        }
        s.h.advance(kFrame);
        EXPECT_EQ(s.presented(), before + 1) << c.what << ": the change was not presented";
        s.h.advance(10 * kFrame);
        EXPECT_EQ(s.presented(), before + 1) << c.what << ": frames after the change presented again";
    }
}

TEST(Present, ChangesInsideAHiddenGroupPresentNothingUntilItShows) {
    Screen s;
    const uint64_t before = s.presented();
    // Hiding the group is itself a visible change and accounts for the first added frame.
    s.group->isVisible = false;
    s.h.advance(kFrame);
    EXPECT_EQ(s.presented(), before + 1);
    // These edits touch only children of the hidden group, so five frames later the count is still
    // before + 1.
    s.rect->x = 300;
    s.text->setText("nobody sees this");
    s.h.advance(5 * kFrame);
    EXPECT_EQ(s.presented(), before + 1);
    // Both edits made while hidden appear together with the group, in one frame: before + 2, not
    // more.
    s.group->isVisible = true;
    s.h.advance(kFrame);
    EXPECT_EQ(s.presented(), before + 2);
}

TEST(Present, ARunningTweenPresentsEveryFrameAndStopsWithIt) {
    Screen s;
    const uint64_t before = s.presented();
    {
        Runtime::Scope scope(s.h.runtime());
        s.h.stage().transitions().to(s.rect, {{"x", 300.0}}, {.time = 500});
    }
    // 20 frames are about 333 ms, so the 500 ms tween is still running when the count is read. The
    // bound of 19 leaves room for one frame in which nothing moved.
    s.h.advance(20 * kFrame);
    EXPECT_GE(s.presented(), before + 19) << "a tween's frames were skipped";
    // Brings the total to about 933 ms, well past the tween's end, before the resting count is
    // taken.
    s.h.advance(600);
    const uint64_t after = s.presented();
    s.h.advance(20 * kFrame);
    EXPECT_EQ(s.presented(), after) << "frames went on presenting after the tween ended";
}

TEST(Present, RedrawUnchangedPresentsEveryFrame) {
    Screen s;
    s.h.stage().redrawUnchanged = true;
    // Nothing on the screen changes after this, so all ten added frames come from redrawUnchanged
    // alone.
    const uint64_t before = s.presented();
    s.h.advance(10 * kFrame);
    EXPECT_EQ(s.presented(), before + 10);
}

}  // namespace

// With a drawing budget (as the app hosts run), a frame whose work before drawing ran
// past it leaves the drawing to the next frame, which draws whatever it costs: never two
// frames running without a draw. A quick change draws in its own frame.
TEST(Present, AFrameThatWorkedPastTheBudgetDrawsInTheNextFrame) {
    Screen s;
    Runtime::Scope scope(s.h.runtime());
    s.h.stage().drawBudgetMs = 5;
    // Burns real time on the steady clock. The budget is about work done, not the milliseconds
    // given to advance(): a 16.7 ms step with no slow work still draws at once under a budget of
    // 5.
    auto spin = [](double ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<int64_t>(ms * 1000));
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    const uint64_t before = s.presented();
    s.rect->x += 1;
    s.h.advance(kFrame);
    EXPECT_EQ(s.presented(), before + 1) << "a quick change draws in its own frame";

    // Every frame's work runs past the budget: the change waits one frame, then draws.
    const ListenerId slow = s.h.runtime().addFrameListener([&](double) { spin(8); });
    s.rect->x += 1;
    s.h.advance(kFrame);
    EXPECT_EQ(s.presented(), before + 1) << "the slow frame left its drawing to the next";
    s.h.advance(kFrame);
    EXPECT_EQ(s.presented(), before + 2) << "the next frame drew, slow as well";
    s.rect->x += 1;
    // Four slow frames for one change: the first defers, the second draws and the other two have
    // nothing new, so the count rises by one.
    s.h.advance(4 * kFrame);
    EXPECT_EQ(s.presented(), before + 3) << "one change draws once, a frame late";
    // Without the slow listener, the timer below is the only thing that can push the next frame
    // past its budget.
    s.h.runtime().removeFrameListener(slow);

    // A timer due before the frame counts as the frame's work.
    s.h.runtime().performWithDelay(1, [&](const TimerEvent&) {
        s.rect->x += 1;
        spin(8);
    });
    // The 1 ms timer falls due within this step. Its 8 ms spin exceeds the budget of 5, so the
    // move it made is not drawn until the following advance.
    s.h.advance(kFrame);
    EXPECT_EQ(s.presented(), before + 3);
    s.h.advance(kFrame);
    EXPECT_EQ(s.presented(), before + 4);
}
