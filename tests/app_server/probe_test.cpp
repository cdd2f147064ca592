// The connectivity probe and the connection notice "pop_internet".

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/fx_net.h"
#include "core/pop_internet.h"
#include "engine/gfx/display.h"
#include "engine/gfx/testing/harness.h"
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

// Plays the scene manager's part for one overlay: show and hide phases in order.
class FakeHost : public kex::OverlayHost {
public:
    std::shared_ptr<kex::PopInternet> scene;
    std::vector<std::string> log;
    std::vector<Value> belowCalls;
    eng::SceneOptions lastShow;

    void showOverlay(const std::string& name, const eng::SceneOptions& opt) override {
        log.push_back("show " + name);
        lastShow = opt;
        scene = std::make_shared<kex::PopInternet>();
        scene->view = eng::newGroup(nullptr);
        scene->create({"create", "", opt.params, nullptr});
        scene->show({"show", "will", opt.params, nullptr});
        scene->show({"show", "did", opt.params, nullptr});
    }
    void hideOverlay(const std::string& effect, double time) override {
        log.push_back("hide " + effect + " " + eng::formatNumber(time));
        scene->hide({"hide", "will", Value(), nullptr});
        scene->hide({"hide", "did", Value(), nullptr});
    }
    void callBelow(eng::Scene&, const std::string& method, const Value& args) override {
        log.push_back("below " + method);
        belowCalls.push_back(args);
    }

    eng::DisplayObject* find(const std::string& name) {
        for (auto& c : scene->view->children())
            if (c->name == name) return c.get();
        return nullptr;
    }
    void tap(const std::string& name) {
        auto* o = find(name);
        ASSERT_NE(o, nullptr) << name;
        o->dispatchTap({});
    }
};

class PopInternetTest : public ProbeTest {
protected:
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    Listener up{true};
    void SetUp() override {
        ProbeTest::SetUp();
        kex::setOverlayHost(host);
        kex::SETTINGS().set("probeHost", "127.0.0.1");
        kex::SETTINGS().set("probePort", up.port);
    }
    void TearDown() override {
        kex::setOverlayHost(nullptr);
        ProbeTest::TearDown();
    }
};

TEST_F(PopInternetTest, ShowsItsTextsModalWithSlideDown) {
    kex::FX::popInternet("pop_key");
    ASSERT_TRUE(host->scene);
    EXPECT_EQ(host->log, (std::vector<std::string>{"show pop_internet"}));
    EXPECT_EQ(host->lastShow.effect, "slideDown");
    EXPECT_EQ(host->lastShow.time, 500);
    EXPECT_TRUE(host->lastShow.isModal);
    EXPECT_EQ(host->lastShow.params["tag"].asString(), "pop_key");
    auto text = [&](const std::string& n) {
        auto* o = host->find(n);
        return o ? static_cast<eng::Text*>(o)->text() : std::string("<none>");
    };
    EXPECT_EQ(text("title"), "INTERNET");
    EXPECT_EQ(text("message"), "Por favor verifique a internet, acesso ao servidor necessário");
    EXPECT_EQ(text("Cancelar.label"), "Cancelar");
    EXPECT_EQ(text("Testar.label"), "Testar");

    kex::FX::checkNet();
    EXPECT_TRUE(host->lastShow.params.isNil());
    EXPECT_TRUE(host->lastShow.isModal);
}

TEST_F(PopInternetTest, ButtonsHideSetPopUpAndTellTheSceneBelow) {
    struct Row {
        const char* button;
        int choice;
        bool probes;
    };
    for (Row row : {Row{"Testar", 1, true}, Row{"Cancelar", 2, false}}) {
        SCOPED_TRACE(row.button);
        host->log.clear();
        host->belowCalls.clear();
        kex::popUP() = 0;
        kex::isNet() = 3;
        kex::FX::popInternet("pop_key");
        host->tap(row.button);
        host->tap(row.button);  // a second press while hiding does nothing
        host->tap(row.choice == 1 ? "Cancelar" : "Testar");
        EXPECT_EQ(host->log,
                  (std::vector<std::string>{"show pop_internet", "hide slideDown 300", "below internet"}));
        EXPECT_EQ(kex::popUP(), row.choice);
        ASSERT_EQ(host->belowCalls.size(), 1u);
        EXPECT_EQ(host->belowCalls[0][1].asInt(), row.choice);
        EXPECT_EQ(host->belowCalls[0][2].asString(), "pop_key");
        // Test runs the probe; Cancel does not.
        pump([] { return kex::isNet() != 3; }, row.probes ? 3000 : 200);
        EXPECT_EQ(kex::isNet(), row.probes ? 1 : 3);
    }
}

TEST_F(PopInternetTest, HiddenWithoutAChoiceReportsNothing) {
    kex::popUP() = 7;
    kex::FX::checkNet();
    host->hideOverlay("", 0);
    EXPECT_EQ(kex::popUP(), 7);
    EXPECT_TRUE(host->belowCalls.empty());
}

TEST(PopInternetNoHost, ShowingWithoutAManagerIsADiagnosticNotACrash) {
    kex::setOverlayHost(nullptr);
    kex::FX::popInternet("x");
    kex::FX::checkNet();
}

}  // namespace

// ---- on the engine's own scene manager ---------------------------------------------

namespace {

class PopInternetOnStageTest : public ProbeTest {
protected:
    std::unique_ptr<eng::testing::Harness> h;
    std::vector<Value> internetCalls;
    void SetUp() override {
        ProbeTest::SetUp();
        h = std::make_unique<eng::testing::Harness>(false);
        auto& sm = h->stage().scenes();
        kex::installPopInternet(sm);
        sm.registerScene("below", [this] {
            auto s = std::make_shared<eng::Scene>();
            s->defineMethod("internet", [this](const Value& args) {
                internetCalls.push_back(args);
                return Value();
            });
            return s;
        });
        sm.gotoScene("below");
        h->advance(100);
    }
    void TearDown() override {
        kex::setOverlayHost(nullptr);
        h.reset();
        ProbeTest::TearDown();
    }
};

TEST_F(PopInternetOnStageTest, CancelHidesAndCallsTheSceneBelow) {
    kex::popUP() = 0;
    kex::FX::popInternet("pop_key");
    h->advance(600);
    auto& sm = h->stage().scenes();
    EXPECT_EQ(sm.overlayName(), "pop_internet");
    EXPECT_TRUE(h->findText("INTERNET"));
    EXPECT_TRUE(h->findText("Por favor verifique a internet, acesso ao servidor necessário"));
    ASSERT_TRUE(h->tapName("Cancelar"));
    h->advance(400);
    EXPECT_EQ(sm.overlayName(), "");
    EXPECT_EQ(kex::popUP(), 2);
    ASSERT_EQ(internetCalls.size(), 1u);
    EXPECT_EQ(internetCalls[0][1].asInt(), 2);
    EXPECT_EQ(internetCalls[0][2].asString(), "pop_key");
}

}  // namespace
