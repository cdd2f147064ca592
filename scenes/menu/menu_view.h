#pragma once
// The home screen "scenes.menu.menu_view": the theme's background and logos, the settings
// buttons with the sound and notification switches, the server-defined menu in levels,
// the player's picture and flag, and the last-games strip; at every show the cache-first
// load chain, the update notice, the periodic checks and the re-sending of the queued
// results (menu_rules.h).
//
// Lifetime rules:
//   - the chain's handlers and the strip's "enable"/"disable" live on the screen's own
//     emitter, made once per build and released with the view; they never mark EVENT
//     with `once`, so a lasting handler there (an invitation's filing) is never dropped
//     by a one-shot emission the screen started. Each chain handler runs once per show
//     and removes itself; hiding removes whatever is left;
//   - a late reply, timer or download finds the screen gone or hidden and draws nothing;
//   - the periodic timers, the hub connection and a running queue pass outlive the screen;
//     with no player signed in none of them is started.
//
// Methods other screens call: `resumeTest` {index} and `enableEvents`.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/gfx/scene.h"
#include "engine/ui/button.h"
#include "engine/ui/scroll_view.h"
#include "libs/Bruvant.h"

namespace kex {

class MenuView : public eng::Scene {
public:
    static constexpr const char* kName = "scenes.menu.menu_view";
    static constexpr const char* kLabel = "Powered By Quorvane V";
    static constexpr double kStripHeight = 70;
    static constexpr double kItemSpacing = 64;
    static constexpr double kLastGamesDelayMs = 1000;
    static constexpr int kPhotoTries = 30;

    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;
    void destroy(const eng::SceneEvent& e) override;

    // What tests read.
    int currentLevel() const { return level_; }
    bool pressed() const { return pressed_; }
    bool menuShown() const { return menuShown_; }
    size_t stripItems() const { return items_.size(); }
    // Where the strip shows the game of `key` (content coordinates of the stage), so a tap
    // can land on it: the strip draws its items through a snapshot. False when it has none.
    bool stripPoint(const std::string& key, double& x, double& y) const;
    eng::ScrollView* strip() const { return strip_.get(); }
    const std::string& themeFolder() const { return themeFolder_; }
    eng::Button* button(const std::string& id) const;

    // The handlers of the menu keys and switches, as a touch's end runs them.
    bool menuTouch(const eng::TouchEvent& e);
    void touchSound();
    void touchNotification();
    void resumeTest(int index);

private:
    struct Item {
        std::string key, icon, collection;
        eng::Value idGame;
        eng::GroupPtr group;
        eng::DisplayPtr area;
        eng::ImagePtr picture;
        eng::ListenerId tap = 0;
    };

    void loadTemplate();
    void drawTheme();
    void drawPicture(const eng::Value& entry, const std::string& folder, int layer, bool scaleUp, const char* name);
    void createButtons();
    void animateButtons();
    void armSwipe(bool on);
    void leave(const std::string& scene, const eng::Value& params, bool hideLevel);
    void showLevel(int level);

    // The load chain.
    void readLists();
    void chainOn(const std::string& name, std::function<void()> step);
    void stepA();
    void stepB();
    void stepC();
    void stepD();
    void stepE();
    void stepF();
    void firstShow();
    void updateNotice();

    // The strip.
    void buildStrip();
    void clearStrip();
    void setIcon(const std::string& key, const std::string& collection, int n);
    void repaint(const std::string& path);
    void setItemsArmed(bool on);
    void iconTouched(const Item& item);

    // The player's picture and flag.
    void startCallback();
    void showPicture();
    void dropPicture();

    std::string text(const char* key, const char* fallback) const;

    eng::Value template_;
    std::string themeFolder_;
    eng::Value slide_;
    Bruvant::Ptr bus_;
    std::vector<std::string> chainNames_;
    std::vector<std::string> iconEvents_;
    std::map<std::string, eng::ButtonPtr> buttons_;
    eng::GroupPtr buttonGroup_;
    std::shared_ptr<eng::ScrollView> strip_;
    std::vector<Item> items_;
    eng::GroupPtr picture_;
    eng::TimerId lastGamesTimer_ = 0, photoTimer_ = 0;
    eng::ListenerId swipe_ = 0;
    std::shared_ptr<std::function<void(double)>> pulseHolder_;
    bool tablesStored_ = false;
    bool shown_ = false;
    bool pressed_ = false;
    bool menuShown_ = false;
    int level_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kex
