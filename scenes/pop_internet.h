#pragma once
// The connection notice "pop_internet": a modal overlay (FX::popInternet with a tag,
// FX::checkNet without) that tells the player the server cannot be reached. "Testar"
// runs FX::test and hides with choice 1, "Cancelar" hides with choice 2 (slideDown,
// 300 ms). Once hidden it sets popUP to the choice and calls the method `internet` of the
// scene below with {choice, tag} (positions 1 and 2 of the argument table); hidden by
// anything else (a scene change, another overlay) it reports nothing. It plays the
// invitation sound when shown.

#include "app/server.h"
#include "engine/gfx/scene.h"
#include "engine/ui/button.h"

namespace kex {

class PopInternet : public eng::Scene {
public:
    static constexpr const char* kName = kPopInternetScene;
    static constexpr const char* kTitle = "INTERNET";
    static constexpr const char* kMessage = "Por favor verifique a internet, acesso ao servidor necessário";
    static constexpr const char* kCancel = "Cancelar";
    static constexpr const char* kTest = "Testar";

    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;
    void destroy(const eng::SceneEvent& e) override;

    // What the two buttons do: 1 Test, 2 Cancel. A second press while hiding is ignored.
    void choose(int choice);
    int choice() const { return choice_; }
    const eng::Value& tag() const { return tag_; }

private:
    int choice_ = 0;
    eng::Value tag_;
    eng::ButtonPtr cancel_, test_;
};

}  // namespace kex
