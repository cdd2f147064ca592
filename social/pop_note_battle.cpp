/*
 * Shows a battle's note as a pop-up card, with text or a video and a way into the battle's game.
 * Building finds the game in DT.games, derives the play button's look and the note's content from
 * it and the battle row, then lays out the card, with placeholders for pictures still to be
 * downloaded. A tap on the button or an armed icon leads to play, a tap on the backdrop to close;
 * flags keep either from running twice. Delayed callbacks hold a weak reference to alive_, which
 * destroy replaces, so late ones return before touching the scene.
 */
#include "social/pop_note_battle.h"

#include <algorithm>

#include "app/code/effects.h"
#include "app/context.h"
#include "app/globals.h"
#include "app/services.h"
#include "app/strings.h"
#include "core/FX.h"
#include "core/emake.h"
#include "core/overload.h"
#include "core/static.h"
#include "engine/core/log.h"
#include "engine/gfx/stage.h"
#include "engine/ui/html.h"
#include "game/game_quiz_mod.h"
#include "game/game_quiz_mod_kit.h"
#include "utils/screen.h"

namespace kex {

namespace note_battle {

// Works in one pass over the input, so the "&" of an entity it has just written is not escaped
// again: a<b&c becomes a&lt;b&amp;c.
std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

// Each search starts from the beginning, so a match formed by a removal goes too: erasing "<p>"
// from "<<p>p>" leaves "<p>", which the next turn erases. The searched text must not be empty, or
// the loop would not end.
void eraseAll(std::string& s, std::string_view what) {
    for (size_t p; (p = s.find(what)) != std::string::npos;) s.erase(p, what.size());
}

std::string trimmed(const std::string& s) {
    const char* blank = " \t\r\n";
    const size_t b = s.find_first_not_of(blank);
    if (b == std::string::npos) return "";
    // For "  ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
    // Wholly blank text has returned above, so both searches find something here.
    return s.substr(b, s.find_last_not_of(blank) - b + 1);
}

// One secure web address and nothing else.
bool oneAddress(const std::string& s) {
    // The scheme takes 8 characters, so a size of 8 or less means nothing follows it. The search
    // for another "://" starts behind it and refuses two addresses run together.
    if (s.rfind("https://", 0) != 0 || s.find("://", 8) != std::string::npos || s.size() <= 8 || s.size() > 2048)
        return false;
    return std::none_of(s.begin(), s.end(), [](char c) {
        // The cast matters where char is signed: bytes of 128 and above would be negative there,
        // fall below the space character and refuse an address for its non-ASCII letters. With the
        // cast, control characters and the space are what this comparison catches.
        return static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>' || c == '"' || c == '\'';
    });
}

// The record with every text value escaped: a tag then brings text, never markup. The
// languages of a multi-language value survive, since "||" is not escaped.
eng::Value escapedFields(const eng::Value& record) {
    // The escaped values go into a new table, so the battle record itself keeps its raw text.
    eng::Value out = eng::Value::table();
    const eng::Table* t = record.tableOrNull();
    if (!t) return out;
    for (const auto& [k, v] : *t) out.set(k, v.isString() ? eng::Value(escapeHtml(v.asString())) : v);
    return out;
}

}  // namespace

// The note is a video when its text, without paragraph tags and outer blanks, is one address.
// Words beside the address make oneAddress fail, and the note is then shown as text with its tags
// replaced.
NoteText noteText(const eng::Value& battle, std::string_view lang) {
    NoteText out;
    std::string text = FX::languageText(battle["info"], lang);
    if (text.find("https://") != std::string::npos) {
        std::string address = text;
        // The tags are stripped from a copy; if the address test fails, the original text with its
        // paragraphs is still there for the styled note.
        eraseAll(address, "<p>");
        eraseAll(address, "</p>");
        address = trimmed(address);
        if (oneAddress(address)) {
            out.video = true;
            out.address = address;
            return out;
        }
    }
    // The escaping covers the inserted battle fields, not the note's own text, whose markup has to
    // survive for the styled text.
    out.html = FX::replaceTags(text, escapedFields(battle));
    return out;
}

// The lock is tested before the active state, so a game with isLock 1 and isActive 3 looks locked,
// not on stand-by. Missing numbers count as 0 and end in the play look, the one look whose icons
// also start the game.
PlayLook playLook(const eng::Value& game) {
    const double lock = game["isLock"].asNumber(0), active = game["isActive"].asNumber(0);
    if (lock == 1) return {PlayState::Locked, "blocked_button.png", "blocked_press.png", 0.8, false};
    if (lock == 2) return {PlayState::Missing, "cloud_button.png", "cloud_press.png", 0.8, false};
    if (active == 3) return {PlayState::StandBy, "standby_button.png", "standby_press.png", 0.8, false};
    return {PlayState::Play, "play_button.png", "play_button.png", 1, true};
}

// Follows the same order as playLook, lock first. A game with isActive 3 still opens from the
// button, although its look leaves the icons unarmed. Without a lock of 1 or 2, an isActive other
// than 1 or 3 does nothing, even under the play look. Stored results decide between the game's
// home and its splash.
PlayAction playAction(const eng::Value& game, bool resultsStored) {
    if (!game.isTable()) return PlayAction::Nothing;
    const double lock = game["isLock"].asNumber(0), active = game["isActive"].asNumber(0);
    if (lock == 1) return PlayAction::ToastLocked;
    if (lock == 2) return PlayAction::ToastMissing;
    if (active == 1 || active == 3) return resultsStored ? PlayAction::GameHome : PlayAction::GameSplash;
    return PlayAction::Nothing;
}

// Lists count from 1 and the first match wins. With no match the result is nil, which build and
// play recognise by its not being a table.
eng::Value gameOf(const eng::Value& games, const eng::Value& idGame) {
    for (int64_t i = 1; i <= games.length(); ++i)
        if (games[i].isTable() && eng::looseEquals(games[i]["idGame"], idGame)) return games[i];
    return eng::Value();
}

}  // namespace note_battle

namespace {

using namespace note_battle;

// Whether this run has loaded DT.games again for a note.
struct NoteRun {
    bool gamesLoaded = false;
};

void diag(const std::string& line) { eng::log::print("pop_note_battle: " + line); }

std::string appTextOr(const char* name, const char* fallback) {
    const eng::Value v = game_quiz_mod().info[name];
    // An entry that is missing, empty or not text gives the fallback.
    return v.isString() && !v.asString().empty() ? v.asString() : fallback;
}

eng::Transitions& tr() { return eng::Stage::current().transitions(); }

eng::ButtonPtr imageButton(eng::Group* parent, const std::string& id, double x, double y, double size,
                           const std::string& normal, const std::string& pressed, std::function<void()> release) {
    eng::ButtonOptions o;
    o.id = id;
    o.x = x;
    o.y = y;
    o.width = o.height = size;
    o.defaultFile = normal;
    o.overFile = pressed;
    // The callback is moved into the handler because the button uses it long after this function
    // has returned.
    o.onRelease = [release = std::move(release)](const eng::ButtonEvent&) {
        release();
        return true;
    };
    return eng::newButton(parent, o);
}

}  // namespace

void PopNoteBattle::create(const eng::SceneEvent& e) { build(e.params["battleRow"]); }

void PopNoteBattle::show(const eng::SceneEvent& e) {
    // Waits for the "did" phase, so this listener cannot close the note while the scene is still
    // coming in.
    if (e.phase != "did") return;
    DT().set("noteBattleStatus", true);
    std::weak_ptr<bool> alive = alive_;
    if (backdrop_)
        backdrop_->addTouchListener([this, alive](const eng::TouchEvent& t) {
            // Tested before anything else, since `this` may no longer be usable once the token has
            // expired.
            if (alive.expired()) return false;
            if (t.phase == "ended") close();
            return true;
        });
}

void PopNoteBattle::hide(const eng::SceneEvent& e) {
    if (e.phase == "will") {
        // Pending pictures and the video end as the scene starts to leave; the other handles are
        // kept until destroy.
        dropAwaited();
        if (videoView_) videoView_->removeSelf();
        videoView_.reset();
    }
    if (e.phase == "did") DT().set("noteBattleStatus", false);
}

void PopNoteBattle::destroy(const eng::SceneEvent&) {
    // Must come before the bus is released, because the listeners are taken off that bus.
    dropAwaited();
    if (bus_) Bruvant::release(bus_);
    bus_.reset();
    // Replacing the token drops the old one, so the weak references held by earlier callbacks
    // expire. The new token serves callbacks made if the scene is built again.
    alive_ = std::make_shared<bool>(true);
    backdrop_.reset();
    card_.reset();
    inner_.reset();
    styled_.reset();
    videoLayer_.reset();
    info_.reset();
    battleIcon_.reset();
    gameIcon_.reset();
    videoLoading_.reset();
    videoButton_.reset();
    playButton_.reset();
}

void PopNoteBattle::dropAwaited() {
    if (bus_ && !awaited_.empty()) FX::offEvents(*bus_, awaited_);
    awaited_.clear();
}

void PopNoteBattle::build(const eng::Value& battle) {
    GameQuizMod& q = game_quiz_mod();
    DT().set("noteBattleStatus", true);
    // An empty table stands in for a missing row, so the field look-ups below need no test of
    // their own.
    battleRow_ = battle.isTable() ? battle : eng::Value::table();
    DT().set("isVideo", false);
    // Cleared here because the same object may be built again after a close or a play had set
    // them.
    closing_ = playing_ = false;
    // Needed before the first call of picture, which registers its download listener on this bus.
    if (!bus_) bus_ = Bruvant::new_();

    NoteRun& run = ctx().get<NoteRun>();
    if (!run.gamesLoaded) {
        // Set before loading, so an unsuccessful load is not repeated for later notes of this run.
        // DT.games is replaced only when the stored value is a table.
        run.gamesLoaded = true;
        const eng::Value stored = static_::load("player_app_games");
        if (stored.isTable()) DT().set("games", stored);
    }
    // The look needs the game found here, and both must be ready before the pictures are made,
    // since a picture that arrives late consults the look.
    game_ = gameOf(DT()["games"], battleRow_["idGame"]);
    look_ = playLook(game_);
    text_ = noteText(battleRow_, language());

    q.group = view;
    backdrop_ = q.setScreenBlack(0.95);
    backdrop_->name = "noteBackdrop";
    view->insert(backdrop_);
    effects::fadeIn(backdrop_);

    card_ = eng::newGroup(view.get());
    card_->name = "noteCard";
    card_->x = 240;
    card_->y = 160;
    // The card starts at half size for the pop-up effect; play and close shrink it back to the
    // same 0.5.
    card_->xScale = card_->yScale = 0.5;
    // The card's own coordinates have the info picture's top left at (0, 0); the card
    // scales about its centre.
    inner_ = eng::newGroup(card_.get());
    // The shift by half the card's size puts the inner point (kCardWidth / 2, kCardHeight / 2) on
    // the card's origin, the point it scales about.
    inner_->x = -kCardWidth / 2;
    inner_->y = -kCardHeight / 2;

    // The collection becomes part of file paths, so its name must pass the check first. If it
    // fails, the battle is treated as having no game: no local pictures, game icon or play button.
    const bool hasGame = game_.isTable() && notices::safePictureName(game_["collection"]);
    const std::string images = hasGame ? "games/" + game_["collection"].asString() + "/images/" : "";
    const std::string host = PLATFORM()["imagesPath"].asString();
    auto named = [&](const char* field) {
        const eng::Value v = battleRow_[field];
        // A name that fails the check becomes empty, which the calls below turn into an empty
        // local path: the placeholder stays and nothing is downloaded.
        return notices::safePictureName(v) ? v.asString() : std::string();
    };

    const std::string infoName = named("battleInfoImage");
    info_ = picture(hasGame && !infoName.empty() ? images + "battles/info/" + infoName : "",
                    host + "images/games/battle/info/" + infoName, kNoImage, kCardWidth, kCardHeight,
                    kCardWidth / 2, kCardHeight / 2, "noteInfo");

    std::weak_ptr<bool> alive = alive_;
    // The note has either a video button or styled text, not both; text_.video also guards
    // startVideo.
    if (text_.video) {
        DT().set("isVideo", true);
        videoButton_ = imageButton(inner_.get(), "noteVideo", 240, 160, 64, images + "video_button.png",
                                   images + "video_press.png", [this, alive] {
                                       if (!alive.expired()) startVideo();
                                   });
    } else {
        // In the card's coordinates the box runs from x 16 to 16 + 416 = 432 and from y 16 to at
        // most 16 + 256 = 272.
        styled_ = eng::newStyledText(inner_.get(), text_.html,
                                     {.x = 16,
                                      .y = 16,
                                      .width = 416,
                                      .fontSize = 16,
                                      .color = {1, 1, 1, 1},
                                      .align = "Left",
                                      .font = "AvenirNext-Regular",
                                      .lineHeight = 24,
                                      .maxHeight = 256});
        styled_->name = "noteText";
    }

    if (hasGame) {
        const std::string icon = notices::safePictureName(game_["icon"]) ? game_["icon"].asString() : "";
        gameIcon_ = picture(icon.empty() ? "" : "games/images/icons/" + icon, host + "images/games/" + icon, kNoIcon,
                            64, 64, 400, 230, "noteGameIcon");
    }
    const std::string battleIconName = named("battleIcon");
    // This tests the raw field, not the checked name: a battle without an icon gets no picture,
    // while one whose icon name was refused still gets the placeholder.
    if (!battleRow_["battleIcon"].isNil() && battleRow_["battleIcon"].asString() != "")
        battleIcon_ = picture(hasGame && !battleIconName.empty() ? images + "battles/icons/" + battleIconName : "",
                              host + "images/games/battle/icons/" + battleIconName, kNoIcon, 80, 80, 400, 64,
                              "noteBattleIcon");

    if (hasGame) {
        playButton_ = imageButton(inner_.get(), "notePlay", 400, 256, 32, images + look_.normal, images + look_.pressed,
                                  [this, alive] {
                                      if (!alive.expired()) play();
                                  });
        playButton_->view->alpha = look_.alpha;
        // This arms the pictures shown now, placeholders included; a download that replaces one
        // later is armed in picture.
        if (look_.iconsPlay) {
            armIcon(gameIcon_);
            armIcon(battleIcon_);
        }
    } else {
        diag("the battle's game " + battleRow_["idGame"].asString() + " is not among the games; no play");
    }

    card_->setMask(eng::Mask::load(kMask));
    // 230 and 150 are a point in the inner group's coordinates. The mask sits on the card, so half
    // the card's size is subtracted, the same shift that inner_ has.
    card_->maskX = 230 - kCardWidth / 2;
    card_->maskY = 150 - kCardHeight / 2;
    card_->maskScaleX = card_->maskScaleY = 0.55;
    // The pop-up starts last, when the card's contents and mask are in place.
    effects::goPopUp(nullptr, card_);
}

// Returns a picture at once: the local file if it exists, else the placeholder. With a non-empty
// local path and no file there, it also starts a download and swaps the picture when the event
// named after that path arrives.
eng::DisplayPtr PopNoteBattle::picture(const std::string& local, const std::string& remote, const char* placeholder,
                                       double w, double h, double x, double y, const std::string& name) {
    const bool present = !local.empty() && emake::doesFileExist(local);
    eng::ImagePtr img = overload::displayImageGr(inner_.get(), present ? local : placeholder, w, h);
    img->x = x;
    img->y = y;
    img->name = name;
    if (present || local.empty()) return img;
    // Remembered so that hide and destroy can take the listener off if the download has not
    // finished by then.
    awaited_.push_back(local);
    std::weak_ptr<bool> alive = alive_;
    // The listener is registered before the download starts, so even an immediate result is heard.
    bus_->on(local, [this, alive, local, w, h, name](const eng::Value&) {
        if (alive.expired() || !inner_) return;
        bus_->off(local);
        // The member is found by the picture's name because the caller assigns it after this
        // function returns, so there is nothing to capture yet.
        eng::DisplayPtr* slot = name == "noteInfo"         ? &info_
                                : name == "noteGameIcon"   ? &gameIcon_
                                : name == "noteBattleIcon" ? &battleIcon_
                                                           : nullptr;
        // If the event comes but the file is still not there, the placeholder stays.
        if (!slot || !*slot || !emake::doesFileExist(local)) return;
        eng::Group* parent = (*slot)->parent();
        if (!parent) return;
        eng::ImagePtr fresh = overload::displayImageGr(parent, local, w, h);
        fresh->x = (*slot)->x;
        fresh->y = (*slot)->y;
        fresh->name = name;
        // The fresh picture takes the old one's place in the drawing order.
        for (size_t i = 0; i < parent->numChildren(); ++i)
            if (parent->child(i) == *slot) {
                // The old picture is still a child at this point, because its index is what marks
                // the place; it is removed after the loop.
                parent->insert(i, fresh);
                break;
            }
        (*slot)->removeSelf();
        *slot = fresh;
        // Listeners stay with the old picture, so a replaced icon has to be armed again. The info
        // picture does not start the game.
        if (look_.iconsPlay && name != "noteInfo") armIcon(fresh);
    });
    emake::downloadImage(local, remote);
    return img;
}

void PopNoteBattle::armIcon(const eng::DisplayPtr& icon) {
    if (!icon) return;
    std::weak_ptr<bool> alive = alive_;
    icon->addTouchListener([this, alive](const eng::TouchEvent& t) {
        if (alive.expired()) return false;
        if (t.phase == "ended") play();
        return true;
    });
}

void PopNoteBattle::play() {
    // The button and both icons can lead here, so a second tap during the closing animation is
    // ignored, as is a tap once the note is closing.
    if (playing_ || closing_ || !game_.isTable()) return;
    GameQuizMod& q = game_quiz_mod();
    const std::string collection = game_["collection"].asString();
    const eng::SceneOptions options{.effect = "slideDown",
                                    .time = 300,
                                    .params = eng::Value::table({{"collection", collection},
                                                                 {"idGame", game_["idGame"]},
                                                                 {"appscene", "start"},
                                                                 {"resultGame", "No-Game"},
                                                                 {"lastGameScore", 0},
                                                                 {"finish", false}})};
    q.GD = game_;
    // Results are stored under the collection followed directly by the game's id: "music" and "12"
    // give "music12".
    const eng::Value stored = static_::load(collection + game_["idGame"].asString());
    const PlayAction action = playAction(game_, stored.isTable());
    switch (action) {
        case PlayAction::ToastLocked: toast(appTextOr("gamelocked", "Game Locked")); return;
        case PlayAction::ToastMissing: toast(appTextOr("gamecloud", "Game not installed")); return;
        case PlayAction::Nothing: return;
        case PlayAction::GameHome:
        case PlayAction::GameSplash: break;
    }
    // Set after the toast cases have returned, so a locked or missing game can be tapped again and
    // show its toast again.
    playing_ = true;
    // Nil is written when nothing is stored, so the results of a game opened earlier do not
    // remain.
    q.results = stored.isTable() ? stored : eng::Value();
    if (action == PlayAction::GameSplash) toast(appTextOr("loading", "Loading!"));
    std::weak_ptr<bool> alive = alive_;
    tr().to(card_, {{"xScale", 0.5}, {"yScale", 0.5}},
            {.time = 500, .ease = eng::easing::outElastic, .onComplete = [alive, action, options](eng::DisplayObject&) {
                 if (alive.expired()) return;
                 if (action == PlayAction::GameHome)
                     eng::Stage::current().scenes().gotoScene(FX::kGameHomeScene, options);
                 else
                     FX::gameSplash(options);
             }});
}

void PopNoteBattle::close() {
    if (closing_) return;
    // Set before the animation, so further taps neither start a second close nor let play begin.
    closing_ = true;
    DT().set("noteBattleStatus", false);
    if (backdrop_) effects::fadeOut(backdrop_);
    std::weak_ptr<bool> alive = alive_;
    tr().to(card_, {{"xScale", 0.5}, {"yScale", 0.5}}, {.time = 300, .onComplete = [alive](eng::DisplayObject&) {
                                                            if (alive.expired()) return;
                                                            eng::SceneManager& sm = eng::Stage::current().scenes();
                                                            // Another overlay may have taken over during the 300
                                                            // ms, so the current name is checked and a different
                                                            // overlay is left alone.
                                                            if (sm.overlayName() == kName) sm.hideOverlay(false, "slideDown", 100);
                                                        }});
}

void PopNoteBattle::startVideo() {
    // The layer doubles as the sign that a video is open, so a second tap does not stack another
    // one.
    if (videoLayer_ || !text_.video) return;
    GameQuizMod& q = game_quiz_mod();
    q.group = view;
    videoLayer_ = q.setScreenBlack(0.95);
    videoLayer_->name = "noteVideoLayer";
    view->insert(videoLayer_);
    // Starts invisible for the 300 ms fade to full alpha.
    videoLayer_->alpha = 0;
    tr().to(videoLayer_, {{"alpha", 1}}, {.time = 300});
    std::weak_ptr<bool> alive = alive_;
    videoLayer_->addTouchListener([this, alive](const eng::TouchEvent& t) {
        if (alive.expired()) return false;
        if (t.phase == "ended") closeVideo();
        return true;
    });
    videoLoading_ = quizkit::centredText(videoLayer_.get(), "loading", 240, 160, 12);
    videoLoading_->name = "noteVideoLoading";
    const Screen& sx = SX();
    // The video view is a child of the scene's view, not of the dark layer, so removing the layer
    // does not remove it; closeVideo and hide take it away themselves.
    videoView_ = eng::newVideoView(view.get(), {.x = 240,
                                                .y = 160,
                                                .width = sx.WIDTH,
                                                .height = sx.HEIGHT,
                                                .listener = [this, alive](const eng::VideoEvent& ev) {
                                                    // "ready" may arrive after the video was closed; the
                                                    // handle is then empty and nothing is played.
                                                    if (alive.expired() || ev.phase != "ready" || !videoView_) return;
                                                    if (videoLoading_) videoLoading_->removeSelf();
                                                    videoLoading_.reset();
                                                    videoView_->play();
                                                }});
    // Loading starts after videoView_ has been assigned, because the listener ignores a "ready"
    // that finds the handle empty.
    videoView_->load(text_.address);
}

// Each part is tested by itself, so this also works when the loading text has already gone. The
// text is a child of the layer and is removed before it. Resetting the layer is what lets
// startVideo run again.
void PopNoteBattle::closeVideo() {
    if (videoView_) videoView_->removeSelf();
    videoView_.reset();
    if (videoLoading_) videoLoading_->removeSelf();
    videoLoading_.reset();
    if (videoLayer_) videoLayer_->removeSelf();
    videoLayer_.reset();
}

}  // namespace kex
