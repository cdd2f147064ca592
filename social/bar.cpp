/*
 * Slides a strip with a friend's game invitation up from the bottom of the stage and carries out
 * the player's answer. `setupInviteBar` hands `showMessage` and `showBar` to the notices and
 * builds the display; `showMessage` then fills it, and `showBar` raises it and arms its buttons.
 * Cancel lowers the bar and later looks for invitations again. Play lowers it, records the
 * inviter, checks that the game is playable here, asks the server, and then opens the play screen.
 * It all works on one `BarState` from the context, and slides and photo downloads compare their
 * number with it before they act.
 */
#include "social/bar.h"

#include <algorithm>
#include <cctype>

#include "app/context.h"
#include "app/globals.h"
#include "app/server.h"
#include "app/services.h"
#include "app/strings.h"
#include "core/emake.h"
#include "core/FX_notices.h"
#include "core/lobby_dt.h"
#include "core/overload.h"
#include "core/sounds.h"
#include "core/static.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/gfx/scene.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/tween.h"
#include "engine/io/text.h"
#include "game/game_quiz_mod.h"
#include "game/game_quiz_mod_kit.h"
#include "social/info_text.h"
#include "utils/screen.h"

namespace kex::bar {

namespace {

// Texts a peer sends are cut to this many bytes before they are shown.
constexpr size_t kMaxShownBytes = 48;

// The display pointers are null until `setupInviteBar` finds a stage. `group` is the one the other
// functions test, since the rest are built along with it. The message, the game data and the paths
// are filled even without a display.
struct BarState {
    bool status = false;
    int setupCount = 0;
    eng::Value message;
    eng::Value game, text;
    std::string pathimages, pathdata, pathgame;

    eng::GroupPtr group;
    eng::ShapePtr band;
    eng::ImagePtr cancel, play;
    eng::GroupPtr picture, zovra, badge, flag, level, icon;
    eng::TextPtr zovraText, badgeName, name, highscore, levelText, gameTitle;
    // True from the end of the slide up until a button is tapped or the bar is shown anew; taps on
    // the buttons count only then.
    bool armed = false;
    // Goes on together with `armed` but outlasts it: a tap clears `armed` at once, while this
    // stays on until the slide down has ended, so touches on the moving bar do not fall through.
    bool swallowing = false;
    // Each fill and each slide takes the next number, so a late photo or a slide that
    // another has replaced does nothing when it completes.
    uint64_t fill = 0, slide = 0;
    // 0 when no slide is waiting to end.
    eng::TimerId slideTimer = 0;
};

BarState& st() { return ctx().get<BarState>(); }

void diag(const std::string& line) { eng::log::print("bar: " + line); }

double ox() { return SX().offsetX; }
double oy() { return SX().offsetY; }
// The group's resting height when shown; `downY` is 100 lower. With an offsetY of -20 these are
// 303 and 403.
double upY() { return 283 - oy(); }
double downY() { return upY() + 100; }

// At most kMaxShownBytes, never cutting a character in two.
std::string shown(const std::string& s) {
    if (s.size() <= kMaxShownBytes) return s;
    // The size is above 48 here, so s[48] exists. If a two-byte character fills bytes 47 and 48,
    // s[48] is a continuation byte, n steps back to 47, and the text is cut before that character.
    size_t n = kMaxShownBytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// A folder or file name a peer sends: letters, digits, ".", "_" and "-", not starting
// with a dot.
bool bareName(const std::string& s) {
    // With no slash allowed and no leading dot, a name such as ".." or "a/b" cannot lead a path
    // built from it into another folder.
    if (s.empty() || s.size() > 64 || s[0] == '.') return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        // The cast matters: `isalnum` is undefined for a negative char, which bytes above 127 can
        // be.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

std::string avatarFile(const eng::Value& avatar) {
    const int64_t n = avatar.asInt(1);
    // The number comes from the peer, so anything outside 1 to 999 shows avatar 1: both -3 and
    // 1200 give "images/avatars/1.png".
    return "images/avatars/" + std::to_string(n >= 1 && n <= 999 ? n : 1) + ".png";
}

// The fallback stands in for nil alone; any other value is shown as its own text, cut by `shown`,
// without a check that it is a number.
std::string numberText(const eng::Value& v, const char* fallback) {
    if (v.isNil()) return fallback;
    return shown(v.asString());
}

// Null when no runtime is current; `slideTo` then finishes at once and `rescanLater` does nothing.
eng::Runtime* runtime() { return eng::Runtime::hasCurrent() ? &eng::Runtime::current() : nullptr; }

eng::TextPtr label(eng::Group* parent, const std::string& s, double x, double y, double size, const std::string& name,
                   bool left = false) {
    eng::TextPtr t = quizkit::centredText(parent, s, x, y, size);
    if (left) {
        t->setAlign("left");
        // With the anchor at the left edge, x is where the text begins, so names of different
        // lengths line up.
        t->anchorX = 0;
    }
    t->name = name;
    return t;
}

// A picture button of the bar: it answers only while the bar is armed, and while the bar
// swallows touches a tap on it reaches nothing beneath.
eng::ImagePtr barButton(eng::Group* g, const std::string& file, double size, const std::string& name,
                        void (*action)()) {
    eng::ImagePtr b = overload::displayImageGr(g, file, size, size);
    b->name = name;
    b->addTapListener([action](const eng::TapEvent&) {
        if (!st().armed) return st().swallowing;
        action();
        return true;
    });
    return b;
}

// An empty named group whose place stays put while `putPicture` swaps what is in it.
eng::GroupPtr slot(eng::Group* parent, const std::string& name) {
    eng::GroupPtr g = eng::newGroup(parent);
    g->name = name;
    return g;
}

eng::ImagePtr putPicture(eng::Group& g, const std::string& file, double size, double y, const std::string& name) {
    // Empties the whole group so that pictures do not pile up from one invitation to the next. A
    // group that also holds a label therefore needs an inner group for its picture.
    g.removeAll();
    eng::ImagePtr i = overload::displayImageGr(&g, file, size, size);
    i->y = y;
    i->name = name;
    return i;
}

void putPhoto(eng::Group& g, const std::string& file) {
    eng::ImagePtr photo = putPicture(g, file, 56, 0, "bar_photo");
    photo->setMask(eng::Mask::load("images/circlemask.png", eng::fs::Folder::Documents));
    photo->maskScaleX = photo->maskScaleY = 0.3;
}

// Places every element for the metrics in force (the letterbox may differ between the
// start and the first show).
void layout() {
    BarState& s = st();
    if (!s.group) return;
    const double x0 = ox();
    s.group->x = 240;
    // Positions are relative to the group, centred at 240. With an offsetX of -44 the band is 568
    // wide; items on the left add the offset and items on the right subtract it, so both keep
    // their distance from the screen's edges.
    s.band->setSize(480 - 2 * x0, kHeight);
    s.cancel->x = -222 + x0;
    s.picture->x = -176 + x0;
    s.zovra->x = -156 + x0;
    s.zovra->y = 20;
    s.badge->x = -116 + x0;
    s.flag->x = -76 + x0;
    s.name->x = s.highscore->x = 8;
    s.level->x = 108 - x0;
    s.icon->x = 152 - x0;
    s.play->x = 208 - x0;
}

void showButtons(bool on) {
    BarState& s = st();
    if (s.cancel) s.cancel->isVisible = on;
    if (s.play) s.play->isVisible = on;
}

// Moves the bar to y over ms; done runs when the move ends. The tween only draws the
// move: a timer of the same length ends it, so a cancelled tween cannot strand the bar.
void slideTo(double y, double ms, std::function<void()> done) {
    BarState& s = st();
    // Without a display the steps that follow a slide still run, so the status and the flags
    // change as they would with one.
    if (!s.group) {
        if (done) done();
        return;
    }
    // From here an earlier slide is void and its `done` will not run. If `showBar` comes while
    // Cancel's slide is under way, the status stays on and that rescan is dropped.
    const uint64_t mine = ++s.slide;
    eng::Runtime* rt = runtime();
    if (rt && s.slideTimer) rt->cancelTimer(s.slideTimer);
    s.slideTimer = 0;
    if (eng::Stage::hasCurrent()) {
        eng::Transitions& tr = eng::Stage::current().transitions();
        tr.cancelObject(s.group.get());
        tr.to(s.group, {{"y", y}}, {.time = ms, .ease = eng::easing::outQuad});
    }
    // The order counts: the tween is cancelled before y is set so that it cannot move the bar
    // again, and `done` comes last because it may start another slide, whose timer number must not
    // be wiped.
    auto finish = [mine, y, done = std::move(done)] {
        BarState& b = st();
        if (b.slide != mine) return;
        b.slideTimer = 0;
        if (eng::Stage::hasCurrent()) eng::Stage::current().transitions().cancelObject(b.group.get());
        b.group->y = y;
        if (done) done();
    };
    if (!rt) {
        finish();
        return;
    }
    s.slideTimer = rt->performWithDelay(ms, [finish](const eng::TimerEvent&) { finish(); });
}

void setStatus(bool on) {
    // Kept in two places, here and as "barStatus" in the shared table; change both together.
    st().status = on;
    DT().set("barStatus", on);
}

void rescanLater() {
    if (eng::Runtime* rt = runtime())
        rt->performWithDelay(kRescanMs, [](const eng::TimerEvent&) { FX::checkGameInvites(); });
}

// Cancel's steps: buttons away, down over 1000 ms, then the scan again 3000 ms later.
void cancelSteps() {
    BarState& s = st();
    s.armed = false;
    showButtons(false);
    hideBar([] {
        st().swallowing = false;
        setStatus(false);
        rescanLater();
    });
}

void refuse(const char* key, const char* fallback) {
    // Ends a refused invitation as Cancel does. After Play the bar is already down, so this slide
    // moves nothing visible and serves as the wait before the rescan's own delay.
    toast(social::infoText({key}, fallback));
    cancelSteps();
}

// The descriptor the invitation names when its game can be played here, else nil.
eng::Value playableGame(const eng::Value& invitation) {
    GameQuizMod& q = game_quiz_mod();
    const std::string key = invitation["idGame"].asString();
    // The game must be in both tables: `gamesTable` has to list it, and `appsTable` gives the
    // descriptor, which is turned down when its `isLock` equals 2.
    if (key.empty() || q.gamesTable[key].isNil()) return {};
    const eng::Value d = q.appsTable[key];
    if (!d.isTable() || eng::looseEquals(d["isLock"], 2)) return {};
    const std::string collection = d["collection"].asString();
    // The folder comes from our own table and must match the one the invitation names, since the
    // play screen is given the invitation's. A descriptor with "kings" and an invitation with
    // "queens" yields nil.
    if (!bareName(collection) || collection != invitation["game"].asString()) return {};
    if (!emake::doesFileExist("games/" + collection + "/data/game.json")) return {};
    return d;
}

void writeFriendLobby(const eng::Value& inv) {
    eng::Value fl = lobby_dt().friendLobby;
    // A table that is already there is kept, so keys not written below hold their values.
    if (!fl.isTable()) {
        lobby_dt().friendLobby = eng::Value::table();
        fl = lobby_dt().friendLobby;
    }
    fl.set("playerId", inv["playerId"]);
    for (const char* k : {"player_objectId", "player_name", "player_imageUrl", "player_avatar", "player_zovraType",
                          "player_badge", "player_level", "player_highscore", "gameroom", "country"})
        fl.set(k, inv[k]);
    const std::string image = inv["player_image"].asString();
    fl.set("player_image", image.empty() ? "profile.jpg" : image);
    const std::string photo = inv["player_profileimage"].asString();
    // Without a photo name the inviter's object id supplies it: "abc" becomes "abc.jpg".
    fl.set("player_profileimage", photo.empty() ? inv["player_objectId"].asString() + ".jpg" : photo);
    fl.set("source", "playFriendInvite");
}

// Asks the server whether this player may start the game on this device. It reads the game's id
// from `GD`, so `touchPlay` must set that first.
void askLock(const eng::Value& invitation) {
    eng::Value request = eng::Value::table({{"playerId", PLAYER()["playerId"]},
                                            {"idGame", game_quiz_mod().GD["idGame"]},
                                            {"deviceId", deviceInfo().deviceId}});
    SERVER().runOcean("xApp_get_block", request, 0, [invitation](const eng::Value& reply) {
        if (!reply["error"].isNil()) return refuse("interneterror", "Internet Error!!!");
        // Any answer but "OK", a missing one included, counts as a refusal.
        if (reply["result"]["result"].asString() != "OK") {
            AX().play(AX().inviteSound);
            return refuse("noplay", "Your other device is playing!!!");
        }
        const std::string lang = language();
        eng::Value params = eng::Value::table({{"game", invitation["game"]},
                                               {"multiON", true},
                                               {"gameroom", invitation["gameroom"]},
                                               {"groupTitle", FX::languageText(invitation["gameTitle"], lang)},
                                               {"obs", FX::languageText(invitation["obs"], lang)},
                                               {"source", "playFriendInvite"}});
        // The stage is tested first because the scene change needs one. If the change fails, it is
        // just logged; the bar is already down by then.
        if (!eng::Stage::hasCurrent() ||
            !eng::Stage::current().scenes().gotoScene(kPlayScene, {.effect = "slideUp", .time = 300, .params = params}))
            diag("the play screen is not there");
    });
}

void fillPicture(const eng::Value& inv) {
    BarState& s = st();
    const PictureChoice c = pictureFor(inv);
    if (c.kind == PictureChoice::Kind::Photo) return putPhoto(*s.picture, c.file);
    // The avatar is drawn for a photo still to be fetched as well, so the slot is not empty
    // meanwhile and keeps the avatar if the download fails.
    putPicture(*s.picture, avatarFile(inv["player_avatar"]), 56, 0, "bar_avatar");
    if (c.kind != PictureChoice::Kind::Download) return;
    // A photo asked for at fill 4 that arrives after fill 5 has begun is dropped, so one friend's
    // photo cannot land on another's invitation.
    const uint64_t mine = s.fill;
    const std::string file = c.file;
    downloadImageBack(file, c.url, [mine, file](bool failed) {
        BarState& b = st();
        if (failed || b.fill != mine || !b.picture) return;
        putPhoto(*b.picture, file);
    });
}

}  // namespace

// A writable reference; a write through it does not reach "barStatus" in the shared table, as
// `setStatus` does.
bool& status() { return st().status; }
int& setupCount() { return st().setupCount; }
eng::Value& message() { return st().message; }
eng::GroupPtr group() { return st().group; }
bool armed() { return st().armed; }
bool swallowing() { return st().swallowing; }
const eng::Value& game() { return st().game; }
const eng::Value& text() { return st().text; }
const std::string& pathimages() { return st().pathimages; }
const std::string& pathdata() { return st().pathdata; }
const std::string& pathgame() { return st().pathgame; }

bool doesFileExist(const std::string& name, const std::string& folder) {
    return emake::doesFileExist(folder.empty() ? name : eng::fs::join(folder, name));
}

eng::Value load(const std::string& name, const std::string& folder) {
    return emake::load(folder.empty() ? name : eng::fs::join(folder, name));
}

void downloadImageBack(const std::string& file, const std::string& url, std::function<void(bool failed)> done) {
    // Both the file name and the address may come from a peer. On a refusal `done` gets true
    // before this call returns; otherwise it runs when the response comes.
    if (!GameQuizMod::bareImageName(file) || !allowedPictureAddress(url)) {
        diag("refused the picture \"" + shown(file) + "\" from \"" + shown(url) + "\"");
        if (done) done(true);
        return;
    }
    emake::downloadImageBack(file, url, [done](const eng::HttpResponse& r) {
        if (done) done(!r.ok());
    });
}

bool allowedPictureAddress(const std::string& url) { return emake::allowedPeerPictureAddress(url); }

std::string flagFile(const eng::Value& country) {
    const std::string code = eng::text::asciiLower(country.asString());
    // One to eight letters after lowering: "BR" gives "images/flags/br.png" if that file exists.
    // Anything else gets the globe, and the file is not looked up for a code that fails the test.
    bool letters = !code.empty() && code.size() <= 8;
    for (char c : code) letters = letters && c >= 'a' && c <= 'z';
    const std::string file = "images/flags/" + code + ".png";
    return letters && doesFileExist(file) ? file : "images/flags/globe.png";
}

PictureChoice pictureFor(const eng::Value& inv) {
    PictureChoice c;
    // The avatar is the answer at every early return. A photo needs `player_image` to be
    // "profile.jpg" and a plain file name; one already stored is used without a download, and the
    // address matters just when it is not.
    c.file = avatarFile(inv["player_avatar"]);
    if (inv["player_image"].asString() != "profile.jpg") return c;
    const std::string photo = inv["player_profileimage"].asString();
    if (!GameQuizMod::bareImageName(photo)) return c;
    if (doesFileExist(photo)) return {PictureChoice::Kind::Photo, photo, ""};
    const std::string url = inv["player_imageUrl"].asString();
    if (!allowedPictureAddress(url)) return c;
    return {PictureChoice::Kind::Download, photo, url};
}

void setupInviteBar() {
    BarState& s = st();
    ++s.setupCount;
    // Comes before the return below, so repeated calls and calls without a stage still register
    // the bar. The display is built once, by the first call that finds a stage.
    notices::setInvitationBar(showMessage, showBar);
    if (s.group || !eng::Stage::hasCurrent()) return;
    s.group = eng::newGroup(eng::Stage::current().stageLayer().get());
    s.group->name = "bar";
    eng::Group* g = s.group.get();
    s.band = eng::newRect(g, 0, 0, 480, kHeight);
    s.band->fill = eng::Paint::rgb(0, 0, 0, 0.8);
    s.band->name = "bar_band";
    // The band covers the whole bar, so its answer decides whether touches between the buttons
    // reach the screen beneath.
    s.band->addTouchListener([](const eng::TouchEvent&) { return st().swallowing; });
    s.band->addTapListener([](const eng::TapEvent&) { return st().swallowing; });

    s.cancel = barButton(g, "images/buttons/bad_button.png", 28, "bar_cancel", touchCancel);
    s.picture = slot(g, "bar_picture");
    putPicture(*s.picture, avatarFile(1), 56, 0, "bar_avatar");
    s.zovra = slot(g, "bar_zovra");
    overload::displayImageGr(s.zovra.get(), "images/buttons/circle_blue.png", 24, 24)->name = "bar_zovraMark";
    s.zovraText = label(s.zovra.get(), "", 0, 0, 12, "bar_zovraText");
    s.badge = slot(g, "bar_badge");
    // Must be the first child of the badge slot: `showMessage` finds it as child 0 and replaces
    // its contents, leaving the label alone. The game icon below follows the same rule.
    eng::GroupPtr badgePicture = slot(s.badge.get(), "bar_badgePicture");
    badgePicture->y = -6;
    s.badgeName = label(s.badge.get(), "Badge", 0, 24, 9, "bar_badgeName");
    s.flag = slot(g, "bar_flag");
    putPicture(*s.flag, "images/flags/globe.png", 30, 0, "bar_flagPicture");
    s.name = label(g, "", 8, -8, 11, "bar_name", true);
    s.highscore = label(g, "HIGHSCORE : 000000", 8, 8, 10, "bar_highscore", true);
    s.level = slot(g, "bar_level");
    overload::displayImageGr(s.level.get(), "images/buttons/circle_blue.png", 28, 28)->name = "bar_levelMark";
    s.levelText = label(s.level.get(), "", 0, 0, 16, "bar_levelText");
    s.icon = slot(g, "bar_game");
    eng::GroupPtr iconPicture = slot(s.icon.get(), "bar_gameIcon");
    iconPicture->y = -6;
    s.gameTitle = label(s.icon.get(), "", 0, 28, 9, "bar_gameTitle");
    s.play = barButton(g, "images/buttons/play_button.png", 48, "bar_play", touchPlay);
    s.zovra->isVisible = false;
    showButtons(false);
    layout();
    s.group->y = downY();
    diag("invitation bar ready");
}

void showMessage(const eng::Value& invitation) {
    BarState& s = st();
    // Anything but a table is treated as an empty invitation, so the fields below fall back to
    // their defaults.
    const eng::Value inv = invitation.isTable() ? invitation : eng::Value::table();
    s.message = inv;
    // Has to come before `fillPicture`, which notes this number for its download.
    ++s.fill;
    const std::string collection = inv["game"].asString();
    const bool named = bareName(collection);
    const std::string lang = language();
    // For "kings" and language "pt" the paths are "games/kings/data/", "games/kings/images/" and
    // "games/kings/data/pt/". A name that fails `bareName` leaves them empty and loads nothing.
    s.pathgame = named ? "games/" + collection + "/data/" : "";
    s.pathimages = named ? "games/" + collection + "/images/" : "";
    s.pathdata = named ? "games/" + collection + "/data/" + lang + "/" : "";
    s.game = named ? load(s.pathgame + "game.json") : eng::Value();
    s.text = named ? emake::loadGameText(collection, lang, "en") : eng::Value();
    if (!s.group) return;
    layout();
    showButtons(true);

    fillPicture(inv);
    putPicture(*s.flag, flagFile(inv["country"]), 30, 0, "bar_flagPicture");
    int64_t badge = inv["player_badge"].asInt(1);
    // Badges 0 to 99 are accepted; 120 or -1 becomes 1, and the same number picks both the picture
    // and the name.
    if (badge < 0 || badge > 99) badge = 1;
    const std::string b = std::to_string(badge);
    putPicture(*std::static_pointer_cast<eng::Group>(s.badge->child(0)), s.pathimages + "badge" + b + ".png", 38, 0,
               "bar_badgeImage");
    const eng::Value badgeName = s.text.isTable() ? s.text["badges"][b]["name"] : eng::Value();
    s.badgeName->setText(shown(badgeName.isNil() ? std::string() : FX::languageText(badgeName, lang)));
    putPicture(*std::static_pointer_cast<eng::Group>(s.icon->child(0)), s.pathimages + "icon.png", 48, 0,
               "bar_gameIconImage");
    s.gameTitle->setText(shown(FX::languageText(inv["gameTitle"], lang)));
    s.name->setText(shown(inv["player_name"].asString()));
    s.highscore->setText(numberText(inv["player_highscore"], "0"));
    s.levelText->setText(numberText(inv["player_level"], "1"));
    s.zovra->isVisible = DT()["isZovra"].truthy();
    const int64_t type = inv["player_zovraType"].asInt(10);
    // Types 1 to 9 are shown as digits; a missing type reads as 10 and so shows "?".
    s.zovraText->setText(type >= 1 && type <= 9 ? std::to_string(type) : "?");
}

// Expects `showMessage` to have run, as that fills the bar and brings back the buttons an earlier
// answer hid. The status goes on as the slide starts, the buttons answer when it ends.
void showBar() {
    BarState& s = st();
    setStatus(true);
    AX().play(AX().inviteSound);
    s.armed = false;
    if (s.group) s.group->toFront();
    slideTo(upY(), kUpMs, [] {
        BarState& b = st();
        b.swallowing = true;
        b.armed = true;
    });
}

// Moves the bar and nothing more; the caller sees to the status, `armed` and `swallowing`.
void hideBar(std::function<void()> done) { slideTo(downY(), kDownMs, std::move(done)); }

void touchPlay() {
    BarState& s = st();
    // Cleared before the slide so that a second tap, on either button, cannot start another
    // answer.
    s.armed = false;
    showButtons(false);
    hideBar([] {
        BarState& b = st();
        b.swallowing = false;
        setStatus(false);
        const eng::Value inv = b.message.isTable() ? b.message : eng::Value::table();
        // This and the friend lobby are written before the checks, so they hold the inviter even
        // when the game is then refused.
        DT().set("lastMessage", inv);
        writeFriendLobby(inv);
        GameQuizMod& q = game_quiz_mod();
        // Both tables are loaded afresh because `playableGame` reads them next. One that does not
        // load becomes an empty table, and the invitation is then refused.
        const eng::Value apps = static_::load("appsTable");
        const eng::Value strip = static_::load("gamesTable");
        q.appsTable = apps.isTable() ? apps : eng::Value::table();
        q.gamesTable = strip.isTable() ? strip : eng::Value::table();
        const eng::Value game = playableGame(inv);
        if (game.isNil()) return refuse("nogame", "Cannot play this game!!!");
        q.GD = game;
        askLock(inv);
    });
}

void touchCancel() { cancelSteps(); }

}  // namespace kex::bar
