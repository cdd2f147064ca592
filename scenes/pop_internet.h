#pragma once
// The connection notice "pop_internet": a modal overlay with the title "INTERNET",
// the message "Por favor verifique a internet, acesso ao servidor necessário" and the
// buttons "Cancelar" and "Testar". It plays the invitation sound when shown. "Testar"
// runs FX::test and hides with choice 1, "Cancelar" hides with choice 2 (slideDown,
// 300 ms); once hidden it sets popUP to the choice and calls the method `internet` of
// the scene below with {choice, tag} (positions 1 and 2 of the argument table).
//
// The overlay talks to the scene manager through OverlayHost, so it can be driven
// without a stage; engineOverlayHost(manager) is the real one, and
// installPopInternet(manager) registers the scene and sets that host (the main module
// calls it once the stage exists).
//
// API summary:
//   kex::PopInternet                      the scene (kName "pop_internet")
//   kex::showPopInternet(params)          modal, slideDown 500 ms (FX::popInternet/checkNet)
//   kex::OverlayHost, setOverlayHost(p), overlayHost()
//   kex::engineOverlayHost(sm), installPopInternet(sm)     (core/pop_internet_engine.cpp)
//   kex::playInviteSound()                "games/audio/invite.mp3" of the documents folder,
//                                         when the sound switch is on and the file is there

#include <memory>
#include <string>

#include "engine/gfx/display.h"
#include "engine/gfx/scene.h"

namespace kex {

class OverlayHost {
public:
    virtual ~OverlayHost() = default;
    virtual void showOverlay(const std::string& name, const eng::SceneOptions& opt) = 0;
    virtual void hideOverlay(const std::string& effect, double time) = 0;
    // Calls a method of the scene below the overlay.
    virtual void callBelow(eng::Scene& overlay, const std::string& method, const eng::Value& args) = 0;
};
void setOverlayHost(std::shared_ptr<OverlayHost> host);
OverlayHost* overlayHost();

std::shared_ptr<OverlayHost> engineOverlayHost(eng::SceneManager& sm);
void installPopInternet(eng::SceneManager& sm);

class PopInternet : public eng::Scene {
public:
    static constexpr const char* kName = "pop_internet";
    static constexpr const char* kTitle = "INTERNET";
    static constexpr const char* kMessage = "Por favor verifique a internet, acesso ao servidor necessário";
    static constexpr const char* kCancel = "Cancelar";
    static constexpr const char* kTest = "Testar";

    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;

    // What the two buttons do: 1 Test, 2 Cancel. A second press while hiding is ignored.
    void choose(int choice);
    int choice() const { return choice_; }
    const eng::Value& tag() const { return tag_; }

private:
    int choice_ = 0;
    eng::Value tag_;
};

void showPopInternet(const eng::Value& params);
void playInviteSound();

}  // namespace kex
