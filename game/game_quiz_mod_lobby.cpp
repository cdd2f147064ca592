// The duel lobby view of game_quiz_mod with its two player cards, the badge pictures and
// row, the players' pictures with their photo download, and the back and close buttons.
#include <algorithm>
#include <cctype>

#include "app/globals.h"
#include "app/strings.h"
#include "core/emake.h"
#include "core/lobby_dt.h"
#include "core/overload.h"
#include "core/sounds.h"
#include "engine/io/text.h"
#include "engine/core/log.h"
#include "game/game_quiz_mod.h"
#include "game/game_quiz_mod_kit.h"
#include "utils/screen.h"

namespace kex {

namespace {

using quizkit::paint;

void diag(const std::string& line) { eng::log::print("game_quiz_mod: " + line); }

// Draws a text whose centre lies at x, y, through the kit's centredText, and names it so that it
// can be found in its group.
eng::TextPtr label(eng::Group* parent, const std::string& s, double x, double y, double size, const eng::Value& colour,
                   const std::string& name) {
    eng::TextPtr t = quizkit::centredText(parent, s, x, y, size);
    // A nil colour, as from a template that sets none, leaves the fill that newText gave. A colour
    // name the table lacks is not nil and comes out white.
    if (!colour.isNil()) t->fill = paint(colour);
    t->name = name;
    return t;
}

eng::ImagePtr picture(eng::Group* parent, const std::string& path, double size, double x, double y,
                      const std::string& name) {
    return quizkit::placedPicture(parent, path, size, x, y, name);
}

// Avatar numbers name files; anything else is avatar 1.
std::string avatarFile(const eng::Value& avatar) {
    // For example, 57 gives images/avatars/57.png, while 0, -3 and 1000 all give 1.png.
    const int64_t n = avatar.asInt(1);
    return "images/avatars/" + std::to_string(n >= 1 && n <= 999 ? n : 1) + ".png";
}

// The partner's photo address comes from a peer: the invitation bar's rule (a folder of the
// image host or the avatar bucket, over https unless it is the local cloud on this machine).
bool allowedPhotoAddress(const std::string& url) { return emake::allowedPeerPictureAddress(url); }

// Swaps the content of the group and not the group itself, so a photo that arrives late takes the
// avatar's place while the group keeps its position and its parent.
void fillPhoto(eng::Group& g, const std::string& file, double size) {
    g.removeAll();
    eng::ImagePtr photo = overload::displayImageGr(&g, file, size, size);
    photo->name = "photo";
    // The mask scale is fixed and does not follow size. The lobby asks for pictures of 100, so a
    // change of that size has to look at this scale too.
    photo->setMask(eng::Mask::load("images/circlemask.png", eng::fs::Folder::Documents));
    photo->maskScaleX = photo->maskScaleY = 0.5;
}

void fillAvatar(eng::Group& g, const eng::Value& avatar, double size) {
    g.removeAll();
    overload::displayImageGr(&g, avatarFile(avatar), size, size)->name = "avatar";
}

}  // namespace

// ---- sounds ------------------------------------------------------------------------------

void GameQuizMod::sound(const std::string& name) {
    // The player's sound setting comes first, so it silences the playSound hook as well as the
    // app's own sounds.
    if (!Sounds::soundOn()) return;
    // A hook that is set replaces the table below altogether and also receives names the table
    // does not know.
    if (playSound) {
        playSound(name);
        return;
    }
    Sounds& ax = AX();
    const std::pair<const char*, Sounds::Sound*> table[] = {
        {"letterSound", &ax.letterSound}, {"cardsSound", &ax.cardsSound},   {"cardsOutSound", &ax.cardsOutSound},
        {"rightSound", &ax.rightSound},   {"wrongSound", &ax.wrongSound},   {"powerups", &ax.powerups},
        {"clockSound1", &ax.clockSound1}, {"clockSound2", &ax.clockSound2},
    };
    // The match is exact, and a name outside the table plays nothing and reports nothing.
    for (const auto& [n, s] : table)
        if (name == n) ax.play(*s);
}

// ---- pictures ----------------------------------------------------------------------------

bool GameQuizMod::bareImageName(const std::string& name) {
    // The name is used as a file name in the documents folder, so it has to stay one plain
    // component: separators fail the character test, and a leading dot rules out ".." and hidden
    // files. "ana_1.JPG" passes, while "../a.png", ".png" and "a.gif" do not.
    if (name.empty() || name.size() > 128 || name[0] == '.') return false;
    // The cast matters because isalnum is undefined for a negative char, which a byte above 127
    // can be.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    // Lower case serves the comparison alone; the caller goes on using the name as it was spelled.
    std::string lower = eng::text::asciiLower(name);
    for (const char* ext : {".png", ".jpg", ".jpeg"}) {
        const std::string e = ext;
        // Something must stand before the extension. The size test also keeps the subtraction from
        // wrapping below zero on a short name.
        if (lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

// The listener is told true for failure and false for success. A refusal calls it before this
// method returns, while a download answers through the HTTP reply, so callers have to cope with
// both. It may be empty.
void GameQuizMod::downloadImageBack(const std::string& file, const std::string& url,
                                    std::function<void(bool isError)> listener) {
    if (!bareImageName(file) || !allowedPhotoAddress(url)) {
        diag("refused the photo download \"" + file + "\" from \"" + url + "\"");
        if (listener) listener(true);
        return;
    }
    // The closure holds the listener and not this object, so a reply that comes after the module
    // has gone touches none of its members.
    emake::downloadImageBack(file, url, [listener](const eng::HttpResponse& r) {
        if (listener) listener(!r.ok());
    });
}

// Returns a group with no parent, its picture centred on the group's origin; the caller places and
// inserts it. The photo is used at once when it is on disk, otherwise the avatar is shown and a
// download may replace it later.
eng::GroupPtr GameQuizMod::playerPicture(const eng::Value& image, const eng::Value& avatar,
                                         const eng::Value& profileimage, const eng::Value& imageUrl, double size) {
    eng::GroupPtr g = eng::newGroup();
    g->name = "playerPicture";
    const std::string file = profileimage.asString();
    // Both conditions are needed for a photo: image must say "profile.jpg", and profileimage must
    // be a name fit for the disk. Otherwise no download is tried.
    if (image.asString() != "profile.jpg" || !bareImageName(file)) {
        fillAvatar(*g, avatar, size);
        return g;
    }
    if (doesFileExist(file)) {
        fillPhoto(*g, file, size);
        return g;
    }
    // The avatar stands in while the photo comes, and stays when it cannot.
    fillAvatar(*g, avatar, size);
    // Held weakly because the lobby may close, or this picture be replaced, before the reply
    // comes. The lock then fails and the reply is dropped.
    std::weak_ptr<eng::Group> weak = g;
    downloadImageBack(file, imageUrl.asString(), [weak, file, size](bool isError) {
        auto held = weak.lock();
        if (held && !isError) fillPhoto(*held, file, size);
    });
    return g;
}

// Lower-cases the code before it builds the path: "BR" looks for images/flags/br.png. A code such
// as "b1", or one with no flag on disk, gives the globe.
std::string GameQuizMod::flagFile(const eng::Value& country) const {
    const std::string code = eng::text::asciiLower(country.asString());
    bool letters = code.size() >= 2 && code.size() <= 3;
    // Once false, letters stays false, so a wrong length is not forgiven by good characters. Dots
    // and slashes fail here too.
    for (char c : code) letters = letters && c >= 'a' && c <= 'z';
    const std::string file = "images/flags/" + code + ".png";
    // The letters test comes first, so the disk is not asked about a malformed code.
    return letters && doesFileExist(file) ? file : "images/flags/globe.png";
}

// ---- badges ------------------------------------------------------------------------------

eng::GroupPtr GameQuizMod::printBadge(int badge, double size, const std::string& colour) {
    eng::GroupPtr g = eng::newGroup();
    g->name = "badge";
    picture(g.get(), games_collection_IMAGES + "badge" + std::to_string(badge) + ".png", size, 0, 0, "badgePicture");
    // The name sits 8 below the picture's lower edge: for a size of 48 that is y = 24 + 8 = 32.
    label(g.get(), text["badges"][std::to_string(badge)]["name"].asString(), 0, size / 2 + 8, 12, colour, "badgeName");
    return g;
}

// Lays out the six badges in a row, where x is the centre of the first one and not the middle of
// the row. A selected value outside 1 to 6 highlights none.
eng::GroupPtr GameQuizMod::badges(int selected, double size, double y, double x, const eng::Value& names,
                                  const std::string& prefix) {
    eng::GroupPtr g = eng::newGroup();
    g->name = "badges";
    eng::Value style = template_["badges"];
    for (int i = 1; i <= 6; ++i) {
        // With size 40 and x 100 the step is 48, so the centres run 100, 148, 196 and so on to
        // 340.
        const double bx = x + (i - 1) * (size + 8);
        eng::ImagePtr b = picture(g.get(), prefix + std::to_string(i) + ".png", size, bx, y, "badge" + std::to_string(i));
        const bool chosen = i == selected;
        b->alpha = chosen ? 1 : 0.7;
        // The chosen badge grows past its slot by a fifth of size on each side. At size 40 that is
        // 8, which just fills the gap to its neighbours; a larger size makes them overlap.
        b->xScale = b->yScale = chosen ? 1.4 : 1;
        // The offset is taken from the unscaled size, so the names stay on one line whichever
        // badge is chosen.
        label(g.get(), names[std::to_string(i)]["name"].asString(), bx, y + size / 2 + 16,
              style["fontSize"].isNumeric() ? style["fontSize"].asNumber() : 9, style["color"], "badgeName");
    }
    return g;
}

// ---- buttons -----------------------------------------------------------------------------

namespace {
// Shared by the three buttons below. The button is made without a parent, and an empty onRelease
// is allowed: the release is then handled without effect.
eng::ButtonPtr cornerButton(const std::string& id, double x, double y, const std::string& rest,
                            const std::string& pressed, std::function<void()> onRelease) {
    eng::ButtonOptions o;
    o.id = id;
    o.x = x;
    o.y = y;
    o.width = o.height = 40;
    o.defaultFile = rest;
    o.overFile = pressed;
    o.onRelease = [onRelease](const eng::ButtonEvent&) {
        if (onRelease) onRelease();
        return true;
    };
    return eng::newButton(nullptr, std::move(o));
}
}  // namespace

// The offset is added on the left and subtracted on the right, so this button and the cancel
// button stay mirrored. With offsetX 0 they stand at 32 and 448; with -20, at 12 and 468.
eng::ButtonPtr GameQuizMod::createGoBack(std::function<void()> onRelease) {
    return cornerButton("goBack", 32 + SX().offsetX, 32 + SX().offsetY, "images/buttons/left_button.png",
                        "images/buttons/left_press.png", std::move(onRelease));
}

eng::ButtonPtr GameQuizMod::createCancel(std::function<void()> onRelease) {
    // The pictures are paired the other way round from the back button's, on purpose.
    return cornerButton("cancel", 448 - SX().offsetX, 32 + SX().offsetY, "images/buttons/bad_press.png",
                        "images/buttons/bad_button.png", std::move(onRelease));
}

// Takes the same spot as createGoBack's button but draws its pictures from the game collection's
// folder.
eng::ButtonPtr GameQuizMod::createGoBackGame(std::function<void()> onRelease) {
    return cornerButton("goBackGame", 32 + SX().offsetX, 32 + SX().offsetY, games_collection_IMAGES + "left_button.png",
                        games_collection_IMAGES + "left_press.png", std::move(onRelease));
}

// ---- the lobby view ----------------------------------------------------------------------

eng::GroupPtr GameQuizMod::createLobby() {
    // A former lobby's cloud timer has to be cancelled before cloudTimer is overwritten below, or
    // its id would be lost and it would go on ticking.
    stopLobby();
    eng::GroupPtr g = eng::newGroup(group.get());
    g->name = "lobby";
    // Set before the rest is built because displayLobbyFriendAvatar, called at the end, replaces
    // nothing without it.
    lobbyGroup = g;
    const Screen& sx = SX();
    const std::string& img = games_collection_IMAGES;
    const eng::Value colour = template_["badges"]["color"];

    eng::Value logo = template_["logolobby"];
    eng::ImagePtr l = overload::displayImageGr(g.get(), img + logo["image"].asString(), logo["width"].asNumber(),
                                               logo["height"].asNumber());
    l->x = logo["x"].asNumber();
    l->y = logo["y"].asNumber() + sx.offsetY;
    l->name = "logolobby";

    eng::Value p = PLAYER();
    // Joins two records: who the player is comes from PLAYER(), while level, badge and highscore
    // come from this game's results.
    playerLobby = eng::Value::table({
        {"image", p["image"]}, {"profileimage", p["profileimage"]}, {"imageUrl", p["imageUrl"]},
        {"avatar", p["avatar"]}, {"zovraType", p["zovraType"]}, {"level", results["level"]},
        {"badge", results["badge"]}, {"highscore", results["highscore"]}, {"country", p["country"]},
    });

    const double cx = sx.XX;
    lobbyMode = label(g.get(), "", cx, 96, 8, colour, "lobbyMode");
    gamelobbyTitle = label(g.get(), info["gamelobby"].asString(), cx, 112, 16, colour, "gamelobbyTitle");
    groupTitle = label(g.get(), FX::languageText(lobbyParams["groupTitle"], kex::language()), cx, 134, 16, colour,
                       "groupTitle");
    groupObs = label(g.get(), FX::languageText(lobbyParams["obs"], kex::language()), cx, 160, 12, colour, "groupObs");
    // The wrap comes first because the height depends on it. The loop then shrinks the font from
    // 12 in steps of 1, down to 8 at most, until the text is no taller than 40. Centred at 160, it
    // then ends at 180, just above the cloud, whose top is at 202 - 19 = 183. A text still too
    // tall at 8 is left so.
    groupObs->setWrapWidth(200);
    while (groupObs->height() > 40 && groupObs->fontSize() > 8) groupObs->setFontSize(groupObs->fontSize() - 1);

    const double py = 150;
    playerImage = playerPicture(playerLobby["image"], playerLobby["avatar"], playerLobby["profileimage"],
                                playerLobby["imageUrl"], 100);
    playerImage->x = cx - 140;
    playerImage->y = py;
    g->insert(playerImage);
    // Stands in until displayLobbyFriendAvatar swaps it for the partner's picture, which takes
    // over its position and name.
    friendImage = eng::newGroup(g.get());
    friendImage->name = "friendPicture";
    friendImage->x = cx + 140;
    friendImage->y = py;
    picture(friendImage.get(), img + "test_button.png", 100, 0, 0, "placeholder");

    const double by = 238, ny = 272;
    // A record without a badge counts as badge 1, for the picture and for the name below alike.
    const std::string held = playerLobby["badge"].asString("1");
    // The row mirrors around x 240: badges at 64 and 416, levels at 128 and 352, flags at 176 and
    // 304. These are fixed numbers and do not follow cx, so moving one means moving its partner.
    playerBadgeImage = picture(g.get(), img + "badge" + held + ".png", 48, 64, by, "playerBadge");
    friendBadgeImage = picture(g.get(), img + "test_button.png", 48, 416, by, "friendBadge");
    playerLevelImage = picture(g.get(), img + "circle_dark.png", 48, 128, by, "playerLevelCircle");
    friendLevelImage = picture(g.get(), img + "circle_blue.png", 48, 352, by, "friendLevelCircle");
    playerLevelTxt = label(g.get(), playerLobby["level"].asString("1"), 128, by, 24, colour, "playerLevel");
    friendLevelTxt = label(g.get(), "?", 352, by, 24, colour, "friendLevel");
    playerBadgeName = label(g.get(), text["badges"][held]["name"].asString(), 64, ny, 10, colour, "playerBadgeName");
    friendBadgeName = label(g.get(), info["badge"].asString(), 416, ny, 10, colour, "friendBadgeName");
    playerLevelName = label(g.get(), info["level"].asString(), 128, ny, 10, colour, "playerLevelName");
    friendLevelName = label(g.get(), info["level"].asString(), 352, ny, 10, colour, "friendLevelName");

    if (DT()["isZovra"].truthy()) {
        // The small circle lies 40 right of and 40 below the picture's centre, inside its lower
        // right corner. The texts at cx - 100 and cx + 180 are the same centres worked out.
        playerZovraImage = picture(g.get(), img + "circle_dark.png", 24, cx - 140 + 40, py + 40, "playerZovra");
        friendZovraImage = picture(g.get(), img + "circle_blue.png", 24, cx + 140 + 40, py + 40, "friendZovra");
        playerZovraTxt = label(g.get(), p["zovraType"].asString("?"), cx - 100, py + 40, 12, colour, "playerZovraTxt");
        friendZovraTxt = label(g.get(), "?", cx + 180, py + 40, 12, colour, "friendZovraTxt");
    } else {
        // Cleared because the lobby can be built again on the same object:
        // displayLobbyFriendAvatar tests friendZovraTxt and would otherwise write to a text of the
        // former lobby.
        playerZovraImage = friendZovraImage = nullptr;
        playerZovraTxt = friendZovraTxt = nullptr;
    }

    // Below the room's texts, between the two cards.
    cloudImage = picture(g.get(), img + "cloud_button.png", 38, 240, py + 52, "cloudImage");
    cloudImageX = picture(g.get(), img + "cloud_press.png", 38, 240, py + 52, "cloudImageX");
    playerCountryImage = picture(g.get(), flagFile(p["country"]), 38, 176, by, "playerFlag");
    friendCountryImage = picture(g.get(), flagFile(lobby_dt().friendLobby["country"]), 38, 304, by, "friendFlag");

    // With 1 the first tick, a second from now, shows cloudImage and plays the sound.
    cloudStatus = 1;
    if (eng::Runtime::hasCurrent())
        cloudTimer = eng::Runtime::current().performWithDelay(1000, [this](const eng::TimerEvent&) { changeCloud(); }, 0);
    // Runs last because it replaces objects made above. For other sources the partner's side keeps
    // its "?" and placeholders.
    if (source == "playFriend" || source == "playFriendInvite") displayLobbyFriendAvatar();
    return g;
}

// One tick of the cloud timer. cloudStatus says which picture comes next, so the sound is heard on
// every second tick, two seconds apart.
void GameQuizMod::changeCloud() {
    if (!cloudImage || !cloudImageX) return;
    if (cloudStatus == 1) {
        cloudImage->isVisible = true;
        cloudImageX->isVisible = false;
        cloudStatus = 0;
        sound("cardsOutSound");
    } else {
        cloudStatus = 1;
        cloudImageX->isVisible = true;
        cloudImage->isVisible = false;
    }
}

// The timer's callback holds this object by plain pointer, so this has to run before the object
// goes away. Calling it twice does no harm, since cancelTimer resets the id to 0.
void GameQuizMod::stopLobby() { quizkit::cancelTimer(cloudTimer); }

// Fills the partner's side from lobby_dt().friendLobby. It can run again when that data changes:
// each replaced object hands its position to the next one, which gets the same name.
void GameQuizMod::displayLobbyFriendAvatar() {
    const eng::Value fl = lobby_dt().friendLobby;
    if (friendLevelTxt) friendLevelTxt->setText(fl["player_level"].asString("?"));
    if (friendZovraTxt) friendZovraTxt->setText(fl["player_zovraType"].asString("?"));
    // A missing badge reads as 0, which falls outside the range below and so leaves both picture
    // and name alone.
    const int64_t badge = fl["player_badge"].asInt(0);
    // Only the six badges of a game have pictures; anything else keeps the placeholder.
    if (badge >= 1 && badge <= 6 && friendBadgeImage && lobbyGroup) {
        const double bx = friendBadgeImage->x, by = friendBadgeImage->y;
        friendBadgeImage->removeSelf();
        friendBadgeImage = picture(lobbyGroup.get(), games_collection_IMAGES + "badge" + std::to_string(badge) + ".png",
                                   48, bx, by, "friendBadge");
        if (friendBadgeName) friendBadgeName->setText(text["badges"][std::to_string(badge)]["name"].asString());
    }
    if (friendImage && lobbyGroup) {
        const double fx = friendImage->x, fy = friendImage->y;
        friendImage->removeSelf();
        // playerPicture returns a group without a place, named "playerPicture", so the name,
        // position and parent are set again here. A download still pending for the former group
        // does not reach this one.
        friendImage = playerPicture(fl["player_image"], fl["player_avatar"], fl["player_profileimage"],
                                    fl["player_imageUrl"], 100);
        friendImage->name = "friendPicture";
        friendImage->x = fx;
        friendImage->y = fy;
        lobbyGroup->insert(friendImage);
    }
    if (friendCountryImage && lobbyGroup) {
        // Here cx and cy are the old flag's position, not the screen centre that cx means in
        // createLobby.
        const double cx = friendCountryImage->x, cy = friendCountryImage->y;
        friendCountryImage->removeSelf();
        friendCountryImage = picture(lobbyGroup.get(), flagFile(fl["country"]), 38, cx, cy, "friendFlag");
    }
}

}  // namespace kex
