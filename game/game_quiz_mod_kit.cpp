// The shared screen kit of game_quiz_mod: the drawing and animation members that screens
// all over the app call (pie, slide pager, galleries, dim layer, bottom band, level menus,
// the player's picture, the card flips and the diagnostics).
#include <cmath>
#include <set>

#include "app/globals.h"
#include "app/strings.h"
#include "core/overload.h"
#include "engine/core/log.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/tween.h"
#include "game/game_quiz_mod.h"
#include "game/game_quiz_mod_kit.h"
#include "utils/screen.h"

namespace kex {

namespace {

// A drag must go beyond this many units to turn a page; exactly 20 does not.
constexpr double kSwipeThreshold = 20;
constexpr double kBulletSpacing = 22;
constexpr double kMenuSpacing = 58;
constexpr double kCellSpacing = 84;
// Has to match the 3 by 3 loops in `gallery`, as the page count is worked out from it.
constexpr int kGalleryCells = 9;

void diag(const std::string& line) { eng::log::print("game_quiz_mod: " + line); }

using quizkit::centredText;
using quizkit::tweenTo;

// The eight corner offsets as tween channels.
eng::Transitions::Props corners(const eng::CornerOffsets& c) {
    // The corners run top-left, bottom-left, bottom-right, top-right. Each value is a shift from
    // the corner's normal place, so all zeros means an undistorted object.
    return {{"path.x1", c.x1}, {"path.y1", c.y1}, {"path.x2", c.x2}, {"path.y2", c.y2},
            {"path.x3", c.x3}, {"path.y3", c.y3}, {"path.x4", c.x4}, {"path.y4", c.y4}};
}

// The two edge-on poses: the object a vertical line through its centre, one edge at full
// height, the other shrunk to the centre point.
eng::CornerOffsets rightSideAway(double w, double h) { return {w / 2, 0, w / 2, 0, -w / 2, -h / 2, -w / 2, h / 2}; }
// Corners 1 and 2, the left edge, close to the centre point, while 3 and 4 keep their height. For
// a width of 100 and a height of 60, corner 1 shifts by (50, 30) and corner 4 by (-50, 0), so both
// land on the centre line.
eng::CornerOffsets leftSideAway(double w, double h) { return {w / 2, h / 2, w / 2, -h / 2, -w / 2, 0, -w / 2, 0}; }

// Halves round up: 2.5 gives 3 and 2.4 gives 2.
int64_t wholeNearest(double v) { return static_cast<int64_t>(std::floor(v + 0.5)); }

}  // namespace

GameQuizMod::GameQuizMod() {
    const Screen& sx = SX();
    // The resting x of a pager layer on page 1; `setPoint` counts the other pages from it. It is
    // read from the screen once, at construction.
    ORIGIN = sx.originX - sx.offsetX - sx.rightInset / 2;
}

// ---- pie ---------------------------------------------------------------------------

eng::GroupPtr GameQuizMod::pie(double angle, double size, const std::string& colour, const std::string& label) {
    // The group comes back without a parent, for the caller to insert and place.
    eng::GroupPtr g = eng::newGroup();
    overload::displayImageGr(g.get(), games_collection_IMAGES + "roundbase.png", size, size);
    // `colour` is a part of the picture's file name, not a paint value.
    eng::ImagePtr top = overload::displayImageGr(g.get(), games_collection_IMAGES + "center" + colour + ".png", size, size);
    top->name = "pieCenter";
    eng::TextPtr t = centredText(g.get(), label + "%", 0, 20, 12);
    t->name = "pieLabel";
    top->rotation = 0;
    // The turn takes 4 seconds whatever the angle is. The label is printed as given and is not
    // worked out from `angle`.
    tweenTo(top, {{"rotation", angle}}, {.time = 4000, .ease = eng::easing::linear});
    return g;
}

// ---- slide pager -------------------------------------------------------------------

void GameQuizMod::createSlide(const eng::Value& slide) {
    screens.clear();
    bullets.clear();
    mainBack.reset();
    // Each layer has its part: the first holds the background and the fifth the bullets, and both
    // stay still. The three between move with the pages; `setMenu` uses the third and the
    // galleries the fourth.
    for (int i = 0; i < 5; ++i) {
        eng::GroupPtr layer = eng::newGroup(group.get());
        layer->name = "slideLayer" + std::to_string(i + 1);
        screens.push_back(layer);
    }
    if (slide["mainBack"].isString()) {
        // Natural size, halved: the pictures are drawn at twice the content resolution.
        const std::string path = slide["mainBack"].asString();
        // The name comes from the slide's data, so it is opened only if `safeJoin` accepts it
        // under the documents folder. Otherwise it is logged and the pager goes without a
        // background.
        if (eng::fs::safeJoin(eng::fs::documentsDir(), path)) {
            mainBack = eng::newImage(screens[0].get(), path, eng::fs::Folder::Documents);
            mainBack->xScale = mainBack->yScale = 0.5;
            mainBack->x = SX().XX;
            mainBack->y = 160;
            eng::Value a = slide["mainBackParams"]["alpha"];
            mainBack->alpha = a.isNumeric() ? a.asNumber() : 1;
            mainBack->name = "mainBack";
            // A missing picture leaves the pager without a background rather than a placeholder.
            if (mainBack->loadFailed()) diag("the pager's background " + path + " cannot be opened");
        } else {
            diag("refused the pager's background name \"" + path + "\"");
        }
    }
    const int64_t pages = slide["final"].asInt(1);
    const int64_t status = slide["status"].asInt(1);
    // A single page gets no bullets; `setBullets` then finds an empty list and lights nothing.
    if (pages > 1) {
        eng::GroupPtr row = eng::newGroup(screens[4].get());
        row->name = "bullets";
        for (int64_t i = 1; i <= pages; ++i) {
            const double bx = kBulletSpacing * static_cast<double>(i - 1);
            eng::ImagePtr outline = overload::displayImageGr(row.get(), "images/buttons/circle.png", 10, 10);
            outline->x = bx;
            outline->name = "bulletOutline";
            eng::ImagePtr filled = overload::displayImageGr(row.get(), "images/buttons/circle_dark.png", 14, 14);
            filled->x = bx;
            filled->name = "bulletFilled";
            // Every page keeps its outline, and only the current page's filled dot shows.
            // `bullets` holds the filled ones alone, as they are what `setBullets` switches.
            filled->isVisible = i == status;
            bullets.push_back(filled);
        }
        // Lets the row be placed as one block, so it stays centred on 240 for any number of pages.
        row->anchorChildren = true;
        row->x = 240;
        row->y = slide["bulletPos"].asNumber();
    }
}

// Where the moving layers stand to show a page. With an `ORIGIN` of 0 and a width of 480, page 3
// needs the layers at -960.
double GameQuizMod::setPoint(int page) const { return ORIGIN - SX().WIDTH * (page - 1); }

// Where a page's content sits inside its layer, the opposite of `setPoint`: at width 480 page 3
// lies at 960, and a layer moved to -960 brings it back to the screen.
double GameQuizMod::setPointSlide(int page) const { return SX().WIDTH * (page - 1); }

void GameQuizMod::setSlide(int page) {
    // Moves the three middle layers at once, without a tween. The size check lets it run before
    // `createSlide` has made them.
    for (size_t i = 1; i <= 3 && i < screens.size(); ++i) screens[i]->x = setPoint(page);
}

void GameQuizMod::setBullets(int page) {
    for (auto& b : bullets) b->isVisible = false;
    // Pages count from 1 and the vector from 0. A page out of range leaves all dots dark.
    if (page >= 1 && static_cast<size_t>(page) <= bullets.size()) bullets[page - 1]->isVisible = true;
}

// Handles one touch of the pager. "moved" only records the distance in `slide`, "ended" decides on
// the turn, and other phases change nothing. The current page lives in `slide` under "status", so
// the same table must be passed for each event.
eng::Value GameQuizMod::sceneEvent(const eng::TouchEvent& event, const eng::Value& slide) {
    if (!slide.isTable()) return slide;
    if (event.phase == "moved") {
        slide.set("dX", event.x - event.xStart);
        return slide;
    }
    if (event.phase != "ended") return slide;
    // The drag distance of the last touch stays recorded: a touch that ends without moving
    // repeats the last turn.
    const double dX = slide["dX"].asNumber();
    const int64_t status = slide["status"].asInt(1);
    const int64_t pages = slide["final"].asInt(1);
    // Records the page before starting the tweens, so a swipe made while the layers still move
    // counts from the new page.
    auto turn = [&](int64_t page, eng::Ease second) {
        slide.set("status", page);
        setBullets(static_cast<int>(page));
        const double to = setPoint(static_cast<int>(page));
        // The layers cover the same distance in 500, 1000 and 1500 ms, so they drift apart on the
        // way and meet at the end. Only the second layer's ease depends on the direction.
        const eng::Ease eases[] = {eng::easing::outExpo, second, eng::easing::inOutElastic};
        const double times[] = {500, 1000, 1500};
        for (size_t i = 1; i <= 3 && i < screens.size(); ++i)
            tweenTo(screens[i], {{"x", to}}, {.time = times[i - 1], .ease = eases[i - 1]});
    };
    // A drag to the right goes back and one to the left goes forward: on page 2 of 3, a distance
    // of -35 turns to page 3 and 35 to page 1. At the first and last page a drag outwards does
    // nothing.
    if (dX > kSwipeThreshold) {
        if (status > 1) turn(status - 1, eng::easing::inOutElastic);
    } else if (dX < -kSwipeThreshold && status < pages) {
        turn(status + 1, eng::easing::inOutExpo);
    }
    return slide;
}

// ---- placeholder galleries ---------------------------------------------------------

namespace {

template <class Cell>
void gallery(GameQuizMod& m, const eng::Value& list, Cell cell) {
    // Rounds to the nearest whole page: 9 entries give 1 page, 14 give 2, and fewer than 5 give
    // none.
    const int64_t pages = wholeNearest(static_cast<double>(list.length()) / kGalleryCells);
    // Starts with the fields `sceneEvent` and `createSlide` read: page 1, no drag, the page count
    // and the height of the bullets. It must be set before `createSlide`, which also makes the
    // layer the pages go into.
    m.s = eng::Value::table({{"status", 1}, {"dX", 0}, {"initial", 1}, {"final", pages}, {"bulletPos", 288},
                             {"background", eng::Value::table()}});
    m.createSlide(m.s);
    for (int64_t p = 1; p <= pages; ++p) {
        eng::GroupPtr page = eng::newGroup(m.screens[3].get());
        page->name = "galleryPage" + std::to_string(p);
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 3; ++c) {
                const double x = kCellSpacing * (c - 1), y = kCellSpacing * (r - 1);
                // Called once for each cell. The entries of `list` are not read; only its length
                // matters, through the page count.
                auto [picture, label] = cell();
                eng::ImagePtr img = overload::displayImageGr(page.get(), picture, 64, 64);
                img->x = x;
                img->y = y;
                img->name = "galleryCell";
                centredText(page.get(), label, x, y + 42, 8);
            }
        }
        page->anchorChildren = true;
        // Pages stand side by side, one screen width apart, and come into view as `setPoint` moves
        // their layer.
        page->x = SX().XX + m.setPointSlide(static_cast<int>(p));
        page->y = SX().YY - 20;
    }
}

}  // namespace

void GameQuizMod::setFriends(const eng::Value& list) {
    gallery(*this, list, [] {
        // Picked anew for each cell, so the same picture can appear more than once.
        return std::pair<std::string, std::string>{"images/avatars/" + std::to_string(kex::randomInt(1, 20)) + ".png",
                                                   "nome"};
    });
}

void GameQuizMod::setBadges(const eng::Value& list) {
    gallery(*this, list, [this] {
        return std::pair<std::string, std::string>{
            games_collection_IMAGES + "images/badge" + std::to_string(kex::randomInt(1, 6)) + ".png", ""};
    });
}

// ---- dim layer and bottom band -----------------------------------------------------

eng::GroupPtr GameQuizMod::setScreenBlack(double alpha) {
    eng::GroupPtr g = eng::newGroup();
    g->name = "screenBlack";
    const Screen& sx = SX();
    // Centred on the screen and as large as it, at the opacity given. `transp` refers to the
    // rectangle of the latest call only.
    transp = eng::newRect(g.get(), sx.XX, sx.YY, sx.WIDTH, sx.HEIGHT);
    transp->fill = eng::Paint::rgb(0, 0, 0, alpha);
    return g;
}

eng::GroupPtr GameQuizMod::setBottom() {
    eng::GroupPtr g = eng::newGroup();
    g->name = "bottomBand";
    const Screen& sx = SX();
    // Widens the band by the side offsets so that it reaches both edges: an `offsetX` of -40
    // starts it at -40 with a width of 560, which ends at 520.
    eng::ShapePtr band = eng::newRect(g.get(), sx.offsetX, 250 - sx.offsetY, 480 - 2 * sx.offsetX, 90 - sx.offsetY);
    band->anchorX = band->anchorY = 0;
    band->fill = eng::Paint::rgb(0, 0, 0, 0.5);
    return g;
}

// ---- level menus -------------------------------------------------------------------

void GameQuizMod::setMenu() {
    eng::Value rows = DT()["menuButtons"];
    // Without rows the menus already built, and `player_teams`, stay as they are.
    if (!rows.isTable() || rows.length() == 0) return;
    menu = rows;
    std::set<std::string> levels;
    for (int64_t i = 1; i <= rows.length(); ++i) {
        eng::Value row = rows[i];
        if (!row.isTable()) continue;
        // The titles are replaced by their text in the current language before `createMenu` reads
        // them as plain strings.
        row.set("title", FX::languageText(row["title"], kex::language()));
        row.set("subtitle", FX::languageText(row["subtitle"], kex::language()));
        // A set, so each level counts once however many rows it has.
        levels.insert(row["idLevel"].asString());
    }
    // Levels are numbered 1 to N: rows of a level above the count of levels are in no menu.
    const int count = static_cast<int>(levels.size());
    // The menus live in layer 3 of the pager in force; without one, in the screen's group.
    const bool inPager = screens.size() == 5;
    eng::GroupPtr holder = inPager ? screens[2] : group;
    grMenu.clear();
    for (int l = 1; l <= count; ++l) {
        MenuGroupPtr g = createMenu(l);
        grMenu[std::to_string(l)] = g;
        if (holder) holder->insert(g);
    }
    if (inPager) {
        holder->anchorChildren = true;
        holder->x = 240;
        holder->y = 160;
        // Starts at half size and half strength and grows to full in 500 ms, after a wait of 100.
        // With `anchorChildren` set it grows around its centre. The screen's own group is not
        // animated.
        holder->xScale = holder->yScale = 0.5;
        holder->alpha = 0.5;
        tweenTo(holder, {{"xScale", 1}, {"yScale", 1}, {"alpha", 1}},
                {.time = 500, .delay = 100, .ease = eng::easing::linear});
    }
    player_teams = DT()["playerTeams"];
}

GameQuizMod::MenuGroupPtr GameQuizMod::createMenu(int level) {
    auto g = std::make_shared<MenuGroup>();
    g->name = "menuLevel" + std::to_string(level);
    g->isVisible = false;
    for (int64_t i = 1; i <= menu.length(); ++i) {
        eng::Value row = menu[i];
        // A loose comparison, so a level written as text in the data still matches the number.
        if (!row.isTable() || !eng::looseEquals(row["idLevel"], level)) continue;
        // Placed by the row's place in the whole list, so rows of a level that are not next
        // to each other leave gaps.
        const double x = kMenuSpacing * static_cast<double>(i - 1);
        const std::string tag = row["tag"].asString();
        eng::ImagePtr icon = overload::displayImageGr(g.get(), "images/buttons/menu/" + row["icon"].asString(), 50, 50);
        icon->x = x;
        icon->name = "menuKey_" + tag;
        icon->isHitTestable = true;
        icon->userData.set("tag", tag);
        // A row without a numeric target carries 0. Tag and target travel on the icon, where the
        // touch handler can find them.
        icon->userData.set("gotoLevel", row["gotoLevel"].isNumeric() ? row["gotoLevel"].asNumber() : 0.0);
        if (tag == "Back") icon->xScale = icon->yScale = 0.8;
        // `showMenu` and `hideMenu` attach and remove listeners through this list, so an icon
        // missing from it would not react.
        g->keys.push_back(icon);
        centredText(g.get(), row["title"].asString(), x, 31, 11);
        centredText(g.get(), row["subtitle"].asString(), x, 43, 9);
    }
    g->anchorChildren = true;
    return g;
}

void GameQuizMod::showMenu(int level) {
    auto it = grMenu.find(std::to_string(level));
    if (it == grMenu.end() || !it->second) return;
    MenuGroup& g = *it->second;
    g.isVisible = true;
    // `hideMenu` leaves the group shrunk to 0.01, so the scale has to be set back.
    g.xScale = g.yScale = 1;
    // `armed[i]` is the listener on `keys[i]`. The old ones go first, so showing a menu twice does
    // not make a key answer twice.
    for (size_t i = 0; i < g.armed.size() && i < g.keys.size(); ++i) g.keys[i]->removeListener(g.armed[i]);
    g.armed.clear();
    for (auto& key : g.keys) {
        // `menuTouch` is looked up at each touch, so it can be set or replaced after the menu is
        // shown. Until it is set the touch is reported as not handled.
        g.armed.push_back(key->addTouchListener([this](const eng::TouchEvent& e) {
            return menuTouch ? menuTouch(e) : false;
        }));
    }
}

void GameQuizMod::hideMenu(int level) {
    auto it = grMenu.find(std::to_string(level));
    if (it == grMenu.end() || !it->second) return;
    MenuGroupPtr g = it->second;
    // The listeners go before the shrinking starts, so a key does not react during those 250 ms.
    for (size_t i = 0; i < g->armed.size() && i < g->keys.size(); ++i) g->keys[i]->removeListener(g->armed[i]);
    g->armed.clear();
    tweenTo(g, {{"xScale", 0.01}, {"yScale", 0.01}},
            {.time = 250, .onComplete = [](eng::DisplayObject& o) { o.isVisible = false; }});
}

// ---- the player's picture ----------------------------------------------------------

eng::GroupPtr GameQuizMod::profileImage() {
    eng::GroupPtr g = eng::newGroup();
    g->name = "profileImage";
    eng::Value p = PLAYER();
    // "profile.jpg" marks a player with a photo of their own, whose file name is in
    // `profileimage`; it is cut to a circle. Any other name is drawn as it is, without a mask.
    if (p["image"].asString() != "profile.jpg") {
        overload::displayImageGr(g.get(), p["image"].asString(), 80, 80);
    } else {
        eng::ImagePtr photo = overload::displayImageGr(g.get(), p["profileimage"].asString(), 100, 100);
        photo->setMask(eng::Mask::load("images/circlemask.png", eng::fs::Folder::Documents));
        photo->maskScaleX = photo->maskScaleY = 0.5;
    }
    return g;
}

// ---- card flips --------------------------------------------------------------------

void GameQuizMod::flipA(const eng::DisplayPtr& front, const eng::DisplayPtr& back, double x, double y, double w,
                        double h, double time, double delay, Completion done) {
    // If either object is missing nothing moves, and `done` is not called.
    if (!front || !back) return;
    for (const auto& o : {front, back}) {
        // Both go to one place with their corners reset, so the pose left by an earlier flip does
        // not carry over.
        o->x = x;
        o->y = y;
        o->path = {};
    }
    // The back waits edge-on, so it cannot be seen until the front has turned away.
    back->path = leftSideAway(w, h);
    tweenTo(front, corners(rightSideAway(w, h)), {.time = time, .delay = delay, .ease = eng::easing::inExpo});
    // An empty callback is replaced by one that does nothing, so `finish` can always be called.
    Completion finish = done ? std::move(done) : Completion(&GameQuizMod::noCallback);
    // Starts when the front's turn ends, so the whole flip takes `delay` plus twice `time`: 2000
    // and 500 make 3000 ms. `done` runs at that point.
    tweenTo(back, corners({}),
            {.time = time, .delay = delay + time, .ease = eng::easing::outExpo,
             .onComplete = [finish](eng::DisplayObject&) { finish(); }});
}

void GameQuizMod::flipB(const eng::DisplayPtr& front, const eng::DisplayPtr& back, double x, double y, double w,
                        double h, double time, double delay, Completion done) {
    if (!front || !back) return;
    for (const auto& o : {front, back}) {
        o->x = x;
        o->y = y;
    }
    // A reference, so the next lines change the front itself. `y1` and `y2` are not reset and keep
    // their values.
    eng::CornerOffsets& f = front->path;
    f.x1 = f.x2 = f.x3 = f.x4 = 0;
    f.y3 = f.y4 = 0;
    // Has to be copied before the next line, which overwrites the path that `f` refers to.
    const eng::CornerOffsets flat = f;  // the front's corners it comes back to
    front->path = leftSideAway(w, h);
    const eng::CornerOffsets away = rightSideAway(w, h);
    // The mirror of `flipA`: here the back turns away first and the front opens after it. `y1` and
    // `y2` are left out, as they are 0 in this pose.
    tweenTo(back,
            {{"path.x1", away.x1}, {"path.x2", away.x2}, {"path.x3", away.x3}, {"path.x4", away.x4},
             {"path.y3", away.y3}, {"path.y4", away.y4}},
            {.time = time, .delay = delay, .ease = eng::easing::inExpo});
    Completion finish = done ? std::move(done) : Completion(&GameQuizMod::noCallback);
    tweenTo(front, corners(flat),
            {.time = time, .delay = delay + time, .ease = eng::easing::outExpo,
             .onComplete = [finish](eng::DisplayObject&) { finish(); }});
}

// ---- diagnostics -------------------------------------------------------------------

void GameQuizMod::levelStatus() {
    eng::Value hl = results["game"]["historyLevel"];
    // Only level 10 is tested. When it is missing, levels 10 to 20 all get a total of 0, replacing
    // what 11 to 20 may have held.
    if (hl.isTable() && hl["10"].isNil())
        for (int l = 10; l <= 20; ++l) hl.set(std::to_string(l), eng::Value::table({{"total", 0}}));
    for (int n = 1; n <= 100; ++n) {
        const std::string k = std::to_string(n);
        eng::Value from = startLevel[k], to = finalLevel[k];
        // The report ends at the first level that lacks a first or a last question, so levels
        // after a gap are not listed.
        if (from.isNil() || to.isNil()) break;
        // Both ends belong to the level, hence the 1: questions 11 to 20 make 10. A level without
        // history reports 0 right answers.
        eng::log::print("level " + k + ": questions " + from.asString() + " to " + to.asString() + " (" +
                        std::to_string(to.asInt() - from.asInt() + 1) + "), answered right " +
                        hl[k]["total"].asString("0"));
    }
}

void GameQuizMod::print(const std::string& text) const {
    // Silent unless `debug` is set, unlike `diag`, which logs each time.
    if (debug) eng::log::print(text);
}

}  // namespace kex
