#pragma once
// The login screen "scenes.splash.splash_view": an e-mail and a password field, the login
// with its checks (login.h), the password reset after a wrong password, and the way into
// sign-up (the terms overlay, then the access key). A login that passes every check takes
// the player to the home screen. It offers the overlays above it one method,
// `resumeLogin`, which shows the form again.
//
// The form is busy (both buttons dead, the activity indicator on) from a login tap to the
// reply's handling, so a second request cannot start while one runs. Every refusal drops
// the stored user and leaves the typed texts in their fields.

#include <memory>
#include <optional>
#include <string>

#include "engine/gfx/scene.h"
#include "engine/ui/button.h"
#include "engine/ui/text_field.h"

namespace kex {

class SplashView : public eng::Scene {
public:
    static constexpr const char* kName = "scenes.splash.splash_view";
    static constexpr const char* kLoginLabel = "Entrar";
    static constexpr const char* kCreateLabel = "Criar Conta";
    // Where the rows stand, and where they go while the keyboard is up (plus the
    // letterbox offset).
    static constexpr double kRowsY = 160 + 34;
    static constexpr double kRowsUpY = 120;
    static constexpr double kButtonsY = 160 + 80;

    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;
    void destroy(const eng::SceneEvent& e) override;

    // What tests and the overlays above read of the form.
    eng::TextField* emailField() const { return email_.get(); }
    eng::TextField* passwordField() const { return password_.get(); }
    eng::Button* loginButton() const { return login_.get(); }
    eng::Button* createButton() const { return create_.get(); }
    bool busy() const { return busy_; }

private:
    void loadTexts();
    void buildForm();
    void showForm();
    void setArmed(bool on);
    void moveRows(double y);
    void onEmailInput(const eng::UserInputEvent& e);
    void onPasswordInput(const eng::UserInputEvent& e);
    void tapLogin();
    void onLoginReply(const eng::Value& reply);
    void refuse();
    void askReset(const eng::Value& row);
    void tapCreateAccount();
    void dropShowKey();
    std::string text(const char* key, const char* fallback = "") const;

    eng::GroupPtr background_;
    eng::GroupPtr emailRow_, passwordRow_;
    std::shared_ptr<eng::TextField> email_, password_;
    eng::ButtonPtr login_, create_;
    bool busy_ = false;
    bool armed_ = false;
    bool showKeyPending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kex
