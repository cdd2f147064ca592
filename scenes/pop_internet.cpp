#include "core/pop_internet.h"
#include "app/context.h"

#include "app/globals.h"
#include "core/fx_net.h"
#include "engine/core/log.h"
#include "engine/io/files.h"
#include "engine/io/sound.h"

namespace kex {

namespace {

struct NoticeState {
    std::shared_ptr<OverlayHost> host;
    std::string loadedPath;
    eng::audio::Sound sound;
};
NoticeState& notice() { return ctx().get<NoticeState>(); }
std::shared_ptr<OverlayHost>& hostSlot() { return notice().host; }

eng::ShapePtr button(eng::Group* parent, const char* label, double x, double y, std::function<void()> onTap) {
    auto b = eng::newRoundedRect(parent, x, y, 120, 36, 8);
    b->name = label;
    b->setFillColor(0.2, 0.45, 0.8);
    eng::TextOptions o;
    o.text = label;
    o.x = x;
    o.y = y;
    o.fontSize = 16;
    o.align = "center";
    auto t = eng::newText(parent, o);
    t->name = std::string(label) + ".label";
    b->addTapListener([onTap = std::move(onTap)](const eng::TapEvent&) {
        onTap();
        return true;
    });
    return b;
}

}  // namespace

void setOverlayHost(std::shared_ptr<OverlayHost> host) { hostSlot() = std::move(host); }
OverlayHost* overlayHost() { return hostSlot().get(); }

void PopInternet::create(const eng::SceneEvent&) {
    eng::Group* g = view.get();
    if (!g) return;
    auto dim = eng::newRect(g, 240, 160, 480, 320);
    dim->name = "dim";
    dim->setFillColor(0, 0, 0, 0.9);
    // The dim layer takes every touch, so nothing under the notice reacts.
    dim->addTapListener([](const eng::TapEvent&) { return true; });
    auto panel = eng::newRoundedRect(g, 240, 160, 340, 180, 12);
    panel->name = "panel";
    panel->setFillColor(1, 1, 1);

    eng::TextOptions title;
    title.text = kTitle;
    title.x = 240;
    title.y = 95;
    title.fontSize = 20;
    title.align = "center";
    auto t = eng::newText(g, title);
    t->name = "title";
    t->setFillColor(0, 0, 0);

    eng::TextOptions msg;
    msg.text = kMessage;
    msg.x = 240;
    msg.y = 145;
    msg.width = 300;
    msg.fontSize = 14;
    msg.align = "center";
    auto m = eng::newText(g, msg);
    m->name = "message";
    m->setFillColor(0, 0, 0);

    button(g, kCancel, 165, 210, [this] { choose(2); });
    button(g, kTest, 315, 210, [this] { choose(1); });
}

void PopInternet::show(const eng::SceneEvent& e) {
    if (e.phase == "will") {
        choice_ = 0;
        tag_ = e.params["tag"];
    } else if (e.phase == "did") {
        playInviteSound();
    }
}

void PopInternet::choose(int choice) {
    if (choice_ != 0) return;
    choice_ = choice;
    if (choice == 1) FX::test();
    if (OverlayHost* h = overlayHost()) h->hideOverlay("slideDown", 300);
}

void PopInternet::hide(const eng::SceneEvent& e) {
    // Hidden by something else (another overlay, a scene change) there is no choice to report.
    if (e.phase != "did" || choice_ == 0) return;
    popUP() = choice_;
    eng::Value args = eng::Value::table();
    args.set(1, choice_);
    args.set(2, tag_);
    if (OverlayHost* h = overlayHost()) h->callBelow(*this, "internet", args);
}

void showPopInternet(const eng::Value& params) {
    OverlayHost* h = overlayHost();
    if (!h) {
        eng::log::error("pop_internet: no scene manager to show the notice on");
        return;
    }
    eng::SceneOptions opt;
    opt.effect = "slideDown";
    opt.time = 500;
    opt.isModal = true;
    opt.params = params;
    h->showOverlay(PopInternet::kName, opt);
}

void playInviteSound() {
    eng::Value config = PLAYER().isTable() ? PLAYER()["config"] : DT()["config"];
    if (!eng::looseEquals(config["sound"], 1)) return;
    std::string docs = documentsDir();
    if (docs.empty()) docs = eng::fs::documentsDir();
    const std::string path = eng::fs::join(docs, "games/audio/invite.mp3");
    if (!eng::fs::isFile(path)) return;
    NoticeState& n = notice();
    if (n.loadedPath != path) {
        n.sound = eng::audio::load(path);
        n.loadedPath = path;
    }
    eng::audio::play(n.sound);
}

}  // namespace kex
