#pragma once
// The main module: the app's loading order, the start-up chain on EVENT, the setup
// screen, the login of the stored user and the system-event listener.
//
// The chain, all on EVENT:
//   "setup"          the record in force (redacted) to the diagnostics, SRV.init, the hub
//                    modules, the set-up globals and DT defaults, msnX and the setup screen,
//                    "testSRV" on SRV, then "goUnzip". Runs once per run.
//   "goUnzip"        the shipped "zips" unzipped once per installation (never on Android),
//                    ending in "didUnzip"; otherwise "bucket"
//   "didUnzip"       per-device "unzip" = {}; "bucket"
//   "bucket"         AWS<versionCode> loaded; install mode Waiting without a map or when
//                    the probe succeeds, Quiet when it fails; SRV.installApp
//   "goSplashOrMenu" setup screen hidden, FX.savePlatform, "setupOver"
//   "setupOver"      AX.init, setupdata.init, emake.init, appText, bar.setupInviteBar, "startup"
//   "startup"        the stored user logged in: "gotoSplash" or "gotoMenu"
//   "gotoSplash"     scene "scenes.splash.splash_view"
//   "gotoMenu"       main's drop list off EVENT, scene "scenes.menu.menu_view"
// The probe does not block the event thread, so with a cached record the chain runs
// inside loading only up to "bucket"; the rest follows the probe's answer a few frames on.
//
// The content installer is reached through services().installer (the real SRV unless a
// test scripts it).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/scene_list.h"
#include "engine/core/value.h"
#include "engine/gfx/display.h"
#include "libs/Bruvant.h"

namespace eng {
class Stage;
}

namespace kex {

namespace mainmodule {

// The loading order; the chain may start inside it.
void load(eng::Stage& stage);
// Tests: drops the chain's handlers and screen objects.
void unload();

// Main's list of bus names to drop at "gotoMenu".
eng::Value dropList();
// Every folder's scenes, as registered on the app's scene manager.
std::vector<SceneEntry> scenes();
void onSystemEvent(const std::string& kind);
// What "startup" does with the login's reply.
void onLoginReply(const eng::Value& reply);
// A deep copy with s3.key, s3.secret, ZOVRA and every password field replaced by
// "<redacted>", so the record can go to the diagnostics.
eng::Value redactedRecord(const eng::Value& record);
// How many times "setup" ran this run.
int setupRuns();
// The toast in force (tests and screens).
void toast(const std::string& text);

}  // namespace mainmodule

// The setup screen's two texts. The installer writes them here, or into TX.setupTitle /
// TX.setupTxt as plain texts, which the screen picks up each frame.
void setSetupTitle(const std::string& text);
void setSetupTxt(const std::string& text);
bool setupScreenVisible();
std::string setupTitleText();
std::string setupTxtText();
// The text object made at "setup".
eng::TextPtr msnX();

}  // namespace kex
