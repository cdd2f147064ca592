#pragma once
// The sign-up overlays the login screen opens, until they are built: the terms overlay
// "sc_terms" and the access-key overlay "pop_key". Each shows its name; a tap closes it
// as the real one closes: the terms overlay emits "showkey" on EVENT once it is gone, the
// key overlay calls `resumeLogin` of the screen below once it is gone.

#include "engine/gfx/scene.h"

namespace kex {

class TermsPlaceholder : public eng::Scene {
public:
    static constexpr const char* kName = "sc_terms";
    void create(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;
};

class KeyPlaceholder : public eng::Scene {
public:
    static constexpr const char* kName = "pop_key";
    void create(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;
};

}  // namespace kex
