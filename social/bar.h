#pragma once
// The invitation bar (module `bar`): the band above all scenes that shows a colleague's
// invitation to a duel. The start-up chain sets `status` false at "setup" (no bar is
// showing) and calls setupInviteBar() at "setupOver", once the app's texts are loaded;
// the invitation scan fills and raises it through FX::showBar.
//
// The bar lives in the stage's top layer, so it stays above whichever scene is current.
// Down, it waits 100 units below the screen's bottom; up, its lower edge rests on it.
// Once up it takes every touch and tap that falls on it, and its two buttons answer.
//
// What a peer sends is outside input, so the bar holds to these rules:
//   - the sender's photo is a bare file name inside the documents folder, and it is fetched
//     only from an https address under the platform's avatar bucket or image host (plain
//     http only when that host is the loopback address of the local cloud); anything else
//     shows the avatar;
//   - the game's collection is a bare folder name, else the bar shows no game files;
//   - texts shown are cut to a bounded length.
// Play refuses (toast `nogame`, no backend call) a game that is not in the strip's table,
// has no offered descriptor, names another collection or has no package on the device.
// Slides finish on their own timers, so a screen that cancels every tween cannot leave
// the bar half way.

#include <functional>
#include <string>

#include "engine/core/value.h"
#include "engine/gfx/display.h"

namespace kex::bar {

// The band's height and the slide times.
inline constexpr double kHeight = 74;
inline constexpr double kUpMs = 500;
inline constexpr double kDownMs = 1000;
// The invitation scan runs again this long after a cancel or a refused play.
inline constexpr double kRescanMs = 3000;
inline constexpr const char* kPlayScene = "newgame";

// Whether the bar is showing (mirrored in DT.barStatus, which the invitation scan reads).
bool& status();
// The invitation the bar was last filled with.
eng::Value& message();
// How many times setupInviteBar() has run this app.
int& setupCount();
// The bar's display group (null before setupInviteBar).
eng::GroupPtr group();
// Whether the play and cancel buttons answer taps / the bar swallows touches.
bool armed();
bool swallowing();
// The shown game's "game.json" and its "text.json" in the current language (nil when the
// package lacks them), and the three paths made from the invitation's `game`.
const eng::Value& game();
const eng::Value& text();
const std::string& pathimages();
const std::string& pathdata();
const std::string& pathgame();

// Builds the hidden bar and hands showMessage and showBar to the invitation scan.
void setupInviteBar();
// Fills the bar from an invitation message.
void showMessage(const eng::Value& invitation);
// Slides the bar up over 500 ms: status and DT.barStatus become true at once.
void showBar();
// Slides the bar down over 1000 ms, then calls done.
void hideBar(std::function<void()> done);
// The two buttons' handlers.
void touchPlay();
void touchCancel();

// File test, JSON load (nil when absent) and download into the documents folder (the
// documents folder when no folder is given); the download reports whether it failed.
bool doesFileExist(const std::string& name, const std::string& folder = "");
eng::Value load(const std::string& name, const std::string& folder = "");
void downloadImageBack(const std::string& file, const std::string& url, std::function<void(bool failed)> done);

// The flag file for an invitation's `country`: "images/flags/<code>.png" when that file
// is in the documents folder, else the globe.
std::string flagFile(const eng::Value& country);
// What the sender's picture shows.
struct PictureChoice {
    enum class Kind { Avatar, Photo, Download } kind = Kind::Avatar;
    std::string file;  // the avatar file, or the photo's bare name
    std::string url;   // for a download
};
PictureChoice pictureFor(const eng::Value& invitation);
// Whether a peer's picture address may be fetched.
bool allowedPictureAddress(const std::string& url);

}  // namespace kex::bar
