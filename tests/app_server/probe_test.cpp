// The connectivity probe and the connection notice "pop_internet".

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/mainmodule.h"
#include "core/sounds.h"
#include "engine/gfx/display.h"
#include "engine/gfx/testing/harness.h"
#include "scenes/pop_internet.h"
#include "server_support.h"

using eng::Value;

namespace {

// A listening socket on loopback that accepts nothing by itself (the kernel completes
// the handshake), or a port that was just released, where nobody listens.
struct Listener {
    int fd = -1;
    int port = 0;
    explicit Listener(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        if (listening) ::listen(fd, 8);
        else {
            ::close(fd);
            fd = -1;
        }
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
};

class ProbeTest : public srvtest::AppFixture {};

TEST_F(ProbeTest, ProbeTargetComesFromSettingsElseTheBackend) {
    kex::globals::record().appId = "https://backend.example:8443";
    EXPECT_EQ(kex::probeTarget().host, "backend.example");
    EXPECT_EQ(kex::probeTarget().port, 8443);
    kex::globals::record().appId = "https://backend.example/path";
    EXPECT_EQ(kex::probeTarget().port, 443);
    kex::globals::record().appId = "http://127.0.0.1";
    EXPECT_EQ(kex::probeTarget().port, 80);
    kex::SETTINGS().set("probeHost", "127.0.0.2");
    kex::SETTINGS().set("probePort", 9);
    EXPECT_EQ(kex::probeTarget().host, "127.0.0.2");
    EXPECT_EQ(kex::probeTarget().port, 9);
}

TEST_F(ProbeTest, OnlineAndOfflineSetIsNetAndCallBackOnALaterFrame) {
    struct Row {
        bool listening;
        bool online;
    };
    for (Row row : {Row{true, true}, Row{false, false}}) {
        SCOPED_TRACE(row.listening);
        Listener l(row.listening);
        kex::SETTINGS().set("probeHost", "127.0.0.1");
        kex::SETTINGS().set("probePort", l.port);
        kex::isNet() = 3;
        int calls = 0;
        bool seen = !row.online;
        kex::FX::testCall([&](bool online) {
            ++calls;
            seen = online;
        });
        EXPECT_EQ(calls, 0) << "the probe held the thread";
        ASSERT_TRUE(pump([&] { return calls > 0; }, 3000));
        EXPECT_EQ(seen, row.online);
        EXPECT_EQ(kex::isNet(), row.online ? 1 : 0);

        kex::isNet() = 3;
        kex::FX::test();
        ASSERT_TRUE(pump([&] { return kex::isNet() != 3; }, 3000));
        EXPECT_EQ(kex::isNet(), row.online ? 1 : 0);
    }
}

// ---- the connection notice -------------------------------------------------------

// The notice over a scene of its own on a headless stage, registered from the app's own
// scene lists. The stage's runtime is made after the fixture's, so it is the one current
// in the test's body: the records, the probe and the notice all live in its app.
class PopInternetTest : public ProbeTest {
protected:
    eng::testing::Harness h{false};
    Listener up{true};
    std::vector<Value> belowCalls;
    int sounds = 0;

    void SetUp() override {
        ProbeTest::SetUp();
        kex::SETTINGS().set("probeHost", "127.0.0.1");
        kex::SETTINGS().set("probePort", up.port);
        kex::PLAYER().set("config", Value::table({{"sound", 1}}));
        kex::AX().player = [this](const kex::Sounds::Sound&) { return ++sounds; };
        auto& sm = h.stage().scenes();
        kex::registerScenes(sm, kex::mainmodule::scenes());
        sm.registerScene("below", [this] {
            auto s = std::make_shared<eng::Scene>();
            s->defineMethod("internet", [this](const Value& args) {
                belowCalls.push_back(args);
                return Value();
            });
            return s;
        });
        sm.gotoScene("below");
        h.advance(100);
    }

    eng::SceneManager& sm() { return h.stage().scenes(); }
    kex::PopInternet* notice() { return dynamic_cast<kex::PopInternet*>(sm().getScene("pop_internet")); }
    std::string text(const std::string& name) {
        auto t = std::dynamic_pointer_cast<eng::Text>(h.findByName(name));
        return t ? t->text() : std::string("<none>");
    }
    // The probe answers on this stage's runtime, not on the fixture's.
    bool pump(const std::function<bool()>& pred, double ms) { return h.runtime().advanceUntil(pred, ms); }
};

TEST_F(PopInternetTest, ShowsItsTextsModalWithSlideDown) {
    kex::FX::popInternet("pop_key");
    EXPECT_EQ(sm().overlayName(), "pop_internet");
    ASSERT_TRUE(notice());
    eng::Group* view = notice()->view.get();
    ASSERT_TRUE(view);
    // slideDown over 500 ms: it comes down from above and is in place, and heard, at 500.
    EXPECT_LT(view->y, 0);
    h.advance(490);
    EXPECT_LT(view->y, 0);
    EXPECT_EQ(sounds, 0);
    h.advance(20);
    EXPECT_EQ(view->y, 0);
    EXPECT_EQ(sounds, 1);
    EXPECT_TRUE(h.findByName("modalBlocker", false));
    EXPECT_EQ(notice()->tag().asString(), "pop_key");
    EXPECT_TRUE(h.findText("INTERNET"));
    EXPECT_TRUE(h.findText("Por favor verifique a internet, acesso ao servidor necessário"));
    EXPECT_EQ(text("title"), "INTERNET");
    EXPECT_EQ(text("message"), "Por favor verifique a internet, acesso ao servidor necessário");
    EXPECT_EQ(text("Cancelar.label"), "Cancelar");
    EXPECT_EQ(text("Testar.label"), "Testar");

    kex::FX::checkNet();
    h.advance(600);
    ASSERT_TRUE(notice());
    EXPECT_TRUE(notice()->tag().isNil());
    EXPECT_TRUE(h.findByName("modalBlocker", false));
}

TEST_F(PopInternetTest, ButtonsHideSetPopUpAndTellTheSceneBelow) {
    struct Row {
        const char* button;
        int choice;
        bool probes;
    };
    for (Row row : {Row{"Testar", 1, true}, Row{"Cancelar", 2, false}}) {
        SCOPED_TRACE(row.button);
        belowCalls.clear();
        kex::popUP() = 0;
        kex::isNet() = 3;
        kex::FX::popInternet("pop_key");
        h.advance(600);
        ASSERT_TRUE(h.tapName(row.button));
        kex::PopInternet* shown = notice();
        ASSERT_TRUE(shown);
        shown->choose(row.choice);  // a second press while hiding does nothing
        shown->choose(row.choice == 1 ? 2 : 1);
        // slideDown over 300 ms: it leaves downwards and tells the scene below once gone.
        h.advance(150);
        EXPECT_EQ(sm().overlayName(), "pop_internet");
        EXPECT_GT(shown->view->y, 0);
        EXPECT_TRUE(belowCalls.empty());
        h.advance(170);
        EXPECT_EQ(sm().overlayName(), "");
        EXPECT_EQ(kex::popUP(), row.choice);
        ASSERT_EQ(belowCalls.size(), 1u);
        EXPECT_EQ(belowCalls[0][1].asInt(), row.choice);
        EXPECT_EQ(belowCalls[0][2].asString(), "pop_key");
        // Test runs the probe; Cancel does not.
        pump([] { return kex::isNet() != 3; }, row.probes ? 3000 : 200);
        EXPECT_EQ(kex::isNet(), row.probes ? 1 : 3);
    }
}

TEST_F(PopInternetTest, HiddenWithoutAChoiceReportsNothing) {
    kex::popUP() = 7;
    kex::FX::checkNet();
    h.advance(600);
    sm().hideOverlay();
    h.advance(100);
    EXPECT_EQ(sm().overlayName(), "");
    EXPECT_EQ(kex::popUP(), 7);
    EXPECT_TRUE(belowCalls.empty());
}

TEST(PopInternetNoStage, ShowingWithoutAStageIsADiagnosticNotACrash) {
    kex::FX::popInternet("x");
    kex::FX::checkNet();
}

}  // namespace
