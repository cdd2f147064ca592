// The login screen: the rules it applies (typed text, the reply's checks in their order,
// the reset request, the sign-up switch), the screen driven as a player drives it with the
// backend's reply scripted, and the login of a demo player against the local backend.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/globals.h"
#include "app/server.h"
#include "core/emake_player.h"
#include "core/static.h"
#include "engine/core/json.h"
#include "engine/ui/native.h"
#include "scenes/splash/login.h"
#include "scenes/splash/splash_view.h"
#include "tests/app_startup/startup_support.h"

using eng::Value;
using kex::login::Verdict;
using namespace sutest;

namespace {

// The digest is of the lower-case password, since passwordDigest lower-cases before it hashes:
// "KexDemo1" and "kexdemo1" both give it. The scripted reply rows carry it too, so a typed
// kexdemo1 matches them.
const char* kAnaDigest = "d266c9b7982a887e1572e7f1a236f8b9";  // md5("kexdemo1")

// ---- the rules ------------------------------------------------------------------------

Value rowWith(std::function<void(Value&)> tweak) {
    // With a sent hash of "h" this row is accepted as it stands: active is 1, the password matches
    // and no device is held. A tweak only has to change the fields its case is about.
    Value row = Value::table({{"id", 7}, {"username", "ana@kex.demo"}, {"password", "h"}, {"active", 1},
                              {"deviceID", ""}});
    if (tweak) tweak(row);
    return row;
}

// The login comes from device "dev-1" in each case, so a deviceID of "other" means another device.
// Cases with two faults at once pin down the order of the checks.
struct JudgeCase {
    const char* what;
    Value oneDeviceOnly;  // nil: absent
    Value deviceID;       // the row's; nil: absent
    Value active;
    const char* password;  // the row's; sent is "h"
    Verdict verdict;
};

// A row with device "other" and password "x" must give OtherDevice, and one with active 3 and
// password "x" must give Inactive, so reordering the checks in judge changes which notice the
// player sees. The table also fixes the odd values: active 0, 1 and 5 pass while 2, 3, 4 and the
// text "3" are refused, and oneDeviceOnly is on for the boolean true but not for "true" or 1.
TEST(LoginRules, RepliesAreCheckedDeviceThenInactiveThenPasswordFirstFailureWins) {
    const JudgeCase cases[] = {
        {"another device and a wrong password: the device decides", true, "other", 1, "x", Verdict::OtherDevice},
        {"no device held, inactive, right password", true, "", 3, "h", Verdict::Inactive},
        {"no device held, active: accepted", true, "", 1, "h", Verdict::Accepted},
        {"device absent from the row: accepted", true, Value(), 1, "h", Verdict::Accepted},
        {"the switch as text does not count", "true", "other", 1, "h", Verdict::Accepted},
        {"the switch as a number does not count", 1, "other", 1, "h", Verdict::Accepted},
        {"the switch absent", Value(), "other", 1, "h", Verdict::Accepted},
        {"this very device", true, "dev-1", 1, "h", Verdict::Accepted},
        {"active 0 passes", Value(), "", 0, "h", Verdict::Accepted},
        {"active 5 passes", Value(), "", 5, "h", Verdict::Accepted},
        {"active 2 is inactive", Value(), "", 2, "h", Verdict::Inactive},
        {"active 4 is inactive", Value(), "", 4, "h", Verdict::Inactive},
        {"active \"3\" as text is inactive", Value(), "", "3", "h", Verdict::Inactive},
        {"inactive before a wrong password", Value(), "", 3, "x", Verdict::Inactive},
        {"a wrong password alone", Value(), "", 1, "x", Verdict::WrongPassword},
        {"no hash in the row is a wrong password", Value(), "", 1, "", Verdict::WrongPassword},
    };
    for (const JudgeCase& c : cases) {
        Value platform = Value::table();
        // A nil switch is left out of the table, so judge meets a platform without the key and has
        // to take the rule as off.
        if (!c.oneDeviceOnly.isNil()) platform.set("oneDeviceOnly", c.oneDeviceOnly);
        Value row = rowWith([&](Value& r) {
            r.set("deviceID", c.deviceID);
            r.set("active", c.active);
            r.set("password", c.password);
        });
        Value reply = Value::table({{"result", Value::array({row})}});
        // The last argument is a finished digest: judge compares it with the row's password as it
        // is, which is why a plain "h" can stand for both.
        EXPECT_EQ(kex::login::judge(reply, platform, "dev-1", "h").verdict, c.verdict) << c.what;
    }
}

// Three shapes of a lost connection share one verdict, while an unknown error keeps its own text
// for the player. A reply without a usable row ends as NoPlayer, so judge has to test the shape of
// result before it reads a row from it.
TEST(LoginRules, FailedCallsAndEmptyRepliesAreClassified) {
    struct Case {
        const char* what;
        Value reply;
        Verdict verdict;
        const char* error;
    } cases[] = {
        {"timed out", Value::table({{"error", "Timed out"}, {"errorCode", -1}}), Verdict::NoConnection, ""},
        {"error -1", Value::table({{"error", -1}}), Verdict::NoConnection, ""},
        {"error -1009", Value::table({{"error", -1009}}), Verdict::NoConnection, ""},
        {"another error is shown as it is", Value::table({{"error", "boom"}}), Verdict::Failed, "boom"},
        {"an empty result", Value::table({{"result", Value::array()}}), Verdict::NoPlayer, ""},
        {"no result at all", Value::table(), Verdict::NoPlayer, ""},
        {"a result that is no list of rows", Value::table({{"result", "OK"}}), Verdict::NoPlayer, ""},
    };
    for (const Case& c : cases) {
        kex::login::Outcome o = kex::login::judge(c.reply, Value::table(), "dev-1", "h");
        EXPECT_EQ(o.verdict, c.verdict) << c.what;
        // The empty error text of the other cases is a filler, not an expectation, so the text is
        // compared just for Failed.
        if (c.verdict == Verdict::Failed) {
            EXPECT_EQ(o.error, c.error) << c.what;
        }
    }
}

TEST(LoginRules, TypedTextIsLowerCasedCleanedAndHashed) {
    EXPECT_EQ(kex::login::passwordDigest("AbC"), "9098b617171e5464c43a69093fed6963");  // md5("abc")
    // Empty text is hashed like other text instead of giving an empty digest; the login with empty
    // fields further down expects the same value.
    EXPECT_EQ(kex::login::passwordDigest(""), "d47674ac2c7e54972b55dccb0338e717");
    EXPECT_EQ(kex::login::passwordDigest("KexDemo1"), kAnaDigest);
    // The comma, the space and the quotes are dropped, the dot and the @ are kept, and the rest is
    // lower-cased.
    EXPECT_EQ(kex::login::cleanEmail("John.Doe, \"X\"@Mail.com"), "john.doex@mail.com");
    EXPECT_EQ(kex::login::cleanEmail("ANA@KEX.DEMO"), "ana@kex.demo");
}

TEST(LoginRules, TheResetRequestCarriesTheHashOfTheNumberAndTheNumber) {
    Value r = kex::login::resetRequest("ana@kex.demo", 42);
    EXPECT_EQ(r["username"].asString(), "ana@kex.demo");
    // pass is the digest of the number's decimal text, so pass and xpass must come from the same
    // number.
    EXPECT_EQ(r["pass"].asString(), "a1d0c6e83f027327d8461063f4ac58a6");  // md5("42")
    ASSERT_TRUE(r["xpass"].isNumber());
    EXPECT_EQ(r["xpass"].asNumber(), 42);
    // Together with the three fields read above, the count shows that the request holds nothing
    // else.
    EXPECT_EQ(r.tableOrNull()->size(), 3u);
}

// "Android" selects createAccountAndroid; the other names tried here, "iPhone OS" and "Linux",
// select createAccountIOS. A missing switch gives no value, which differs from false, and the
// other switch does not stand in for it: Android with just the iOS switch on yields nullopt.
TEST(LoginRules, SignUpIsOfferedByTheSwitchOfTheDevicesKind) {
    struct Case {
        const char* platformName;
        Value android, ios;
        std::optional<bool> flag;
    } cases[] = {
        {"Android", false, true, false}, {"Android", true, false, true}, {"iPhone OS", false, true, true},
        {"Linux", true, false, false},   {"Android", Value(), true, std::nullopt}, {"Linux", true, Value(), std::nullopt},
    };
    for (const Case& c : cases) {
        Value platform = Value::table();
        if (!c.android.isNil()) platform.set("createAccountAndroid", c.android);
        if (!c.ios.isNil()) platform.set("createAccountIOS", c.ios);
        EXPECT_EQ(kex::login::createAccountFlag(platform, c.platformName), c.flag) << c.platformName;
    }
}

// ---- the screen, driven as a player drives it -------------------------------------------

// The app texts the screen shows, written as an installed edition holds them.
void writeAppTexts(const fs::path& docs, const std::string& lang) {
    // The folders have to exist first, as std::ofstream creates a file but not its directories.
    fs::create_directories(docs / "data" / lang);
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before a test starts the app.
    std::ofstream(docs / "data" / lang / "zovra.json") << R"({
        "emailinvalidmsn": "No player with this e-mail", "playerdevice": "Only on your own device",
        "playerinactive": "Your account is inactive", "error": "Error", "invalidlogin": "Wrong password",
        "no": "No", "yes": "Yes", "interneterror": "No connection"})";
}

// A test calls open(), sets nextReply, types, taps and then reads what was recorded: the login
// request in logins and the sent fields, the two scripted calls in calls. Notices arrive in toasts
// or alerts.
class LoginScreen : public StartupFixture {
protected:
    void SetUp() override {
        StartupFixture::SetUp();
        // A skip raised in the base SetUp returns from that function alone, so it has to be
        // checked again before more is set up.
        if (IsSkipped()) return;
        // The same texts go into four languages, so the notices compared below do not depend on
        // which of the four the app uses.
        for (const char* lang : {"en", "ar", "br", "es"}) writeAppTexts(docs, lang);
    }

    // Starts the app to the login screen; the backend's login reply is scripted.
    void open(std::function<void(kex::Services&)> more = {}) {
        // The extra function runs after login and call are set, so a test can add to them or
        // replace them, as the reset test does with random.
        startApp(Cloud::get().online(), [this, more](kex::Services& s) {
            s.login = [this](kex::Services::Reply reply) {
                ++logins;
                // The player's fields are copied when the request is made, because a refusal
                // empties the username before the test gets to look.
                sentUser = kex::PLAYER()["username"].asString();
                sentDigest = kex::PLAYER()["password"].asString();
                sentFields = kex::Server::loginFields();
                // Without a nextReply the answer is an empty result, which the screen reports as
                // no player with this e-mail.
                eng::Value r = nextReply ? nextReply() : eng::Value::table({{"result", eng::Value::array()}});
                // The reply is posted to the runtime instead of being called here, so it arrives
                // apart from the request, as a network answer would.
                eng::Runtime::current().post([reply, r] { reply(r); });
            };
            // The calls of this screen are scripted; the start-up's go to the local backend.
            s.call = [this](const std::string& name, eng::Value table, int mode, kex::Services::Reply reply) {
                if (name != "xApp_reset_password" && name != "xApp_update_player_device") {
                    // The scripted function leaves its slot while runOcean runs and is put back
                    // afterwards. With the slot empty the forwarded call cannot land here again;
                    // without the restore the screen's later calls would go unrecorded.
                    auto scripted = std::move(kex::services().call);
                    kex::services().call = nullptr;
                    kex::SERVER().runOcean(name, table, mode, reply);
                    kex::services().call = std::move(scripted);
                    return;
                }
                // A deep copy keeps the table as it was when sent, even if the caller changes it
                // later.
                calls.push_back({name, table.deepCopy(), mode});
                eng::Runtime::current().post([reply] { reply(eng::Value::table({{"result", "OK"}})); });
            };
            if (more) more(s);
        });
        // A failed ASSERT leaves just this helper, so tests wrap open() in
        // ASSERT_NO_FATAL_FAILURE; otherwise they would go on with a null screen.
        ASSERT_TRUE(reachScene(kSplash));
        harness->advance(100);
        screen = dynamic_cast<kex::SplashView*>(harness->stage().scenes().getScene(kSplash));
        ASSERT_NE(screen, nullptr);
        ASSERT_NE(screen->emailField(), nullptr);
    }
    void type(eng::TextField* f, const std::string& text) {
        harness->tap(f->view);
        f->typeText(text);
    }
    void tapLogin() {
        ASSERT_TRUE(harness->tap(screen->loginButton()->view));
        // This gives the posted reply and the screen's reaction time to run, so callers can check
        // the outcome straight away.
        harness->advance(100);
    }
    // A reply row for Ana as the backend gives it.
    static eng::Value anaReply(std::function<void(eng::Value&)> tweak = {}) {
        // Unchanged, this row is accepted for a typed kexdemo1. A tweak spoils the field that
        // leads to the refusal a test wants.
        eng::Value row = eng::Value::table({{"id", 1}, {"username", "ana@kex.demo"}, {"password", kAnaDigest},
                                            {"active", 1}, {"deviceID", ""}, {"name", "Ana Souza"},
                                            {"email", "ana@kex.demo"}, {"language", "en"}});
        if (tweak) tweak(row);
        return eng::Value::table({{"result", eng::Value::array({row})}});
    }
    // A non-nil U counts as a stored user; what it holds is not looked at.
    bool storedUser() { return app->run([] { return !kex::dataTree()["U"].isNil(); }); }

    struct Call {
        std::string name;
        eng::Value table;
        int mode;
    };
    // Not owned here: open() looks it up among the stage's scenes, and it is null until then.
    kex::SplashView* screen = nullptr;
    // It is called once for each login and stays until a test replaces it, so a second tap gets
    // the same kind of answer.
    std::function<eng::Value()> nextReply;
    int logins = 0;
    std::string sentUser, sentDigest;
    eng::Value sentFields;  // what the call layer would put on the wire
    std::vector<Call> calls;
};

TEST_F(LoginScreen, TypedTextIsCleanedAtOnceAndTheRequestCarriesItsHash) {
    ASSERT_NO_FATAL_FAILURE(open());
    type(screen->emailField(), "Ana@Kex.Demo, \"x\"");
    // The field itself changes, so the player sees the name that will be sent.
    EXPECT_EQ(screen->emailField()->text(), "ana@kex.demox");
    type(screen->passwordField(), "KexDemo1");
    EXPECT_EQ(screen->passwordField()->text(), "kexdemo1");
    EXPECT_TRUE(screen->passwordField()->isSecure());
    tapLogin();
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(sentUser, "ana@kex.demox");
    EXPECT_EQ(sentDigest, kAnaDigest);
    // What the call layer puts on the wire for it: exactly these four fields.
    const eng::Value& f = sentFields;
    ASSERT_TRUE(f.isTable());
    EXPECT_EQ(f.tableOrNull()->size(), 4u) << eng::json::stringify(f);
    EXPECT_EQ(f["username"].asString(), "ana@kex.demox");
    EXPECT_EQ(f["password"].asString(), kAnaDigest);
    EXPECT_EQ(f["app"].asString(), "kex");
    EXPECT_FALSE(f["idApp"].isNil());
    app->run([] { EXPECT_EQ(kex::loginType(), "email"); });
}

// The screen does not stop an empty form: the request goes out with an empty name and the digest
// of empty text, and the default empty reply decides.
TEST_F(LoginScreen, EmptyFieldsAreSentAsTheyAreAndFindNoPlayer) {
    ASSERT_NO_FATAL_FAILURE(open());
    tapLogin();
    EXPECT_EQ(sentUser, "");
    EXPECT_EQ(sentDigest, "d47674ac2c7e54972b55dccb0338e717");
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), "No player with this e-mail");
    EXPECT_FALSE(screen->busy());
    EXPECT_TRUE(screen->loginButton()->isEnabled());
}

// The four refusals run one after another on a single open screen, so a case that left the form
// locked would spoil the next one.
TEST_F(LoginScreen, EachRefusalShowsItsNoticeDropsTheUserAndKeepsTheTypedTexts) {
    struct Case {
        const char* what;
        std::function<eng::Value()> reply;
        const char* toast;  // "" : no toast, the wrong-password alert instead
    } cases[] = {
        {"no connection", [] { return eng::Value::table({{"error", "Timed out"}, {"errorCode", -1}}); }, "No connection"},
        {"another failure", [] { return eng::Value::table({{"error", "Server Error - Check Logs"}}); },
         "Server Error - Check Logs"},
        {"inactive", [] { return anaReply([](eng::Value& r) { r.set("active", 3); }); }, "Your account is inactive"},
        {"wrong password", [] { return anaReply([](eng::Value& r) { r.set("password", eng::Value()); }); }, ""},
    };
    ASSERT_NO_FATAL_FAILURE(open());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        toasts.clear();
        // Shown alerts pile up over the cases, so the checks look at the growth from this count,
        // while toasts are simply cleared.
        const size_t alertsBefore = alerts->shown.size();
        nextReply = c.reply;
        // The typed texts survive a refusal, as the end of the loop checks, so the fields are
        // emptied before the next typing.
        screen->emailField()->setText("");
        screen->passwordField()->setText("");
        type(screen->emailField(), "ana@kex.demo");
        type(screen->passwordField(), "kexdemo1");
        tapLogin();
        if (*c.toast) {
            ASSERT_EQ(toasts.size(), 1u);
            EXPECT_EQ(toasts[0], c.toast);
            EXPECT_EQ(alerts->shown.size(), alertsBefore);
        } else {
            EXPECT_TRUE(toasts.empty());
            ASSERT_EQ(alerts->shown.size(), alertsBefore + 1);
            EXPECT_EQ(alerts->shown.back().title, "Error");
            EXPECT_EQ(alerts->shown.back().message, "Wrong password");
            EXPECT_EQ(alerts->shown.back().buttons, (std::vector<std::string>{"No", "Yes"}));
            // Button 0 is "No". The alert is answered here so that it does not stand over the next
            // case.
            alerts->press(0);
        }
        EXPECT_EQ(app->sceneName(), kSplash);
        EXPECT_FALSE(storedUser());
        app->run([] { EXPECT_EQ(kex::PLAYER()["username"].asString(), ""); });
        EXPECT_EQ(screen->emailField()->text(), "ana@kex.demo");
        EXPECT_EQ(screen->passwordField()->text(), "kexdemo1");
        EXPECT_TRUE(screen->loginButton()->isEnabled());
        EXPECT_FALSE(eng::activityIndicatorShowing());
    }
}

TEST_F(LoginScreen, OneDeviceRuleRefusesAnotherDevicesAccount) {
    ASSERT_NO_FATAL_FAILURE(open());
    app->run([] { kex::PLATFORM().set("oneDeviceOnly", true); });
    nextReply = [] { return anaReply([](eng::Value& r) { r.set("deviceID", "someone-elses-phone"); }); };
    // Two faults at once: "wrong" does not hash to the row's digest, and the row belongs to
    // another device. The e-mail can stay empty because the scripted reply does not look at it.
    type(screen->passwordField(), "wrong");
    tapLogin();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], "Only on your own device");
    EXPECT_TRUE(alerts->shown.empty());  // the device decides before the password
}

TEST_F(LoginScreen, YesToTheWrongPasswordAlertSendsTheResetForTheRowsUser) {
    // Fixing the random number at 42 makes the request predictable, with xpass as 42 and pass as
    // its digest.
    ASSERT_NO_FATAL_FAILURE(open([](kex::Services& s) { s.random = [](int64_t, int64_t) -> int64_t { return 42; }; }));
    nextReply = [] {
        return anaReply([](eng::Value& r) {
            // A row without a password is judged as a wrong password, so this test need not type
            // one.
            r.set("password", eng::Value());
            r.set("username", "ana@kex.demo");
        });
    };
    type(screen->emailField(), "typed@else.where");
    tapLogin();
    ASSERT_EQ(alerts->standing(), 1u);
    ASSERT_TRUE(alerts->press(1));
    harness->advance(100);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "xApp_reset_password");
    EXPECT_EQ(calls[0].mode, 0);
    EXPECT_EQ(calls[0].table["username"].asString(), "ana@kex.demo");  // the row's, not the field's
    EXPECT_EQ(calls[0].table["pass"].asString(), "a1d0c6e83f027327d8461063f4ac58a6");
    EXPECT_EQ(calls[0].table["xpass"].asNumber(), 42);
    EXPECT_EQ(app->sceneName(), kSplash);
}

TEST_F(LoginScreen, AnAcceptedLoginStoresThePlayerAndGoesHome) {
    ASSERT_NO_FATAL_FAILURE(open());
    nextReply = [] { return anaReply(); };
    type(screen->emailField(), "ana@kex.demo");
    type(screen->passwordField(), "kexdemo1");
    tapLogin();
    ASSERT_TRUE(reachScene(kMenu));
    EXPECT_TRUE(storedUser());
    ASSERT_FALSE(calls.empty());
    // The row held no device, and the accepted login ends with the call that records this one.
    EXPECT_EQ(calls.back().name, "xApp_update_player_device");
    EXPECT_EQ(calls.back().mode, 0);
    EXPECT_FALSE(eng::activityIndicatorShowing());
}

TEST_F(LoginScreen, SignUpOpensTheTermsThenTheKeyAndClosingTheKeyBringsTheFormBack) {
    ASSERT_NO_FATAL_FAILURE(open());
    // The device of this test does not count as Android, so the iOS switch is the one that shows
    // the button.
    app->run([] { kex::PLATFORM().set("createAccountIOS", true); });
    // The flag is read when the form is shown; show it again as the key overlay would.
    app->run([&] { harness->stage().scenes().getScene(kSplash)->call("resumeLogin"); });
    ASSERT_TRUE(screen->createButton()->isVisible());
    type(screen->emailField(), "ana@kex.demo");
    ASSERT_TRUE(harness->tap(screen->createButton()->view));
    harness->advance(600);
    EXPECT_EQ(harness->stage().scenes().overlayName(), "sc_terms");
    EXPECT_FALSE(screen->loginButton()->isVisible());
    // Closing the terms opens the key overlay; closing the key brings the form back.
    ASSERT_TRUE(harness->tapText("sc_terms"));
    harness->advance(900);
    EXPECT_EQ(harness->stage().scenes().overlayName(), "pop_key");
    ASSERT_TRUE(harness->tapText("pop_key"));
    harness->advance(900);
    EXPECT_EQ(harness->stage().scenes().overlayName(), "");
    EXPECT_TRUE(screen->loginButton()->isVisible());
    EXPECT_TRUE(screen->loginButton()->isEnabled());
    EXPECT_EQ(screen->emailField()->text(), "ana@kex.demo");
    // The sign-up is over: a later "showkey" opens nothing.
    app->run([] { kex::EVENT()->emit("showkey"); });
    // This is the wait that was long enough for the key overlay to open above, so an empty name
    // afterwards means that none was started.
    harness->advance(900);
    EXPECT_EQ(harness->stage().scenes().overlayName(), "");
}

}  // namespace
