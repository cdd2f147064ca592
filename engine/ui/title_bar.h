#pragma once
// The title bar of the kind the platform's sample projects carry: a band across the top of
// the screen with a title in a colour theme, an optional build number, and an information
// button that slides a panel down over the screen and back up.
//
//   auto bar = newTitleBar(nullptr, {.title = "New Video", .theme = "mediumgrey",
//                                    .showBuildNumber = false,
//                                    .onInfoEvent = [](const TitleBarEvent& e) {...}});
//   Stage::current().stageLayer()->insert(bar->view);   made detached, put on the stage later
//   bar->openInfo(); bar->closeInfo(); bar->infoOpen(); bar->setTitle(s);
//   TitleBar::font()   the bar's font, for controls that are labelled like it
//
// Info events: action "show" with phase "will" when the panel begins to open and "did" when it
// is open; action "hide" with "will" when it begins to close and "did" once it is gone. The
// panel slides over kSlideMs; a tap on the info button opens or closes it, a tap on the open
// panel closes it, and taps while it slides are ignored.
// Themes: "darkgrey", "mediumgrey", "lightgrey", "whiteorange"; any other name is "darkgrey".
// The bar spans the screen's actual width (letterbox bars included) from the screen's top edge.

#include <functional>
#include <memory>
#include <string>

#include "engine/core/runtime.h"
#include "engine/gfx/display.h"

namespace eng {

class Runtime;

struct TitleBarEvent {
    std::string action;  // "show" or "hide"
    std::string phase;   // "will" or "did"
};

struct TitleBarOptions {
    std::string title;
    std::string theme = "darkgrey";
    bool showBuildNumber = true;
    std::string buildNumber = "1";
    std::string infoText;  // what the information panel says
    std::function<void(const TitleBarEvent&)> onInfoEvent;
};

class TitleBar : public std::enable_shared_from_this<TitleBar> {
public:
    static constexpr double kHeight = 30;
    static constexpr double kSlideMs = 300;
    ~TitleBar();
    GroupPtr view;
    static std::string font() { return "native.systemFontBold"; }

    void setTitle(const std::string& s);
    std::string title() const;
    const std::string& theme() const { return theme_; }
    bool buildNumberShown() const { return build_ != nullptr; }
    // True from the start of opening until the panel has closed again.
    bool infoOpen() const { return open_; }
    bool infoMoving() const { return moving_; }
    void openInfo();
    void closeInfo();
    void removeSelf();

private:
    friend std::shared_ptr<TitleBar> newTitleBar(Group* parent, TitleBarOptions opt);
    TitleBar() = default;
    void build();
    void emit(const char* action, const char* phase);
    void slide(bool opening);

    TitleBarOptions opt_;
    std::string theme_;
    TextPtr title_, build_;
    GroupPtr panel_;
    double panelShownY_ = 0, panelHiddenY_ = 0;
    bool open_ = false, moving_ = false;
    uint64_t timer_ = 0;
    Runtime* rt_ = nullptr;  // the app it was made in, whose clock runs its timer
};
using TitleBarPtr = std::shared_ptr<TitleBar>;

std::shared_ptr<TitleBar> newTitleBar(Group* parent, TitleBarOptions opt);

}  // namespace eng
