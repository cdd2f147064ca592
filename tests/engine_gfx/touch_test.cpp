/*
 * Checks which objects a content point lands on and how touches and taps then travel through
 * listeners, together with tree order, bounds and letterbox metrics. Tests that need a stage build
 * a Runtime first and hand it to the Stage, then hang shapes under the scenes layer, where later
 * siblings lie on top. Stage::hitTest answers the geometric question, while Stage::touch offers an
 * event to listeners from the front downwards until one returns true, with the stage's own
 * listeners last. Focus set by a listener overrides that path until the touch ends.
 */
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/gfx/stage.h"

using namespace eng;

namespace {
// One row of the table: the transform to put on the rectangle, the content point to probe, and
// whether that point must land on it. The text is printed on failure, since the rows share one
// assertion.
struct HitCase {
    const char* what;
    double anchorX, anchorY, xScale, yScale, rotation;
    double px, py;
    bool hit;
};
}  // namespace

// A 100 by 40 rectangle at (200, 100), transformed, probed at content points.
TEST(HitTest, FollowsAnchorsScaleMirrorAndRotation) {
    // The anchor names the point of the rectangle that sits at (200, 100). Centred, it covers x
    // 150..250 and y 80..120, so 249 is in and 251 is out; anchored at 1, 1 it covers 100..200 by
    // 60..100. A scale of -1 flips around the anchor, giving x 100..200 instead of 200..300.
    // Turned by 90 degrees it covers 180..220 by 50..150.
    const HitCase cases[] = {
        {"centre anchor, inside", 0.5, 0.5, 1, 1, 0, 249, 119, true},
        {"centre anchor, outside right", 0.5, 0.5, 1, 1, 0, 251, 100, false},
        {"top-left anchor, inside far corner", 0, 0, 1, 1, 0, 299, 139, true},
        {"top-left anchor, left of origin", 0, 0, 1, 1, 0, 199, 110, false},
        {"bottom-right anchor", 1, 1, 1, 1, 0, 101, 61, true},
        {"scaled twice, beyond the plain size", 0.5, 0.5, 2, 2, 0, 290, 130, true},
        {"mirrored with top-left anchor reaches left", 0, 0, -1, 1, 0, 150, 110, true},
        {"mirrored does not reach right", 0, 0, -1, 1, 0, 250, 110, false},
        {"rotated 90: tall now", 0.5, 0.5, 1, 1, 90, 200, 145, true},
        {"rotated 90: no longer wide", 0.5, 0.5, 1, 1, 90, 245, 100, false},
    };
    Runtime rt(true);
    Stage stage(rt);
    for (const auto& c : cases) {
        auto r = newRect(stage.scenesLayer().get(), 200, 100, 100, 40);
        r->anchorX = c.anchorX;
        r->anchorY = c.anchorY;
        r->xScale = c.xScale;
        r->yScale = c.yScale;
        r->rotation = c.rotation;
        auto hits = stage.hitTest(c.px, c.py);
        // The search is by identity, so other objects under the point cannot satisfy a row.
        bool hit = std::find(hits.begin(), hits.end(), r) != hits.end();
        EXPECT_EQ(hit, c.hit) << c.what;
        // Detaches the rectangle so the layer holds one probe shape at a time.
        r->removeSelf();
    }
}

// The child's local span of 5..15 is doubled and then moved by the group's position, so x runs
// 110..130 and y 60..80. The rest changes one flag at a time on a point known to be inside, which
// means the order of the assignments matters: each expectation builds on the flags left by the
// previous ones.
TEST(HitTest, ThroughGroupTransformsVisibilityAndHitTestable) {
    Runtime rt(true);
    Stage stage(rt);
    auto g = newGroup(stage.scenesLayer().get());
    g->x = 100;
    g->y = 50;
    g->xScale = g->yScale = 2;
    auto r = newRect(g.get(), 10, 10, 10, 10);  // content 110..130, 60..80
    auto inHits = [&](double x, double y) {
        auto h = stage.hitTest(x, y);
        return std::find(h.begin(), h.end(), r) != h.end();
    };
    EXPECT_TRUE(inHits(128, 78));
    EXPECT_FALSE(inHits(108, 60));
    r->isVisible = false;
    EXPECT_FALSE(inHits(120, 70));
    // isHitTestable lets an invisible object be found; it is switched off again below so that zero
    // alpha is tested without its help.
    r->isHitTestable = true;
    EXPECT_TRUE(inHits(120, 70));
    r->isVisible = true;
    r->isHitTestable = false;
    r->alpha = 0;
    EXPECT_FALSE(inHits(120, 70));
    r->alpha = 1;
    // The child is visible and opaque again here, so the miss comes from the hidden parent alone.
    g->isVisible = false;
    EXPECT_FALSE(inHits(120, 70));
}

namespace {
// A 20x20 mask: white disc of radius 8 in the middle, black elsewhere.
std::string writeDiscMask() {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 20, 20, 32, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // Measures from the pixel's centre to the middle of the image at (10, 10), which keeps
            // the disc symmetric. Pixel (10, 10) gives 0.5 squared twice, 0.5, and is white; pixel
            // (0, 0) gives 180.5, above 64, and is black.
            double dx = x + 0.5 - 10, dy = y + 0.5 - 10;
            uint8_t v = dx * dx + dy * dy <= 64 ? 255 : 0;
            // Rows are stepped by pitch, because SDL may pad a row beyond its 80 bytes of pixels.
            uint8_t* p = static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4;
            p[0] = p[1] = p[2] = v;
            // Alpha is opaque everywhere, so disc and surroundings differ in colour only.
            p[3] = 255;
        }
    // The documents directory has to be set before the save and before the caller's Mask::load,
    // which looks the returned bare file name up in that folder.
    fs::setDocumentsDir(std::string(KEX_BINARY_DIR) + "/gfx_test_docs");
    IMG_SavePNG(s, fs::join(fs::documentsDir(), "discmask.png").c_str());
    SDL_FreeSurface(s);
    return "discmask.png";
}
}  // namespace

// The rectangle covers 70..130 both ways and the doubled disc reaches 16 from its centre. Point
// (110, 110) is about 14.1 away and hits; (125, 125) is about 35.4 away and misses although the
// rectangle contains it.
TEST(HitTest, MasksOnImagesAndGroupsWithMaskScaleAndPosition) {
    Runtime rt(true);
    Stage stage(rt);
    auto mask = Mask::load(writeDiscMask(), fs::Folder::Documents);
    ASSERT_TRUE(mask);
    auto r = newRect(stage.scenesLayer().get(), 100, 100, 60, 60);
    r->setMask(mask);
    r->maskScaleX = r->maskScaleY = 2;  // disc radius 16 around the centre
    auto hit = [&](const DisplayPtr& o, double x, double y) {
        auto h = stage.hitTest(x, y);
        return std::find(h.begin(), h.end(), o) != h.end();
    };
    EXPECT_TRUE(hit(r, 110, 110));
    EXPECT_FALSE(hit(r, 125, 125));  // inside the rect, outside the disc
    // The disc's centre is now at (120, 100), so 128 is 8 away and 90 is 30 away.
    r->maskX = 20;                    // the disc moves right
    EXPECT_TRUE(hit(r, 128, 100));
    EXPECT_FALSE(hit(r, 90, 100));
    // Switching this off makes hit testing use the plain shape again while the mask stays set.
    r->isHitTestMasked = false;
    EXPECT_TRUE(hit(r, 90, 100));

    auto g = newGroup(stage.scenesLayer().get());
    g->x = 300;
    g->y = 200;
    auto inner = newRect(g.get(), 0, 0, 100, 100);
    // A mask on a group also limits its children. The inner rectangle covers 250..350 by 150..250,
    // yet (330, 200) misses because it is 30 from the group's origin; (305, 205) is about 7.1 away
    // and hits.
    g->setMask(mask);  // centred on the group's origin, radius 8
    EXPECT_TRUE(hit(inner, 305, 205));
    EXPECT_FALSE(hit(inner, 330, 200));
}

// Path offsets are added to the corners in local units. The right edge moves from 120 to 160 in
// content space, so 155 is a hit that the undistorted square would miss. The same shift shows in
// corners(), where 20 + 40 gives 60.
TEST(HitTest, DistortedCornersMoveTheShape) {
    Runtime rt(true);
    Stage stage(rt);
    auto r = newRect(stage.scenesLayer().get(), 100, 100, 40, 40);
    r->path.x4 = 40;  // top right pulled out to the right
    r->path.x3 = 40;  // bottom right too
    auto h = stage.hitTest(155, 100);
    EXPECT_NE(std::find(h.begin(), h.end(), r), h.end());
    auto c = r->corners();
    EXPECT_DOUBLE_EQ(c[0].x, -20);  // corner 1 top left
    EXPECT_DOUBLE_EQ(c[3].x, 60);   // corner 4 top right, moved
}

// Shared scene for the touch tests. Members are initialised in declaration order, so the runtime
// must precede the stage and the stage the shapes. The back shape fills 0..480 by 0..320; the
// front one, created later and therefore on top, covers 75..125 both ways.
class TouchTest : public ::testing::Test {
protected:
    Runtime rt{true};
    Stage stage{rt};
    std::vector<std::string> log;
    ShapePtr back = newRect(stage.scenesLayer().get(), 240, 160, 480, 320);
    ShapePtr front = newRect(stage.scenesLayer().get(), 100, 100, 50, 50);
};

TEST_F(TouchTest, TopmostListenerFirstAndATakenTouchStops) {
    // Captured by reference, so flipping it later changes what the already registered listener
    // answers.
    bool frontTakes = false;
    front->addTouchListener([&](const TouchEvent& e) {
        log.push_back("front." + e.phase);
        return frontTakes;
    });
    back->addTouchListener([&](const TouchEvent& e) {
        log.push_back("back." + e.phase);
        EXPECT_EQ(e.target, back);
        return true;
    });
    stage.addTouchListener([&](const TouchEvent& e) {
        log.push_back("screen." + e.phase);
        return false;
    });
    stage.touch("began", 100, 100);
    EXPECT_EQ(log, (std::vector<std::string>{"front.began", "back.began"}));
    log.clear();
    frontTakes = true;
    stage.touch("ended", 100, 100);
    EXPECT_EQ(log, (std::vector<std::string>{"front.ended"}));
    log.clear();
    // This point lies outside the front shape, so the back listener is the first one asked.
    stage.touch("began", 400, 300);
    EXPECT_EQ(log, (std::vector<std::string>{"back.began"}));
    log.clear();
    // With the back hidden no object is hit, and the touch falls through to the stage's listener.
    back->isVisible = false;
    stage.touch("began", 400, 300);
    EXPECT_EQ(log, (std::vector<std::string>{"screen.began"}));
}

TEST_F(TouchTest, FocusKeepsADragOnItsObjectWithStartPoint) {
    std::vector<TouchEvent> got;
    front->addTouchListener([&](const TouchEvent& e) {
        got.push_back(e);
        // Focus is taken while the first event is being handled; without it the later points, both
        // outside 75..125, would go to the back shape.
        if (e.phase == "began") stage.setFocus(front);
        return true;
    });
    int backCount = 0;
    back->addTouchListener([&](const TouchEvent&) {
        ++backCount;
        return true;
    });
    stage.touch("began", 100, 100);
    stage.touch("moved", 300, 250);  // far off the object
    stage.touch("ended", 310, 260);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].phase, "moved");
    EXPECT_DOUBLE_EQ(got[2].x, 310);
    // The start point stays that of the "began" event through the whole drag.
    EXPECT_DOUBLE_EQ(got[2].xStart, 100);
    EXPECT_DOUBLE_EQ(got[2].yStart, 100);
    EXPECT_EQ(backCount, 0);
    EXPECT_EQ(stage.focus(), nullptr);  // released with the touch
    stage.touch("began", 300, 250);
    EXPECT_EQ(backCount, 1);
}

// Two taps 100 ms apart count 1 and 2, and the one-unit drift in the first is tolerated. After a
// second's pause the count starts over. The third touch strays 60 units and comes back before
// ending, so comparing start and end points would wrongly make it a tap; the fourth then reports
// 1.
TEST_F(TouchTest, TapsCountAndAMovedTouchIsNoTap) {
    std::vector<int> taps;
    front->addTapListener([&](const TapEvent& e) {
        taps.push_back(e.numTaps);
        return true;
    });
    stage.touch("began", 100, 100);
    stage.touch("ended", 101, 100);
    rt.advance(100);
    stage.touch("began", 100, 100);
    stage.touch("ended", 100, 100);
    rt.advance(1000);
    stage.touch("began", 100, 100);
    stage.touch("moved", 160, 100);
    stage.touch("ended", 100, 100);
    stage.touch("began", 100, 100);
    stage.touch("ended", 100, 100);
    EXPECT_EQ(taps, (std::vector<int>{1, 2, 1}));
}

TEST_F(TouchTest, ObjectRemovedDuringDispatchIsSkippedAndHeldObjectIsHarmless) {
    int frontCalls = 0;
    back->addTouchListener([&](const TouchEvent&) { return false; });
    auto top = newRect(stage.scenesLayer().get(), 100, 100, 10, 10);
    top->addTouchListener([&](const TouchEvent&) {
        // The front shape is under the same point and would be next in line, so the dispatch must
        // notice a removal made while it is under way. The fixture's pointer keeps the object
        // alive.
        front->removeSelf();  // a handler tears down what lies below
        return false;
    });
    front->addTouchListener([&](const TouchEvent&) {
        ++frontCalls;
        return false;
    });
    stage.touch("began", 100, 100);
    EXPECT_EQ(frontCalls, 0);
    // The held, removed object still takes property changes and reports no stage.
    front->x = 5;
    front->toFront();
    EXPECT_FALSE(front->onStage());
    EXPECT_EQ(front->parent(), nullptr);
    EXPECT_TRUE(front->contentBounds().width() > 0);
}

// Child indices run from back to front, so toFront moves a child to the last index and toBack to
// 0. Shapes are centred on their positions: a starts at -5, b ends at 105 and reaches y 10. These
// bounds still hold once b sits inside the nested group.
TEST(Tree, InsertReorderAndBounds) {
    auto g = newGroup();
    auto a = newRect(g.get(), 0, 0, 10, 10);
    auto b = newRect(g.get(), 100, 0, 10, 20);
    EXPECT_EQ(g->child(1), b);
    a->toFront();
    EXPECT_EQ(g->child(1), a);
    a->toBack();
    EXPECT_EQ(g->child(0), a);
    auto h = newGroup();
    h->insert(b);  // moves it
    EXPECT_EQ(g->numChildren(), 1u);
    EXPECT_EQ(b->parent(), h.get());
    g->insert(h);
    Bounds bb = g->contentBounds();
    EXPECT_DOUBLE_EQ(bb.xMin, -5);
    EXPECT_DOUBLE_EQ(bb.xMax, 105);
    EXPECT_DOUBLE_EQ(bb.yMax, 10);
    h->insert(g);  // would make a cycle: refused
    EXPECT_EQ(g->parent(), nullptr);
}

// The scale is the smaller of 1200 / 480 = 2.5 and 600 / 320 = 1.875. Content is then 900 wide,
// leaving 150 window units on either side, which is 80 content units and explains the origin of
// -80 and the full width of 640.
TEST(Metrics, LetterboxAndSafeArea) {
    Runtime rt(true);
    Stage stage(rt);
    stage.setWindowSize(1200, 600);  // wider than 3:2
    const auto& m = stage.metrics();
    EXPECT_DOUBLE_EQ(m.scale, 600.0 / 320);
    EXPECT_DOUBLE_EQ(m.offsetX, (1200 - 480 * m.scale) / 2);
    EXPECT_DOUBLE_EQ(m.offsetY, 0);
    EXPECT_DOUBLE_EQ(m.actualContentWidth, 640);
    EXPECT_DOUBLE_EQ(m.screenOriginX, -80);
    Point c = stage.windowToContent(600, 300);
    EXPECT_DOUBLE_EQ(c.x, 240);
    EXPECT_DOUBLE_EQ(c.y, 160);
    // The arguments go top, left, bottom, right, in content units: x is -80 + 20, width 640 - 20,
    // height 320 - 10 - 5.
    stage.setSafeAreaInsets(10, 20, 5, 0);
    EXPECT_DOUBLE_EQ(stage.metrics().safeX, -60);
    EXPECT_DOUBLE_EQ(stage.metrics().safeY, 10);
    EXPECT_DOUBLE_EQ(stage.metrics().safeWidth, 620);
    EXPECT_DOUBLE_EQ(stage.metrics().safeHeight, 305);
}

TEST_F(TouchTest, FocusOnAnObjectRemovedMidDragDeliversNothingMore) {
    int frontCalls = 0, backCalls = 0;
    front->addTouchListener([&](const TouchEvent& e) {
        ++frontCalls;
        if (e.phase == "began") stage.setFocus(front);
        return true;
    });
    back->addTouchListener([&](const TouchEvent&) {
        ++backCalls;
        return true;
    });
    stage.touch("began", 100, 100);
    // Removing the focused object does not hand the rest of the touch to what lies beneath: the
    // back shape covers (200, 200) but hears nothing until a new "began".
    front->removeSelf();
    stage.touch("moved", 200, 200);
    stage.touch("ended", 200, 200);
    EXPECT_EQ(frontCalls, 1);
    EXPECT_EQ(backCalls, 0);
    stage.touch("began", 200, 200);  // the next touch is an ordinary one again
    EXPECT_EQ(backCalls, 1);
}

TEST(Tree, AGroupThatAnchorsItsChildrenIsPlacedByItsContent) {
    Runtime rt(true);
    Stage stage(rt);
    auto g = newGroup(stage.scenesLayer().get());
    // A row of three dots 22 apart, from x = 0: content 0-5 .. 44+5, as a bullet row is built.
    for (int i = 0; i < 3; ++i) newCircle(g.get(), 22.0 * i, 0, 5);
    g->x = 240;
    g->y = 300;
    Bounds plain = g->contentBounds();
    EXPECT_NEAR(plain.xMin, 235, 1e-9) << "without the switch the anchors are ignored";
    g->anchorChildren = true;
    struct Case {
        double ax, ay, xMin, yMin;
    };
    // The content box is 54 wide and 10 high, and the anchor picks the point of it that lands on
    // (240, 300). At 0.5 the left edge is 240 - 27 = 213; at 1 it is 186, with the top at 290.
    for (auto c : {Case{0.5, 0.5, 240 - 27, 295}, Case{0, 0, 240, 300}, Case{1, 1, 240 - 54, 290}}) {
        g->anchorX = c.ax;
        g->anchorY = c.ay;
        Bounds b = g->contentBounds();
        EXPECT_NEAR(b.xMin, c.xMin, 1e-9) << c.ax;
        EXPECT_NEAR(b.yMin, c.yMin, 1e-9) << c.ay;
        EXPECT_NEAR(b.width(), 54, 1e-9);
    }
    g->anchorX = g->anchorY = 0.5;
    // Twice the width gives 108, from 186 to 294. The middle dot, at local x 22, is the centre of
    // -5..49, so it stays at 240.
    g->xScale = 2;  // scaling keeps the centre in place
    Bounds s = g->contentBounds();
    EXPECT_NEAR((s.xMin + s.xMax) / 2, 240, 1e-9);
    // Hit tests follow: the middle dot is at the group's place.
    auto hits = stage.hitTest(240, 300);
    EXPECT_TRUE(std::find(hits.begin(), hits.end(), g->child(1)) != hits.end());
}
