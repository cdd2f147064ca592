// The answer board of game_quiz_mod: one round's question, its four cards dealt under
// covers, the flips, the marker bars, the slide-out, and the counters of the play screen.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "app/globals.h"
#include "core/overload.h"
#include "engine/core/log.h"
#include "game/game_quiz_mod.h"
#include "game/game_quiz_mod_kit.h"
#include "utils/screen.h"

namespace kex {

namespace {

using quizkit::after;
using quizkit::paint;
using quizkit::tweenTo;

void diag(const std::string& line) { eng::log::print("game_quiz_mod: " + line); }

std::string keyText(int64_t n) { return std::to_string(n); }

// Template fields are optional, so a missing field, or one that is not numeric, gives the caller's
// fallback.
double num(const eng::Value& v, double fallback) { return v.isNumeric() ? v.asNumber() : fallback; }

// `x` is the text's centre with the default `anchorX` of 0.5; the score lines pass 0, which makes
// it the left edge. A nil colour leaves the text's own default fill.
eng::TextPtr label(eng::Group* parent, const std::string& s, double x, double y, double size, const eng::Value& colour,
                  const std::string& align = "center", double anchorX = 0.5) {
    eng::TextOptions o;
    o.text = s;
    o.x = x;
    o.y = y;
    o.fontSize = size;
    o.align = align;
    auto t = eng::newText(parent, o);
    t->anchorX = anchorX;
    t->anchorY = 0.5;
    if (!colour.isNil()) t->fill = paint(colour);
    return t;
}

// Placed by its top-left corner and built hidden, so `alpha` is only how strong the bar looks once
// something else makes it visible.
eng::ShapePtr bar(eng::Group* parent, const std::string& name, double x, double y, double w, double h,
                  const eng::Value& colour, double alpha) {
    auto r = eng::newRect(parent, x, y, w, h);
    r->anchorX = r->anchorY = 0;
    r->fill = paint(colour);
    r->alpha = alpha;
    r->isVisible = false;
    r->name = name;
    return r;
}

const char* const kMask = "images/covermask.jpg";
constexpr double kMaskScale = 0.54;

// `cx` and `cy` place the mask's centre in the object's own coordinates. A card group grows from
// its top-left corner and so passes half the card's size, while a cover image passes 0, 0.
void maskCard(eng::DisplayObject& o, double cx, double cy) {
    o.setMask(eng::Mask::load(kMask, eng::fs::Folder::Documents));
    o.maskScaleX = o.maskScaleY = kMaskScale;
    o.maskX = cx;
    o.maskY = cy;
}

}  // namespace

// ---- shuffle and question --------------------------------------------------------------

eng::Value GameQuizMod::shufle(int n) {
    // The list holds the numbers 1 to n, each once, before `shufleGame` mixes it; an n of 0 hands
    // it an empty list.
    eng::Value list = eng::Value::array();
    for (int i = 1; i <= n; ++i) list.push(i);
    return shufleGame(list);
}

void GameQuizMod::setQuestion() {
    eng::TextOptions o;
    o.width = 352;
    o.fontSize = 14;
    o.align = "center";
    o.x = SX().XX;
    o.y = 35;
    question = eng::newText(group.get(), o);
    question->name = "question";
    question->anchorX = question->anchorY = 0.5;
}

namespace {
// The face and size a card type's template gives the question: a size, "bold", or neither.
void questionFace(const eng::Value& font, std::string& face, double& size) {
    // A number means the default face at that size. Any other value keeps size 14, and only "bold"
    // changes the face. `warmQuestionFaces` calls this too, so the glyphs it prepares are the ones
    // the question will use.
    if (font.isNumeric()) {
        face.clear();
        size = font.asNumber();
        return;
    }
    face = font.asString() == "bold" ? "native.systemFontBold" : "";
    size = 14;
}
}  // namespace

// Draws the round's next question and leaves its index in `offset`, which `setQuad` and
// `createCovers` read, so it has to run before them. Each call moves the pointer on by one, so it
// is to be called once a round.
void GameQuizMod::createQuestion() {
    rnd = 9999;
    eng::Value g = results["game"];
    const int64_t pointer = g["pointer"].asInt(1);
    eng::Value at = g["list"][pointer];
    // A level with fewer than six playable questions leaves later rounds without one.
    offset = at.isNumeric() ? at.asNumber() : 0;
    if (!at.isNumeric()) diag("round " + round + " has no question in the drawn list");
    eng::Value q = QUESTIONS[static_cast<int64_t>(offset)];
    eng::Value roundEntry = results["last"]["round"][pointer];
    if (roundEntry.isTable()) roundEntry.set("question", q["question"]);
    // The pointer moves on even when no question was found or there is no question text to fill,
    // because this stands before the early return.
    g.set("pointer", pointer + 1);
    x = template_["card"]["type"][q["type"].asString()];
    if (!question) return;
    // The first entry of `cards` holds the question's words; the answers follow from the second
    // entry on, which is why `setQuad` adds 1 to its index.
    const std::string words = q["cards"][1]["text"].asString();
    const eng::Value font = x["titleFont"], colour = x["titleColor"];
    eng::TextPtr t = question;
    // The words change only once the old ones have faded out, then the text fades back in. The
    // closure holds copies, so it does not depend on `x` or the question still being the same 500
    // ms later.
    tweenTo(t, {{"alpha", 0}}, {.time = 500, .onComplete = [t, words, font, colour](eng::DisplayObject&) {
                                    std::string face;
                                    double size = 14;
                                    questionFace(font, face, size);
                                    // The template's size is restored first, because the previous
                                    // question may have shrunk the text. The loop below then takes
                                    // one unit at a time while the text is taller than 60: from 14
                                    // it can go to 13, 12, 11 and 10, and it stops at 10 even if
                                    // the text is still too tall.
                                    t->setFont(face, size);
                                    t->setText(words);
                                    if (!colour.isNil()) t->fill = paint(colour);
                                    while (t->height() > 60 && t->fontSize() > 10) t->setFontSize(t->fontSize() - 1);
                                    tweenTo(t, {{"alpha", 1}}, {.time = 500});
                                }});
}

void GameQuizMod::clearQuestion() {
    // The text object stays, since `createQuestion` fills it again and does nothing visible
    // without it.
    if (question) question->setText("");
}

// ---- cards -----------------------------------------------------------------------------

void GameQuizMod::setQuad() {
    // Uses the `offset` that `createQuestion` left, and sets `x` again from the question's type,
    // as `slotCorner` and `createCard` take their sizes and colours from it.
    eng::Value q = QUESTIONS[static_cast<int64_t>(offset)];
    x = template_["card"]["type"][q["type"].asString()];
    eng::Value order = shufleCard[round];
    eng::Value p = x["params"];
    card = eng::Value::table();
    cards = eng::Value::table();
    for (int i = 1; i <= tCards; ++i) {
        // `win` is the answer's number before shuffling, and number 1 is the right one. If
        // `order[3]` is 1, card 3 shows `cards[2]` of the question and is the right card; if it is
        // 4, card 3 shows `cards[5]` and is a wrong one.
        const int64_t win = order[i].asInt(0);
        eng::Value c = q["cards"][win + 1];
        const std::string image = c["image"].asString();
        // Joins the type's layout with this answer's text and picture, so `createCard` needs one
        // table per card. An empty picture name stays empty instead of becoming a bare folder
        // path, and `createCard` then draws no picture.
        eng::Value d = eng::Value::table({
            {"image", image.empty() ? "" : games_collection_PHOTOS + image},
            {"imageX", x["imageW"]},        {"imageY", x["imageH"]},
            {"background", x["background"]}, {"backgroundColor", x["backgroundColor"]},
            {"width", x["width"]},          {"height", x["height"]},
            {"text", c["text"].asString()}, {"textWidth", p["width"]},
            {"fontSize", p["fontSize"]},    {"align", p["align"]},
            {"fontSizeMin", p["fontSizeMin"]}, {"textX", p["x"]},
            {"textY", p["y"]},              {"textAnchorX", p["anchorX"]},
            {"textAnchorY", p["anchorY"]},  {"textColor", p["textColor"]},
            {"win", win},                   {"tag", i},
        });
        card.set(i, d);
        // `cards` keeps just the slot and the answer's number, while `card` keeps the full
        // description used for drawing.
        cards.set(i, eng::Value::table({{"tag", i}, {"win", win}}));
    }
}

// Builds one card and also files its marker bars in `pos`, `posMulti`, `upWrong`, `up` and
// `upBadge`. `createQuad` must have emptied these first, or they would mix bars of two rounds. The
// group comes back without a parent.
eng::GroupPtr GameQuizMod::createCard(const eng::Value& d) {
    eng::GroupPtr g = eng::newGroup();
    const double w = num(d["width"], kCardW), h = num(d["height"], kCardH);
    const int tag = static_cast<int>(d["tag"].asInt(0));
    const bool right = eng::looseEquals(d["win"], 1);
    g->name = "card" + keyText(tag);
    if (d["background"].truthy()) {
        auto bg = eng::newRect(g.get(), 0, 0, w, h);
        bg->anchorX = bg->anchorY = 0;
        bg->fill = paint(d["backgroundColor"]);
    }
    // Without a picture height in the template the side bars take the full height of the card.
    const double imageH = num(d["imageY"], h);
    if (!d["image"].asString().empty()) {
        auto img = overload::displayImageGr(g.get(), d["image"].asString(), num(d["imageX"], 96), imageH);
        img->anchorX = img->anchorY = 0;
    }
    if (!d["text"].asString().empty()) {
        eng::TextOptions o;
        o.text = d["text"].asString();
        o.width = num(d["textWidth"], kCardW);
        o.x = num(d["textX"], 0);
        o.y = num(d["textY"], 0);
        o.fontSize = num(d["fontSize"], 12);
        o.align = d["align"].isString() ? d["align"].asString() : "center";
        auto t = eng::newText(g.get(), o);
        t->name = "cardText";
        t->anchorX = num(d["textAnchorX"], 0.5);
        t->anchorY = num(d["textAnchorY"], 0.5);
        if (!d["textColor"].isNil()) t->fill = paint(d["textColor"]);
        // A long answer shrinks until it fits the card, down to the minimum size.
        const double minSize = num(d["fontSizeMin"], 8);
        while (t->height() > h - 4 && t->fontSize() > minSize) t->setFontSize(t->fontSize() - 1);
    }
    const eng::Value colourRight = x["colorRight"], colourWrong = x["colorWrong"];
    const eng::Value side = right ? colourRight : colourWrong;
    // Centres the side bars on the card's height: a card 100 high with a picture height of 80
    // starts them at 10.
    const double barY = (h - imageH) / 2;
    // The left bar is filed under the card's number and the right one under the number plus 4, so
    // card 3 owns "3" and "7". With four cards the keys 1 to 8 never collide.
    pos[keyText(tag)] = bar(g.get(), "pos" + keyText(tag), 0, barY, kSideBarWidth, imageH, side, 0.3);
    pos[keyText(tag + 4)] = bar(g.get(), "pos" + keyText(tag + 4), w - kSideBarWidth, barY, kSideBarWidth, imageH, side, 0.3);
    // These bars use the same keys as `pos` but live in a map of their own, so `killBlue` can hide
    // them without touching the right and wrong colours.
    posMulti[keyText(tag)] = bar(g.get(), "posMulti" + keyText(tag), 0, barY, kSideBarWidth, imageH, "dodgerblue", 0.4);
    posMulti[keyText(tag + 4)] =
        bar(g.get(), "posMulti" + keyText(tag + 4), w - kSideBarWidth, barY, kSideBarWidth, imageH, "dodgerblue", 0.4);
    // Only the card with `win` 1 sets `up` and `upBadge`, which are single members. The others get
    // a top bar in the wrong colour, keyed from 9 on: card 3 files its bar as "11".
    if (right) {
        up = bar(g.get(), "up", w / 4, 0, w / 2, kTopBarHeight, x["colorLevelUP"], 0.5);
        upBadge = bar(g.get(), "upBadge", w / 4, h - kTopBarHeight, w / 2, kTopBarHeight, x["colorBadgeUP"], 0.5);
    } else {
        upWrong[keyText(tag + 8)] = bar(g.get(), "upWrong" + keyText(tag + 8), w / 4, 0, w / 2, kTopBarHeight, colourWrong, 0.5);
    }
    // The mask sits on the whole group, so it cuts background, picture, text and bars to one
    // shape.
    maskCard(*g, kCardW / 2, kCardH / 2);
    return g;
}

// Slots run 1, 2 along the top and 3, 4 below. With padding 10, width 150, height 90 and top 60,
// slot 1 is at (10, 60) and slot 4 at (2 * 10 + 150, 60 + 90 + 10), which is (170, 160). It reads
// `x`, so the question's type must be set before.
eng::Point GameQuizMod::slotCorner(int slot) const {
    const double p = num(x["padding"], 0), w = num(x["width"], kCardW), h = num(x["height"], kCardH),
                 t = num(x["top"], 0);
    const double cx = (slot == 2 || slot == 4) ? 2 * p + w : p;
    const double cy = (slot == 3 || slot == 4) ? t + h + p : t;
    return {cx, cy};
}

void GameQuizMod::createQuad() {
    // The old snapshots leave the screen before the maps are emptied, since `backs` is how this
    // code reaches them. The bar maps are emptied too, ready for `createCard` to fill.
    for (auto& [slot, b] : backs)
        if (b) b->removeSelf();
    backs.clear();
    backsGroups.clear();
    cardGroups.clear();
    pos.clear();
    posMulti.clear();
    upWrong.clear();
    up.reset();
    upBadge.reset();
    for (int i = 1; i <= tCards; ++i) {
        // Relies on `setQuad` having filled `card` for this round.
        eng::Value d = card[i];
        eng::GroupPtr g = createCard(d);
        g->userData.set("tag", i);
        g->userData.set("win", d["win"]);
        cardGroups[i] = g;
        eng::SnapshotPtr s = eng::newSnapshot(group.get(), kCardW, kCardH);
        s->name = "back" + keyText(i);
        s->anchorX = s->anchorY = 0;
        // The snapshot's units are centred on it: the card's top-left meets its top-left.
        g->x = -kCardW / 2;
        g->y = -kCardH / 2;
        // The card is drawn through its snapshot, so a later change to a bar or text inside it
        // needs `redrawCards` to show.
        s->group->insert(g);
        backsGroups[i] = s->group;
        s->userData.set("tag", i);
        s->userData.set("win", d["win"]);
        const eng::Point c = slotCorner(i);
        s->x = c.x;
        s->y = c.y;
        // Stays hidden until `flipCovers` turns its cover away.
        s->isVisible = false;
        s->isHitTestable = true;
        backs[i] = s;
    }
}

void GameQuizMod::createCovers() {
    eng::Value q = QUESTIONS[static_cast<int64_t>(offset)];
    // Set here as well, so the covers can be sized and placed by `slotCorner` whether or not
    // `setQuad` has run for this question.
    x = template_["card"]["type"][q["type"].asString()];
    // The last round's covers go once the new ones are made: their picture, held by them
    // alone, would otherwise be let go and read from its file again every round.
    const auto previous = std::move(cover);
    // A moved-from map is valid but its contents are not specified, so it is emptied before the
    // new covers go in.
    cover.clear();
    const double w = num(x["width"], kCardW), h = num(x["height"], kCardH);
    for (int i = 1; i <= tCards; ++i) {
        eng::ImagePtr c =
            overload::displayImageGr(group.get(), games_collection_IMAGES + template_["cover"].asString(), w, h);
        c->name = "cover" + keyText(i);
        c->anchorX = c->anchorY = 0;
        maskCard(*c, 0, 0);
        const eng::Point p = slotCorner(i);
        c->x = p.x;
        c->y = p.y;
        cover[keyText(i)] = c;
    }
    for (const auto& [k, c] : previous)
        if (c) c->removeSelf();
}

void GameQuizMod::warmQuestionFaces() {
    // A set of face and size pairs, so card types that share a look are prepared once and count
    // once towards the limit of four.
    std::set<std::pair<std::string, double>> faces;
    if (const auto* types = template_["card"]["type"].tableOrNull())
        for (const auto& [k, type] : *types) {
            std::string face;
            double size = 14;
            questionFace(type["titleFont"], face, size);
            faces.emplace(face, size);
            // What the banner's stand has frames for: a template of many sizes warms a few.
            if (faces.size() == 4) break;
        }
    // Measured at one pixel a unit, drawn at the stage's scale; a few letters a frame.
    double at = 0;
    const std::vector<std::string> pieces = eng::commonLetters(8);
    std::vector<double> densities{1.0};
    // At a stage scale of 1 both densities would be the same, so the second is added only when it
    // differs.
    if (const double scale = eng::Stage::current().metrics().scale; scale != 1.0) densities.push_back(scale);
    for (const auto& [face, size] : faces)
        for (double density : densities)
            for (const std::string& letters : pieces) {
                // The delay grows by one frame for each piece, so no two share a slot: two faces
                // at two densities with 10 pieces spread over 40 frames. Being in `boardTimers`,
                // pieces still waiting are dropped by `stopBoard`.
                at += eng::Runtime::kFrameMs;
                boardTimers.push_back(
                    after(at, [face, size, density, letters] { eng::warmGlyphs(face, size, density, letters); }));
            }
}

void GameQuizMod::prefetchBoard() const {
    // The mask is listed always and the cover only when the template names one as a string.
    std::vector<std::string> files{kMask};
    if (template_["cover"].isString()) files.push_back(games_collection_IMAGES + template_["cover"].asString());
    eng::Picture::prefetch(files, eng::fs::Folder::Documents);
}

// ---- the round's moves -----------------------------------------------------------------

int GameQuizMod::friendCard() const {
    // 9999 stands for no card, as it equals no slot. A recorded 0 passes the range check but also
    // matches nothing in `slideOut`, whose slots start at 1.
    if (!multiON) return 9999;
    const int64_t c = friend_["play"][round]["card"].asInt(9999);
    return (c >= 0 && c <= 4) ? static_cast<int>(c) : 9999;
}

void GameQuizMod::slide() {
    for (const eng::DisplayPtr& o : std::initializer_list<eng::DisplayPtr>{timeBack, timeText})
        if (o) o->isVisible = false;
    if (multiON) {
        for (const eng::DisplayPtr& o :
             std::initializer_list<eng::DisplayPtr>{timeBackFriend, cloudFriendON, cloudFriendOFF, timeTextFriend})
            if (o) o->isVisible = false;
        if (timeTextFriend) timeTextFriend->setText("");
    }
    // Without a full set of covers nothing moves and `state` is left as it was, so `createCovers`
    // has to come first.
    if (cover.size() < static_cast<size_t>(tCards)) return;
    sound("letterSound");
    for (int i = 1; i <= tCards; ++i) {
        eng::DisplayPtr c = cover[keyText(i)];
        // The cover already stands in its slot; that place must be read before the next line moves
        // it off the screen, because it is where the tween returns to.
        const double to = c->x;
        c->x = (i == 1 || i == 3) ? -300 : 780;
        eng::TweenParams p{.time = 500, .ease = eng::easing::linear};
        // All four covers travel for the same 500 ms, so the first one's arrival speaks for the
        // rest and `state` is set once.
        if (i == 1) p.onComplete = [this](eng::DisplayObject&) { state = "flipIn"; };
        tweenTo(c, {{"x", to}}, std::move(p));
    }
}

void GameQuizMod::flipCovers() {
    for (int i = 1; i <= tCards; ++i) {
        eng::SnapshotPtr b = backs[i];
        eng::DisplayPtr c = cover[keyText(i)];
        if (!b || !c) continue;
        b->isVisible = true;
        // After 2000 ms the cover turns edge-on for 500 ms, then the card opens for another 500
        // ms. The timers below follow from this: the sound at 2500, when the cards begin to open,
        // and the "timer" state at 3000, when they lie flat. Change these times together.
        flipA(c, b, b->x, b->y, kCardW, kCardH, 500, 2000);
    }
    boardTimers.push_back(after(2500, [this] { sound("cardsSound"); }));
    boardTimers.push_back(after(3000, [this] { state = "timer"; }));
}

// Sends the cards that no longer matter off the sides, then fades the chosen, the right and the
// partner's card, and last moves `state` to "next". Two or three of these may be the same slot;
// the single test in the loop still lists it once.
void GameQuizMod::slideOut(int chosen) {
    sound("cardsOutSound");
    const int right = rightSlot();
    const int partner = friendCard();
    const double delayOut = num(game["delayOutCards"], 0), delay = num(game["cardDelay"], 0),
                 stay = num(game["cardStay"], 0);
    std::vector<int> staying;
    for (int i = 1; i <= tCards; ++i) {
        eng::SnapshotPtr b = backs[i];
        if (!b) continue;
        if (i == chosen || i == right || i == partner) {
            staying.push_back(i);
            continue;
        }
        // The left column, slots 1 and 3, leaves to the left and the right column to the right.
        tweenTo(b, {{"x", (i == 1 || i == 3) ? -400.0 : 880.0}},
                {.time = 800, .delay = delayOut, .ease = eng::easing::linear});
    }
    // The slots are held by value and the snapshots looked up when the timer fires, so a snapshot
    // that is gone by then is skipped.
    boardTimers.push_back(after(delayOut + delay, [this, staying] {
        for (int i : staying)
            if (backs[i]) tweenTo(backs[i], {{"alpha", 0}}, {.time = 800});
    }));
    // `delay` counts twice: once before the fade and once after it starts. With `delayOut` 1000,
    // `delay` 500 and `stay` 800 the fade starts at 1500 and the next round at 2800.
    boardTimers.push_back(after(delayOut + delay + delay + stay, [this] { state = "next"; }));
}

void GameQuizMod::kill(int slot) {
    // `find` is used because indexing the map would add an empty entry for an unknown slot.
    auto it = backs.find(slot);
    if (it == backs.end() || !it->second) return;
    tweenTo(it->second, {{"alpha", 0}},
            {.time = 500, .onComplete = [](eng::DisplayObject& o) { o.isVisible = false; }});
}

void GameQuizMod::fadeAll() {
    // Fades only; unlike `kill` it leaves the cards visible at alpha 0.
    for (auto& [slot, b] : backs)
        if (b) tweenTo(b, {{"alpha", 0}}, {.time = 200});
}

void GameQuizMod::killBlue() {
    for (auto& [k, b] : posMulti)
        if (b) b->isVisible = false;
    // The bars sit inside the snapshots, so hiding them would not show until the cards are drawn
    // again.
    redrawCards();
}

// Sets the strength of the right, wrong and level bars, not whether they are visible: a hidden bar
// stays hidden. The blue bars in `posMulti` are left out.
void GameQuizMod::alphaMulti(double a) {
    if (upBadge) upBadge->alpha = a;
    if (up) up->alpha = a;
    for (auto& [k, b] : pos)
        if (b) b->alpha = a;
    for (auto& [k, b] : upWrong)
        if (b) b->alpha = a;
    redrawCards();
}

void GameQuizMod::redrawCards() {
    // A snapshot keeps showing its last drawn picture of the group until it is invalidated.
    for (auto& [slot, b] : backs)
        if (b) b->invalidate();
}

void GameQuizMod::stopBoard() {
    // Drops the waiting sounds, state changes and glyph work. Tweens are not in this list and run
    // on, with their completions.
    for (eng::TimerId& t : boardTimers) quizkit::cancelTimer(t);
    boardTimers.clear();
}

// ---- countdown, round counter and score line ------------------------------------------

eng::GroupPtr GameQuizMod::createTime() {
    eng::GroupPtr g = eng::newGroup();
    g->name = "time";
    eng::Value t = template_["timex"];
    timeBack = overload::displayImageGr(g.get(), games_collection_IMAGES + "loading.png", 42, 42);
    timeBack->name = "timeBack";
    // Two units under the template's size, so the default 28 gives 26.
    timeText = label(g.get(), "  ", 0, 0, num(t["fontSize"], 28) - 2, t["color"]);
    timeText->name = "timeText";
    // Built hidden, and `slide` hides both again at the start of each deal.
    timeBack->isVisible = timeText->isVisible = false;
    return g;
}

eng::GroupPtr GameQuizMod::createTimeFriend() {
    eng::GroupPtr g = eng::newGroup();
    g->name = "timeFriend";
    eng::Value t = template_["timex"];
    timeBackFriend = overload::displayImageGr(g.get(), games_collection_IMAGES + "loading_friend.png", 30, 30);
    cloudFriendON = overload::displayImageGr(g.get(), games_collection_IMAGES + "cloud_on.png", 16, 16);
    cloudFriendOFF = overload::displayImageGr(g.get(), games_collection_IMAGES + "cloud_off.png", 16, 16);
    // Half the player's template size: 28 gives 14.
    timeTextFriend = label(g.get(), "", 0, 0, num(t["fontSize"], 28) / 2, t["color"]);
    timeBackFriend->name = "timeBackFriend";
    cloudFriendON->name = "cloudFriendON";
    cloudFriendOFF->name = "cloudFriendOFF";
    timeTextFriend->name = "timeTextFriend";
    for (const eng::DisplayPtr& o :
         std::initializer_list<eng::DisplayPtr>{timeBackFriend, cloudFriendON, cloudFriendOFF, timeTextFriend})
        o->isVisible = false;
    return g;
}

void GameQuizMod::createRound() {
    eng::Value r = template_["round"];
    const double size = num(r["fontSize"], 18), y = num(r["y"], 24) - SX().offsetY;
    roundText = label(group.get(), "1", num(r["x"], 440), y, size, r["color"]);
    roundText->name = "roundText";
    // Sits half the number's size plus 2 below it: with size 18 and y 24 the caption is at 35,
    // before the screen offset is taken off.
    roundSubText = label(group.get(), text["round"].asString(), num(r["x"], 440), y + size / 2 + 2,
                         num(r["subFontSize"], 9), r["subColor"]);
    roundSubText->name = "roundSubText";
}

void GameQuizMod::addRound() {
    eng::TextPtr t = roundText;
    if (!t) return;
    // Copied now, so the number shown after the shrink is the round of this call even if `round`
    // changes meanwhile.
    const std::string now = round;
    tweenTo(t, {{"xScale", 0.01}, {"yScale", 0.01}}, {.time = 200, .onComplete = [t, now](eng::DisplayObject&) {
                                                          t->setText(now);
                                                          tweenTo(t, {{"xScale", 1}, {"yScale", 1}}, {.time = 200});
                                                      }});
}

void GameQuizMod::createScore() {
    eng::Value sc = template_["score"], lv = template_["level"];
    scoreGroup = eng::newGroup(group.get());
    scoreGroup->name = "scoreGroup";
    const double y = 290 - SX().offsetY, size = num(sc["fontSize"], 12);
    scoreTitle = label(scoreGroup.get(), text["score"].asString(), 8, y, size, sc["color"], "left", 0);
    scoreText = label(scoreGroup.get(), "00", 128, y, size, sc["colorScore"], "left", 0);
    scoreText->name = "scoreText";
    // The level line hangs below the score by half the score's size plus 6, which is 12 units at
    // size 12.
    levelTitle = label(scoreGroup.get(), info["level"].asString() + " " + level, 8, y + size / 2 + 6,
                      num(lv["fontSize"], 12), lv["color"], "left", 0);
}

void GameQuizMod::addScore() {
    // `round` is text, while the scores are kept under whole numbers; text that gives no number
    // counts as round 1.
    const int64_t r = eng::Value(round).asInt(1);
    if (!score.isTable()) score = eng::Value::array();
    // A won round earns the value of `gameTime`: a total of 30 and a `gameTime` of 12 give 42. Any
    // other outcome stores 0, so the round still has an entry for `finalScore`, and the shown
    // total need not change.
    if (winner == 1) {
        score.set(r, gameTime);
        totalScore += gameTime;
        if (scoreText) scoreText->setText(eng::Value(totalScore).asString());
    } else {
        score.set(r, 0);
    }
}

eng::GroupPtr GameQuizMod::finalScore() {
    eng::GroupPtr g = eng::newGroup();
    g->name = "finalScore";
    // `points` gives the score of a round, so the same drawing serves the player's row and the
    // friend's.
    auto row = [&](double y, auto points) {
        for (int r = 1; r <= 6; ++r) {
            // Rounds stand 54 apart, from 0 for the first to 270 for the sixth. A score of 0,
            // which a missing entry also comes to, gets the red circle.
            const double px = 54.0 * (r - 1), v = points(r);
            overload::displayImageGr(g.get(), games_collection_IMAGES + (v > 0 ? "green_circle.png" : "red_circle.png"),
                                     48, 48)
                ->x = px;
            // Reaches the circle as the last child of the group, so it must come before the labels
            // are added.
            g->children().back()->y = y;
            label(g.get(), eng::Value(v).asString(), px, y, 16, eng::Value());
            label(g.get(), keyText(r), px, y + 30, 10, eng::Value());
        }
    };
    row(0, [&](int r) { return score[r].asNumber(); });
    if (multiON) row(70, [&](int r) { return friend_["play"][keyText(r)]["score"].asNumber(); });
    return g;
}

void GameQuizMod::setParams(const eng::Value& target, const eng::Value& source) {
    // Copies the top level only: keys in `source` replace those in `target`, and other keys of
    // `target` stay. If either is not a table nothing changes.
    const eng::Table* t = source.tableOrNull();
    if (!t || !target.isTable()) return;
    for (const auto& [k, v] : *t) target.set(k, v);
}

}  // namespace kex
