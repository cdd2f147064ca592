// The picture loader, the theme backgrounds, the dot ring and the profile picture group.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/emake.h"
#include "core/overload.h"
#include "core/qarn.h"
#include "engine/gfx/testing/harness.h"
#include "libs/Torvil.h"
#include "util_support.h"
#include "utils/screen.h"

namespace {

using utiltest::writeJson;
using utiltest::writePicture;

class PictureTest : public utiltest::UtilTest {
protected:
    // 960 by 640 maps to 480 by 320 content units without side offsets, which keeps the expected
    // positions below in round numbers. As a member it exists before SetUp loads the metrics.
    eng::testing::Harness h{false, 960, 640};
    void SetUp() override {
        UtilTest::SetUp();
        kex::SX().load();
        kex::qarn().init();
    }
};

// A missing file, a path that climbs out, an absolute path and an empty one all end the same way:
// the placeholder, stretched to the asked size. Callers therefore get an image and not null.
TEST_F(PictureTest, MissingOrEscapingPathGivesThePlaceholderAtTheSize) {
    writePicture("images/real.png", 8, 8, 255, 0, 0);
    for (const char* path : {"images/nothing.png", "../outside.png", "/etc/passwd", ""}) {
        SCOPED_TRACE(path);
        eng::ImagePtr img = kex::overload::displayImage(path, 64, 40);
        ASSERT_TRUE(img);
        // The placeholder itself did load, so this flag does not reveal that the requested picture
        // was missing; the file name does.
        EXPECT_FALSE(img->loadFailed());
        EXPECT_EQ(img->file, kex::overload::kPlaceholder);
        EXPECT_DOUBLE_EQ(img->width(), 64);
        EXPECT_DOUBLE_EQ(img->height(), 40);
        EXPECT_EQ(img->parent(), nullptr);
    }
    eng::GroupPtr parent = eng::newGroup();
    eng::ImagePtr real = kex::overload::displayImageGr(parent.get(), "images/real.png", 30, 20);
    EXPECT_EQ(real->file, "images/real.png");
    EXPECT_EQ(real->parent(), parent.get());
}

// Without a file name the rectangle keeps a solid fill; with one it takes a picture fill.
TEST_F(PictureTest, NewRecFilledThroughTheSharedFill) {
    writePicture("images/fill.png", 4, 4, 0, 255, 0);
    eng::ShapePtr plain = kex::overload::displayNewRec(10, 20, 30, 40);
    EXPECT_EQ(plain->fill.type, eng::Paint::Type::Solid);
    EXPECT_DOUBLE_EQ(plain->x, 10);
    EXPECT_DOUBLE_EQ(plain->width(), 30);
    eng::ShapePtr filled = kex::overload::displayNewRec(0, 0, 30, 40, std::string("images/fill.png"));
    EXPECT_EQ(filled->fill.type, eng::Paint::Type::Picture);
    // The paint record is shared and still names the file of the last fill, so code that reuses it
    // must set the name again first.
    EXPECT_EQ(kex::overload::paintDocDir().filename, "images/fill.png");
}

TEST_F(PictureTest, DotRingCountsAndPositions) {
    struct Case {
        double count;
        size_t dots;
    };
    // The count is cut down to whole dots, 133.2 giving 133, and a negative count gives none. The
    // ring is itself a child, which is why even a count of 0 leaves one.
    for (Case c : {Case{0, 0}, Case{360, 360}, Case{133.2, 133}, Case{180, 180}, Case{-5, 0}}) {
        eng::GroupPtr g = kex::Torvil.create(26, c.count, 8);
        EXPECT_EQ(g->numChildren(), c.dots + 1) << "count " << c.count;
    }
    eng::GroupPtr g = kex::Torvil.create(26, 360, 8, {1, 0, 0, 1}, {0, 0, 1, 1}, 3, {0, 0, 0, 0}, {1, 1, 1, 1});
    const auto& ring = g->child(0);
    // Child 0 is the ring and child i the dot at i degrees. Positions are taken relative to the
    // ring, so they hold wherever the group's centring has moved its children.
    auto at = [&](int i) { return eng::Point{g->child(i)->x - ring->x, g->child(i)->y - ring->y}; };
    EXPECT_NEAR(at(90).x, 26, 1e-9);  // a quarter turn clockwise from the top: to the right
    EXPECT_NEAR(at(90).y, 0, 1e-9);
    EXPECT_NEAR(at(180).x, 0, 1e-9);  // half a turn: the bottom
    EXPECT_NEAR(at(180).y, 26, 1e-9);
    EXPECT_NEAR(at(360).y, -26, 1e-9);
    // Angles start at the top while cosine and sine start at the right, hence the 90 taken off.
    // Dot 45 sits at -45 degrees, about (18.4, -18.4); the negative y is up.
    const double a = (45 - 90) * std::numbers::pi / 180;
    EXPECT_NEAR(at(45).x, 26 * std::cos(a), 1e-9);
    EXPECT_NEAR(at(45).y, 26 * std::sin(a), 1e-9);
    // Strokes: the ring at the width, the dots at half of it, both with the tinted brush.
    EXPECT_DOUBLE_EQ(ring->strokeWidth, 8);
    EXPECT_DOUBLE_EQ(g->child(1)->strokeWidth, 4);
    EXPECT_EQ(ring->stroke.type, eng::Paint::Type::Picture);
    // The first colour passed to create tints the ring (red) and the second the dots (blue).
    EXPECT_FLOAT_EQ(ring->stroke.color.r, 1);
    EXPECT_FLOAT_EQ(g->child(1)->stroke.color.b, 1);
    // A full ring is centred on its content.
    EXPECT_NEAR(ring->x, 0, 1e-9);
    EXPECT_NEAR(ring->y, 0, 1e-9);
}

TEST_F(PictureTest, SceneBackDefaultsAndTextColours) {
    writePicture("themes/default/images/bg.png", 16, 16, 10, 20, 30);
    // The background entry has no position or size, so the picture must fall back to the content
    // centre (240, 160) and the full width.
    const eng::Value bgNoPlace = eng::Value::table({{"image", "images/bg.png"}});
    // Theme files may hold colour parts as numbers or as strings. The two rows mix them in
    // opposite ways and must give the same red band.
    for (const eng::Value& color : {eng::Value::table({{"r", "255"}, {"g", 0}, {"b", "0"}}),
                                    eng::Value::table({{"r", 255}, {"g", "0"}, {"b", 0}})}) {
        writeJson("themes/default/template/app.json",
                  eng::Value::table({{"background", bgNoPlace},
                                     {"top", eng::Value::table({{"height", 40}, {"alpha", 0.5}, {"color", color}})}}));
        eng::GroupPtr g = kex::qarn().sceneBack();
        ASSERT_EQ(g->numChildren(), 2u);
        auto img = std::static_pointer_cast<eng::Image>(g->child(0));
        // The template names the picture relative to its theme, and the theme folder is put in
        // front of it.
        EXPECT_EQ(img->file, "themes/default/images/bg.png");
        EXPECT_DOUBLE_EQ(img->x, 240);
        EXPECT_DOUBLE_EQ(img->y, 160);
        EXPECT_DOUBLE_EQ(img->anchorX, 0.5);
        EXPECT_DOUBLE_EQ(img->width(), kex::qarn().WIDTH);
        auto band = g->child(1);
        EXPECT_FLOAT_EQ(band->fill.color.r, 1);
        EXPECT_FLOAT_EQ(band->fill.color.g, 0);
        EXPECT_DOUBLE_EQ(band->alpha, 0.5);
        eng::Bounds b = band->contentBounds();
        // The bounds are checked, not x and y, so the test holds whatever anchor the band uses:
        // its top left corner must meet that of the visible screen.
        EXPECT_NEAR(b.xMin, kex::qarn().offsetX, 1e-9);
        EXPECT_NEAR(b.yMin, kex::qarn().offsetY, 1e-9);
        EXPECT_NEAR(b.height(), 40, 1e-9);
        EXPECT_EQ(band->strokeWidth, 0);
    }
    // The template still describes a top band, but the popup background consists of the picture
    // alone.
    EXPECT_EQ(kex::qarn().popBack()->numChildren(), 1u);
}

// No template file exists here. The callers get a group in each case, empty for the scene and
// popup backgrounds, so they can insert it without a null check.
TEST_F(PictureTest, BackgroundsWithoutThemeFileStillReturnGroups) {
    EXPECT_EQ(kex::qarn().sceneBack()->numChildren(), 0u);
    EXPECT_EQ(kex::qarn().popBack()->numChildren(), 0u);
    eng::GroupPtr login = kex::qarn().mainBack();
    ASSERT_EQ(login->numChildren(), 1u);  // the start picture (placeholder) and no logos
    eng::GroupPtr game = kex::qarn().sceneGame("games/x/missing.jpg");
    ASSERT_EQ(game->numChildren(), 1u);
    EXPECT_EQ(std::static_pointer_cast<eng::Image>(game->child(0))->file, kex::overload::kPlaceholder);
}

TEST_F(PictureTest, MainBackForAnEditionFadesInThreePlacedLogos) {
    // Width and x differ from logo to logo, so a mixed-up entry would show; the other values are
    // the same for all three.
    auto entry = [](double w, double x) {
        return eng::Value::table({{"width", w}, {"height", 50}, {"x", x}, {"y", 90}, {"xScale", 0.5}, {"yScale", 0.5}});
    };
    writeJson("themes/default/template/app.json",
              eng::Value::table({{"splashlogo", entry(100, 100)}, {"splashapplogo", entry(60, 240)},
                                 {"splashqarnlogo", entry(80, 380)}}));
    eng::GroupPtr g = kex::qarn().mainBack();
    ASSERT_EQ(g->numChildren(), 4u);
    EXPECT_DOUBLE_EQ(g->child(0)->alpha, 0.3);
    EXPECT_EQ(g->child(1)->name, "splashlogo");
    // No logo files were written, so the placeholder stands in, still with the size, place and
    // scale of the template entry.
    EXPECT_EQ(std::static_pointer_cast<eng::Image>(g->child(3))->file, kex::overload::kPlaceholder);
    EXPECT_DOUBLE_EQ(g->child(2)->x, 240);
    EXPECT_DOUBLE_EQ(g->child(2)->width(), 60);
    EXPECT_DOUBLE_EQ(g->child(3)->xScale, 0.5);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_DOUBLE_EQ(g->child(i)->alpha, 0);
        // The running fade leaves its number on the logo, so other code can find it there.
        EXPECT_TRUE(g->child(i)->userData["trans"].isNumber());
    }
    h.advance(1000);
    EXPECT_NEAR(g->child(1)->alpha, 0.5, 0.05);  // quadratic in-out is at one half halfway
    // Now 2100 ms have passed in all. With the halfway point at 1000 ms the fade lasts about 2000,
    // so the logo has to be fully opaque.
    h.advance(1100);
    EXPECT_DOUBLE_EQ(g->child(1)->alpha, 1);

    // This app name takes another layout from the same template: three children in place of four,
    // and a start picture at full alpha instead of 0.3.
    kex::appName() = "ZOVRA";
    eng::GroupPtr z = kex::qarn().mainBack();
    ASSERT_EQ(z->numChildren(), 3u);
    EXPECT_DOUBLE_EQ(z->child(0)->alpha, 1);
    EXPECT_DOUBLE_EQ(z->child(1)->alpha, 0.2);
    EXPECT_DOUBLE_EQ(z->child(1)->xScale, 1.8);
    EXPECT_DOUBLE_EQ(z->child(2)->y, 80);
    EXPECT_DOUBLE_EQ(z->child(2)->alpha, 0);
}

TEST_F(PictureTest, ProfileImagePictureAndBadge) {
    writePicture("images/avatars/3.png", 8, 8, 0, 0, 255);
    writePicture("photo_17.jpg", 8, 8, 0, 255, 0);
    writePicture("images/buttons/circle_dark.png", 8, 8, 0, 0, 0);
    auto picture = [](const eng::GroupPtr& g) { return std::static_pointer_cast<eng::Image>(g->child(0)); };

    kex::PLAYER().set("image", "images/avatars/3.png");
    kex::PLAYER().set("profileimage", "photo_17.jpg");
    // With this flag off the group holds just the picture. Turned on, it gains two more children,
    // the badge text being the last.
    kex::DT().set("isZovra", false);
    eng::GroupPtr g = kex::emake::profileImage();
    ASSERT_EQ(g->numChildren(), 1u);  // no badge
    EXPECT_EQ(picture(g)->file, "images/avatars/3.png");
    EXPECT_DOUBLE_EQ(picture(g)->width(), 80);
    EXPECT_DOUBLE_EQ(g->x, 432 - kex::SX().offsetX);
    EXPECT_NEAR(picture(g)->localToContent(0, 0).x, 432, 1e-9);  // centred on its content

    // The image value "profile.jpg" works as a marker here: the picture then comes from the
    // profileimage field, although no file of that name was written.
    kex::PLAYER().set("image", "profile.jpg");
    EXPECT_EQ(picture(kex::emake::profileImage())->file, "photo_17.jpg");

    kex::DT().set("isZovra", true);
    // The type may be stored as a number or as text, and 10 in either form shows "?" in place of
    // the number. Other types, such as "4" below, show as they are.
    for (const eng::Value& t : {eng::Value(10), eng::Value("10")}) {
        kex::PLAYER().set("zovraType", t);
        eng::GroupPtr b = kex::emake::profileImage();
        ASSERT_EQ(b->numChildren(), 3u);
        EXPECT_EQ(std::static_pointer_cast<eng::Text>(b->child(2))->text(), "?");
    }
    kex::PLAYER().set("zovraType", "4");
    EXPECT_EQ(std::static_pointer_cast<eng::Text>(kex::emake::profileImage()->child(2))->text(), "4");

    kex::PLAYER().set("image", "images/avatars/none.png");
    EXPECT_EQ(picture(kex::emake::profileImage())->file, kex::overload::kPlaceholder);
}

TEST_F(PictureTest, ProfileImageFriendTakesTheStoredFriend) {
    writePicture("profile.jpg", 8, 8, 1, 2, 3);
    kex::PLAYER().set("objectId", "abc");
    // The friend is found by the player's objectId: the record "abc" in the data tree holds a
    // friend entry, and the picture and badge number come from there, not from PLAYER.
    kex::dataTree().set("abc", eng::Value::table({{"friend", eng::Value::table({{"image", "profile.jpg"}, {"zovraType", 2}})}}));
    kex::DT().set("isZovra", true);
    eng::GroupPtr g = kex::emake::profileImageFriend();
    EXPECT_EQ(std::static_pointer_cast<eng::Image>(g->child(0))->file, "profile.jpg");
    EXPECT_EQ(std::static_pointer_cast<eng::Text>(g->child(2))->text(), "2");
}

}  // namespace
