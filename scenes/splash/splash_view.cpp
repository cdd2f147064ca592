/*
 * Runs the login screen: it shows the e-mail and password form, sends the login, and either moves
 * on to the menu or gives the form back. create places only the background; the form is built at
 * the first "did" of show, and showForm puts it in its ready state. tapLogin leads through the
 * server's reply to onLoginReply, where a refusal ends in refuse. Sign-up leaves through two
 * overlays and comes back through the method resumeLogin. Callbacks that use the screen hold a
 * weak copy of alive_, which destroy lets expire.
 */
#include "scenes/splash/splash_view.h"

#include "app/config.h"
#include "app/globals.h"
#include "app/server.h"
#include "app/services.h"
#include "core/emake.h"
#include "core/emake_player.h"
#include "core/qarn.h"
#include "engine/core/log.h"
#include "engine/gfx/stage.h"
#include "engine/gfx/tween.h"
#include "engine/io/text.h"
#include "engine/ui/native.h"
#include "game/game_quiz_mod.h"
#include "scenes/splash/login.h"
#include "utils/screen.h"

namespace kex {

namespace {

// The field is 40 narrower than its base, 20 at each end, which equals the corner radius and keeps
// the text off the rounded ends.
constexpr double kFieldWidth = 150, kFieldHeight = 36, kFieldFont = 16;
constexpr double kBaseWidth = 190, kBaseHeight = 40, kRadius = 20;
// With bases 190 wide, the left one spans 45 to 235 and the right one 245 to 435, leaving a gap of
// 10.
constexpr double kLeftX = 240 - 100, kRightX = 240 + 100, kMiddleX = 240;
constexpr const char* kTweenTag = "login";
constexpr const char* kMenuScene = "scenes.menu.menu_view";
constexpr const char* kTermsScene = "sc_terms";
constexpr const char* kKeyScene = "pop_key";

// The base and the field placed in this group later share its origin, so moving the row's y moves
// both together.
eng::GroupPtr fieldRow(eng::Group* parent, double x, const char* name) {
    auto row = eng::newGroup(parent);
    row->name = name;
    row->x = x;
    row->y = SplashView::kRowsY;
    auto base = eng::newRoundedRect(row.get(), 0, 0, kBaseWidth, kBaseHeight, kRadius);
    base->name = std::string(name) + ".base";
    base->setFillColor(1, 1, 1);
    return row;
}

// No x is set here, because the position depends on whether sign-up is offered; showForm sets it
// each time.
eng::ButtonPtr roundButton(eng::Group* parent, const char* label, std::function<void()> onTap) {
    eng::ButtonOptions o;
    o.id = label;
    o.y = SplashView::kButtonsY;
    o.width = kBaseWidth;
    o.height = kBaseHeight;
    o.cornerRadius = kRadius;
    o.label = label;
    o.fontSize = 12;
    o.onRelease = [onTap = std::move(onTap)](const eng::ButtonEvent&) {
        onTap();
        return true;
    };
    return eng::newButton(parent, std::move(o));
}

}  // namespace

// A key that is missing or holds something other than text gives the fallback, so callers get a
// string even when no text set was found.
std::string SplashView::text(const char* key, const char* fallback) const {
    eng::Value v = game_quiz_mod().info[key];
    return v.isString() ? v.asString() : std::string(fallback);
}

// The app texts of the language: the installed file, else the platform record's message
// set of the language or of its default (INFO then stays as it was).
void SplashView::loadTexts() {
    eng::Value texts = loadAppTextFile(language());
    // Only an installed file replaces both info and INFO; the record's set below reaches info
    // alone, which is where text() looks.
    if (texts.isTable()) {
        game_quiz_mod().info = texts;
        INFO() = texts;
        return;
    }
    eng::Value set = PLATFORM()[language()];
    if (!set.isTable()) set = PLATFORM()[PLATFORM()["default"].asString()];
    game_quiz_mod().info = set;
}

void SplashView::create(const eng::SceneEvent&) {
    loadTexts();
    background_ = qarn().mainBack();
    background_->name = "loginBackground";
    view->insert(background_);
}

void SplashView::buildForm() {
    // The placeholders come from the platform record's set for the language, even when loadTexts
    // took the other texts from the installed file.
    eng::Value set = PLATFORM()[language()];
    auto placeholder = [&](const char* key, const char* fallback) {
        return set.isTable() && set[key].isString() ? set[key].asString() : std::string(fallback);
    };
    std::weak_ptr<bool> alive = alive_;
    emailRow_ = fieldRow(view.get(), kLeftX, "emailRow");
    passwordRow_ = fieldRow(view.get(), kRightX, "passwordRow");
    email_ = eng::newTextField(emailRow_.get(), {.id = "email",
                                                 .width = kFieldWidth,
                                                 .height = kFieldHeight,
                                                 .placeholder = placeholder("user", "Email"),
                                                 .text = "",
                                                 .fontSize = kFieldFont,
                                                 .hasBackground = false,
                                                 .listener = [this, alive](const eng::UserInputEvent& e) {
                                                     if (!alive.expired()) onEmailInput(e);
                                                 }});
    password_ = eng::newTextField(passwordRow_.get(), {.id = "password",
                                                       .width = kFieldWidth,
                                                       .height = kFieldHeight,
                                                       .placeholder = placeholder("password", "Password"),
                                                       .text = "",
                                                       .isSecure = true,
                                                       .fontSize = kFieldFont,
                                                       .hasBackground = false,
                                                       .listener = [this, alive](const eng::UserInputEvent& e) {
                                                           if (!alive.expired()) onPasswordInput(e);
                                                       }});
    // The buttons test armed_ as well as being disabled, so a release that still gets through
    // during a login or sign-up does nothing.
    login_ = roundButton(view.get(), kLoginLabel, [this, alive] {
        if (!alive.expired() && armed_) tapLogin();
    });
    create_ = roundButton(view.get(), kCreateLabel, [this, alive] {
        if (!alive.expired() && armed_) tapCreateAccount();
    });
}

void SplashView::show(const eng::SceneEvent& e) {
    if (e.phase != "did") return;
    eng::Stage::current().scenes().removeHidden();
    // email_ doubles as the mark that the form exists; a later show keeps the fields and only
    // resets their state.
    if (!email_) buildForm();
    showForm();
    defineMethod("resumeLogin", [this, alive = std::weak_ptr<bool>(alive_)](const eng::Value&) {
        if (!alive.expired()) {
            // The key overlay is closing: the sign-up it belonged to is over.
            dropShowKey();
            showForm();
        }
        return eng::Value();
    });
}

// The common way back to a usable form, used by show and by resumeLogin. It undoes what
// tapCreateAccount hid and arms the buttons last. It needs the form to be built, since it uses the
// rows, fields and buttons without checking them.
void SplashView::showForm() {
    eng::setActivityIndicator(false);
    busy_ = false;
    emailRow_->isVisible = passwordRow_->isVisible = true;
    email_->show();
    password_->show();
    login_->show();
    const std::optional<bool> flag = login::createAccountFlag(PLATFORM(), DEVICE()["platformName"].asString());
    if (flag.value_or(false)) create_->show();
    else create_->hide();
    // Only an explicit false centres the login button at 240. With true it stands at 140 beside
    // the create button at 340; when the record says nothing, the create button is hidden and
    // login stays at 140.
    login_->view->x = flag && !*flag ? kMiddleX : kLeftX;
    create_->view->x = kRightX;
    setArmed(true);
}

void SplashView::setArmed(bool on) {
    armed_ = on;
    login_->setEnabled(on);
    create_->setEnabled(on);
}

// Each row's running tween is cancelled first: when focus passes from one field to the other, a
// second move can start within the 250 ms of the first, and two tweens would compete for the same
// y. The tag lets destroy stop them.
void SplashView::moveRows(double y) {
    auto& tr = eng::Stage::current().transitions();
    for (const eng::GroupPtr& row : {emailRow_, passwordRow_}) {
        tr.cancelObject(row.get());
        tr.to(row, {{"y", y}}, {.time = 250, .tag = kTweenTag});
    }
}

void SplashView::onEmailInput(const eng::UserInputEvent& e) {
    if (e.phase == "began") {
        email_->setText(eng::text::toLower(email_->text()));
        moveRows(kRowsUpY + SX().offsetY);
    } else if (e.phase == "editing") {
        const std::string clean = login::cleanEmail(e.text);
        // The text is written back only if cleaning changed it: "Ana" becomes "ana", while "ana"
        // is left untouched during typing.
        if (clean != e.text) email_->setText(clean);
    } else if (e.phase == "ended") {
        email_->setText(eng::text::toLower(email_->text()));
    } else if (e.phase == "submitted") {
        email_->setText(eng::text::toLower(email_->text()));
        // On "iPhone OS" submitting the e-mail leads on to the password field; elsewhere it gives
        // up the keyboard focus.
        if (DEVICE()["platformName"].asString() == "iPhone OS") eng::setKeyboardFocus(password_);
        else eng::setKeyboardFocus(nullptr);
    }
}

void SplashView::onPasswordInput(const eng::UserInputEvent& e) {
    if (e.phase == "began") {
        moveRows(kRowsUpY + SX().offsetY);
    } else if (e.phase == "editing" || e.phase == "ended") {
        const std::string lower = eng::text::toLower(password_->text());
        if (lower != password_->text()) password_->setText(lower);
    } else if (e.phase == "submitted") {
        password_->setText(eng::text::toLower(password_->text()));
        eng::setKeyboardFocus(nullptr);
        moveRows(kRowsY);
    }
}

void SplashView::tapLogin() {
    // Disarmed before the request goes out, so one attempt runs at a time; refuse arms the buttons
    // again.
    setArmed(false);
    busy_ = true;
    eng::setActivityIndicator(true);
    // The reset comes before the new values, so it cannot wipe them. SERVER().login is given only
    // the callback, so user name, digest and login type must be in place before the call.
    emake::resetUser();
    PLAYER().set("username", email_->text());
    PLAYER().set("password", login::passwordDigest(password_->text()));
    loginType() = "email";
    SERVER().login([alive = std::weak_ptr<bool>(alive_), this](const eng::Value& reply) {
        if (!alive.expired()) onLoginReply(reply);
    });
}

void SplashView::onLoginReply(const eng::Value& reply) {
    // The digest is read back from PLAYER(), where tapLogin stored it, so the comparison uses what
    // was sent even if the field has been edited since. It must happen before refuse resets the
    // user.
    const login::Outcome o = login::judge(reply, PLATFORM(), DEVICE()["deviceId"].asString(),
                                          PLAYER()["password"].asString());
    switch (o.verdict) {
    case login::Verdict::Accepted: {
        // The fields are removed and released before the scene change; destroy tests the pointers
        // and then skips them.
        email_->removeSelf();
        password_->removeSelf();
        email_.reset();
        password_.reset();
        emake::setupPlayer(o.row);
        FX::updatePlayerDevice();
        eng::setActivityIndicator(false);
        busy_ = false;
        eng::Stage::current().scenes().gotoScene(
            kMenuScene, {.effect = "slideUp", .time = 500, .params = eng::Value::table({{"login", "login"}})});
        // Returning here keeps an accepted login away from refuse below, whose resetUser would
        // undo setupPlayer.
        return;
    }
    case login::Verdict::NoConnection: toast(text("interneterror")); break;
    case login::Verdict::Failed: toast(o.error); break;
    case login::Verdict::NoPlayer: toast(text("emailinvalidmsn")); break;
    case login::Verdict::OtherDevice: toast(text("playerdevice", "You can only login in one device")); break;
    case login::Verdict::Inactive:
        toast(text("playerinactive", "Player Inactive, please contact the administrator"));
        break;
    case login::Verdict::WrongPassword: askReset(o.row); break;
    }
    refuse();
}

// Ends every refused login after its message: the form can be used again and the rejected
// credentials do not stay behind as the current user.
void SplashView::refuse() {
    eng::setActivityIndicator(false);
    busy_ = false;
    setArmed(true);
    emake::resetUser();
}

void SplashView::askReset(const eng::Value& row) {
    Alerts* a = alerts();
    // Without an alert service the reset is not offered, but the caller still runs refuse.
    if (!a) return;
    // The user name is copied into the answer's handler, which may run after this screen has gone.
    // The handler uses nothing of the screen and so needs no alive check.
    const eng::Value username = row["username"];
    a->show(text("error"), text("invalidlogin"), {text("no"), text("yes")}, [username](int index) {
        if (index != 1) return;
        const int64_t n = randomInt(1, 9999);
        SERVER().runOcean("xApp_reset_password", login::resetRequest(username, n), 0, [](const eng::Value&) {});
    });
}

// Starts the sign-up chain: the terms overlay emits "showkey" once hidden, the listener set here
// opens the key overlay, and that one calls resumeLogin when it has gone. The listener is
// registered before the terms overlay opens, so the event cannot be missed.
void SplashView::tapCreateAccount() {
    setArmed(false);
    for (eng::DisplayObject* o : {static_cast<eng::DisplayObject*>(emailRow_.get()),
                                  static_cast<eng::DisplayObject*>(passwordRow_.get())})
        o->isVisible = false;
    email_->hide();
    password_->hide();
    login_->hide();
    create_->hide();
    emake::resetUser();
    // Lives only while this sign-up runs: resumeLogin (the key overlay closing) and the
    // screen going drop it, so a terms overlay shown later over another screen cannot
    // open the key overlay where nobody answers resumeLogin.
    dropShowKey();
    showKeyPending_ = true;
    EVENT()->once("showkey", [alive = std::weak_ptr<bool>(alive_), this](const eng::Value&, const auto&) {
        if (alive.expired()) return;
        // The one-shot listener has been used up, so the flag is cleared and a later dropShowKey
        // leaves the event alone.
        showKeyPending_ = false;
        eng::Stage::current().scenes().showOverlay(
            kKeyScene, {.effect = "slideDown", .time = 500, .params = eng::Value::table({{"start", true}}),
                        .isModal = true});
    });
    eng::Stage::current().scenes().showOverlay(
        kTermsScene, {.effect = "slideUp", .time = 500, .params = eng::Value::table({{"config", "menu"}})});
}

void SplashView::dropShowKey() {
    // off names only the event, not a particular listener, so it is called only while this
    // screen's own listener is still waiting.
    if (!showKeyPending_) return;
    showKeyPending_ = false;
    EVENT()->off("showkey");
}

void SplashView::hide(const eng::SceneEvent& e) {
    // Done in "will", before the screen leaves, so neither the spinner nor the keyboard stays up
    // during the transition.
    if (e.phase == "will") {
        eng::setActivityIndicator(false);
        eng::setKeyboardFocus(nullptr);
    }
}

void SplashView::destroy(const eng::SceneEvent&) {
    dropShowKey();
    auto& tr = eng::Stage::current().transitions();
    tr.cancelTag(kTweenTag);
    // The login tag covers only the row tweens, so those on the background's children are
    // cancelled one by one, before the background is removed.
    if (background_)
        for (size_t i = 0; i < background_->numChildren(); ++i) tr.cancelObject(background_->child(i).get());
    if (email_) email_->removeSelf();
    if (password_) password_->removeSelf();
    if (background_) background_->removeSelf();
    eng::setActivityIndicator(false);
    *alive_ = false;
    // Callbacks test whether their weak copy has expired, not the value it points to. Replacing
    // the pointer drops the old object and so turns late replies and input events away.
    alive_ = std::make_shared<bool>(false);
}

}  // namespace kex
