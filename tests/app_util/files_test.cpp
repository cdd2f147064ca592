// JSON files, the app texts' fallback, downloads with their file-ready events and the
// Facebook share.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/emake.h"
#include "engine/gfx/testing/harness.h"
#include "util_support.h"

namespace {

using utiltest::writeJson;
using utiltest::writeText;

// A plain HTTP server on loopback: "/ok/<anything>" answers 200 with a small body,
// every other path 404 with an error page.
class TinyServer {
public:
    TinyServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The zeroed address leaves the port at 0, so the kernel picks a free one and test runs
        // side by side do not fight over a fixed port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        // Reads back the port the kernel chose. It arrives in network byte order, hence the ntohs
        // before it goes into url().
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, since loop() uses the listening socket at once. A client that connects
        // before the first accept waits in the listen queue.
        thread_ = std::thread([this] { loop(); });
    }
    ~TinyServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // The thread uses the members, so it must end before they go. Destroying a std::thread
        // that is still joinable would also terminate the program.
        thread_.join();
    }
    // The path is appended straight after the port, so it has to begin with a slash.
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int hits() const { return hits_; }

private:
    void loop() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            // A failing accept ends the thread, which is how the loop leaves once the listening
            // socket has been shut down.
            if (c < 0) return;
            char buf[4096];
            ssize_t n = ::recv(c, buf, sizeof buf - 1, 0);
            // A closed or failed connection (n of 0 or -1) gives an empty request, which then
            // takes the 404 branch.
            std::string req(buf, n > 0 ? static_cast<size_t>(n) : 0);
            // Counted before the answer goes out, so a client that holds its response is already
            // included in hits().
            ++hits_;
            // rfind with position 0 can match only at the start, so this is a prefix test: "GET
            // /ok/a.png" passes and "GET /nothere.png" does not.
            const bool ok = req.rfind("GET /ok/", 0) == 0;
            const std::string body = ok ? "PICTUREBYTES" : "<html>not found</html>";
            std::string resp = std::string(ok ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            ::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    // The test thread and the server thread share this flag and the hit counter, hence the
    // atomics.
    std::atomic<bool> stop_{false};
    std::atomic<int> hits_{0};
    std::thread thread_;
};

class FilesTest : public utiltest::UtilTest {
protected:
    eng::testing::Harness h{false};
    void SetUp() override {
        UtilTest::SetUp();
        kex::EVENT() = kex::Bruvant::new_();
        // Client state is reset before and after each test, so no test starts with what an earlier
        // one left behind.
        kex::emake::resetClients();
    }
    void TearDown() override {
        // Clients are reset first, while the documents folder still exists; the base class then
        // deletes it.
        kex::emake::resetClients();
        UtilTest::TearDown();
    }
    std::string doc(const std::string& rel) { return eng::fs::documentsDir() + "/" + rel; }
};

// Broken JSON and a missing file both load as nil, so a caller cannot tell them apart by the
// result. Paths that climb out with ".." are neither found nor written.
TEST_F(FilesTest, LoadSaveAndFileTests) {
    writeText("data/bad.json", "{not json");
    EXPECT_TRUE(kex::emake::load("data/bad.json").isNil());
    EXPECT_TRUE(kex::emake::load("data/none.json").isNil());
    kex::emake::save("data/x.json", eng::Value::table({{"a", 1}}));
    EXPECT_EQ(kex::emake::load("data/x.json")["a"].asNumber(), 1);
    EXPECT_TRUE(kex::emake::doesFileExist("data/x.json"));
    EXPECT_FALSE(kex::emake::doesFileExist("data"));  // a folder cannot be opened as a file
    EXPECT_FALSE(kex::emake::doesFileExist("../x.json"));
    kex::emake::save("../escape.json", eng::Value::table());
    EXPECT_FALSE(eng::fs::exists(eng::fs::documentsDir() + "/../escape.json"));
    EXPECT_TRUE(kex::emake::loadR("libs/brush2.png").isNil());  // a resource, but not JSON
    EXPECT_TRUE(kex::emake::doesFileExist("libs/brush2.png", eng::fs::Folder::Resource));
}

// The lookup goes from the asked language to English and then to nil. The nil check has to come
// first, before the English file is written.
TEST_F(FilesTest, LoadZovraFallsBackToEnglishThenNothing) {
    EXPECT_TRUE(kex::emake::loadZovra("xx").isNil());
    writeJson("data/en/zovra.json", eng::Value::table({{"hello", "Hello"}}));
    writeJson("data/br/zovra.json", eng::Value::table({{"hello", "Olá"}}));
    EXPECT_EQ(kex::emake::loadZovra("xx")["hello"].asString(), "Hello");
    EXPECT_EQ(kex::emake::loadZovra("br")["hello"].asString(), "Olá");
    // Without an argument the current app language decides which file is read.
    kex::language() = "br";
    EXPECT_EQ(kex::emake::loadZovra()["hello"].asString(), "Olá");
}

TEST_F(FilesTest, CopyFileOutcomes) {
    using F = eng::fs::Folder;
    writeText("a.txt", "A");
    EXPECT_TRUE(kex::emake::copyFile("none.txt", F::Documents, "b.txt", F::Documents, false).isNil());
    EXPECT_EQ(kex::emake::copyFile("a.txt", F::Documents, "b.txt", F::Documents, false).asNumber(), 2);
    // The same call as the line above, but b.txt exists by now: the first call copies and gives 2,
    // this one leaves the file alone and gives 1.
    EXPECT_EQ(kex::emake::copyFile("a.txt", F::Documents, "b.txt", F::Documents, false).asNumber(), 1);
    EXPECT_EQ(kex::emake::copyFile("a.txt", F::Documents, "../b.txt", F::Documents, true), eng::Value(false));
}

TEST_F(FilesTest, DownloadsAnnounceOnlyStoredFiles) {
    TinyServer server;
    std::vector<std::string> events;
    // The downloads are never handed this object, yet its handlers receive their events, so
    // delivery is not tied to one particular Bruvant.
    auto listen = kex::Bruvant::new_();
    for (const char* n : {"games/images/icons/a.png", "icons/missing.png", "team_evt"})
        listen->on(n, [&events](const eng::Value& e) { events.push_back(e["name"].asString()); });

    // No address: no request and no event.
    kex::emake::downloadImage("games/images/icons/a.png", eng::Value());
    h.advance(100);
    EXPECT_EQ(server.hits(), 0);

    // Two downloads to one name both announce it, named exactly by the file.
    kex::emake::downloadImage("games/images/icons/a.png", server.url("/ok/a.png"));
    kex::emake::downloadImage("games/images/icons/a.png", server.url("/ok/a.png"));
    // Waits for both events, for at most 5000 ms of runtime. The ASSERT stops the test here on a
    // timeout, before the list is compared.
    ASSERT_TRUE(h.runtime().advanceUntil([&] { return events.size() >= 2; }, 5000));
    EXPECT_EQ(events, (std::vector<std::string>{"games/images/icons/a.png", "games/images/icons/a.png"}));
    EXPECT_EQ(eng::fs::readFile(doc("games/images/icons/a.png")).value_or(""), "PICTUREBYTES");

    // An error page is not stored under the picture's name and announces nothing.
    events.clear();
    bool done = false;
    kex::emake::downloadImage("icons/missing.png", server.url("/nothere.png"));
    // The plain download above reports nothing on failure, so this second one, to the same missing
    // address, supplies the signal that an answer has come. The further 200 ms let the first one
    // settle too.
    kex::emake::downloadImageBack("icons/other.png", server.url("/nothere.png"), [&](const eng::HttpResponse& r) {
        EXPECT_EQ(r.status, 404);
        done = true;
    });
    ASSERT_TRUE(h.runtime().advanceUntil([&] { return done; }, 5000));
    h.advance(200);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(eng::fs::exists(doc("icons/missing.png")));

    // A name that would leave the documents folder is never requested.
    const int before = server.hits();
    // One name climbs out with ".." and the other is absolute. Both addresses would answer 200, so
    // an unchanged hit count shows that the name alone stopped the request.
    kex::emake::downloadImage("../../evil.png", server.url("/ok/evil.png"));
    kex::emake::downloadImage("/tmp/evil.png", server.url("/ok/evil.png"));
    h.advance(300);
    EXPECT_EQ(server.hits(), before);

    // The team variant emits the event it is given.
    kex::emake::downloadTeamImage("teams/t.png", server.url("/ok/t.png"), "team_evt");
    ASSERT_TRUE(h.runtime().advanceUntil([&] { return !events.empty(); }, 5000));
    EXPECT_EQ(events.front(), "team_evt");
    // The handlers hold a reference to the local events vector, so the listener is released before
    // that vector goes away.
    kex::Bruvant::release(listen);
}

TEST_F(FilesTest, FacebookShareLogsInThenOpensTheFeed) {
    writeJson("data/en/zovra.json", eng::Value::table({{"sharetitleapp", "Play kex"}, {"sharemsnapp", "Join us"}}));
    kex::appFacebookID() = "1234";
    // The token is global state, so it is emptied to make the check after the cancelled login
    // meaningful.
    kex::fb_session_token().clear();
    auto fb = std::make_shared<eng::FacebookClient>(h.runtime());
    kex::services().facebook = fb;

    fb->setLoginOutcome("loginCancelled");
    kex::emake::shareFacebookApp();
    h.advance(100);
    EXPECT_FALSE(fb->isLoggedIn());
    EXPECT_TRUE(kex::fb_session_token().empty());

    // The same share call now gets through the login, which has to leave both the token and its
    // expiry in the globals.
    fb->setLoginOutcome("login");
    kex::emake::shareFacebookApp();
    h.advance(100);
    EXPECT_TRUE(fb->isLoggedIn());
    EXPECT_EQ(kex::fb_session_token(), fb->accessToken());
    EXPECT_FALSE(kex::fb_session_expiry().empty());
    // The permissions are one string joined by a comma, not two entries.
    ASSERT_EQ(fb->permissions().size(), 1u);
    EXPECT_EQ(fb->permissions()[0], "publish_actions,email");
}

}  // namespace
