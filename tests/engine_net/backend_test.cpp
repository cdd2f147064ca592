// The backend client against a real HTTP server on loopback: every row of the
// reply mapping, the headers it sends, and the session token's life.

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/core/json.h"
#include "engine/net/backend.h"
#include "net_test_util.h"

namespace {

// An HTTP server on a free loopback port whose reply is chosen by the last part of the path, one
// name for each case of the mapping. The handler runs on the server's threads and records the
// latest request, which the tests read back under the mutex.
struct FakeBackend {
    httplib::Server svr;
    std::thread th;
    int port = 0;
    std::mutex m;
    httplib::Headers lastHeaders;
    std::string lastBody;
    std::string lastPath;

    FakeBackend() {
        // The group matches slashes too, so a name that decodes to something with "../" in it
        // still reaches this handler and is recorded.
        svr.Post(R"(/1/code/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The lock is released before the reply is chosen, so the slow case does not hold
                // it while sleeping.
                std::lock_guard<std::mutex> lock(m);
                lastHeaders = req.headers;
                lastBody = req.body;
                lastPath = req.path;
            }
            std::string fn = req.matches[1];
            auto reply = [&](int status, const std::string& body, const char* type = "application/json") {
                res.status = status;
                res.set_content(body, type);
            };
            if (fn == "ok") reply(200, R"({"result":{"a":1}})");
            else if (fn == "login") reply(200, R"({"result":[{"id":7,"sessionToken":"tok-7"}]})");
            else if (fn == "loginRecord") reply(200, R"({"result":{"sessionToken":"tok-r"}})");
            else if (fn == "bodyError") reply(200, R"({"error":"duplicate","errorCode":1062})");
            else if (fn == "redirectish") reply(302, R"({"error":"moved","errorCode":5})");
            else if (fn == "empty") reply(200, "");
            else if (fn == "notJson") reply(200, "<html>oops</html>", "text/html");
            else if (fn == "jsonArray") reply(200, "[1,2]");
            else if (fn == "missing") reply(404, R"({"error":"no such function","errorCode":141})");
            else if (fn == "denied") reply(401, R"({"error":"bad key","errorCode":101})");
            else if (fn == "down") reply(503, "busy", "text/plain");
            else if (fn == "crash") reply(500, R"({"error":"boom"})");
            else if (fn == "slow") {
                // Longer than the 800 the fixture gives the client as its limit, so the client
                // gives up before this reply is sent.
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                reply(200, R"({"result":1})");
            } else if (fn == "echo") reply(200, std::string(R"({"result":)") + req.body + "}");
            else reply(404, "");
        });
        // Binding comes before the thread starts, so the port is known at once. The wait below
        // keeps the constructor from returning before the server runs.
        port = svr.bind_to_any_port("127.0.0.1");
        th = std::thread([this] { svr.listen_after_bind(); });
        while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeBackend() {
        // stop makes listen_after_bind return; without it the join would wait forever.
        svr.stop();
        th.join();
    }
    // Gives a marker text for a header that was not sent, which sets it apart from one sent empty.
    std::string header(const std::string& k) {
        std::lock_guard<std::mutex> lock(m);
        auto it = lastHeaders.find(k);
        return it == lastHeaders.end() ? std::string("<absent>") : it->second;
    }
};

class BackendTest : public ::testing::Test {
protected:
    eng::Runtime rt{true};
    FakeBackend server;
    // Declared after the runtime it is built on and after the server, so it is destroyed before
    // both.
    eng::BackendClient client{rt};

    void SetUp() override {
        // The second and third values go out as X-App-Id and X-Api-Key. The last is the time limit
        // that the slow function overruns.
        client.setup({"http://127.0.0.1:" + std::to_string(server.port), "kex", "key-123", "", 800});
    }

    // Runs one function and waits for its reply by pumping the runtime, which makes the
    // asynchronous client look like a plain call to the tests.
    eng::Value call(const std::string& name, eng::Value params = eng::Value::table()) {
        eng::Value got;
        int calls = 0;
        client.run(name, params, [&](const eng::Value& r) {
            got = r;
            ++calls;
        });
        EXPECT_TRUE(nettest::pump(rt, [&] { return calls > 0; }, 5000)) << name;
        // Pumping a little longer after the first reply gives a second callback the chance to show
        // up, so the count below checks for exactly one.
        nettest::pumpFor(rt, 20);
        EXPECT_EQ(calls, 1) << name;
        return got;
    }
};

TEST_F(BackendTest, ReplyMappingTable) {
    struct Row {
        const char* fn;
        const char* error;  // nullptr: success
        double code;
    };
    // With status 200 or 302 the error and code come from the body. With 401, 404 and the 5xx
    // replies the body is ignored: missing sends code 141, but the caller sees 404. Trouble
    // without a usable reply gets negative codes.
    const Row rows[] = {
        {"ok", nullptr, 0},
        {"bodyError", "duplicate", 1062},
        {"redirectish", "moved", 5},
        {"empty", "Empty response", -99},
        {"notJson", "Data could not be decoded", -2},
        {"jsonArray", "Data could not be decoded", -2},
        {"missing", "Resource Not Found", 404},
        {"denied", "Resource Not Found", 401},
        {"down", "Server Error - Check Logs", 503},
        {"crash", "Server Error - Check Logs", 500},
        {"slow", "Timed out", -1},
    };
    for (const Row& row : rows) {
        eng::Value r = call(row.fn);
        EXPECT_EQ(r["name"].asString(), row.fn);
        EXPECT_EQ(r["requestType"].asString(), "code");
        EXPECT_TRUE(r["requestId"].isNumber());
        if (!row.error) {
            EXPECT_TRUE(r["error"].isNil()) << row.fn;
            EXPECT_EQ(r.path("result.a").asNumber(), 1) << row.fn;
            continue;
        }
        EXPECT_EQ(r["error"].asString(), row.error) << row.fn;
        EXPECT_EQ(r["errorCode"].asNumber(), row.code) << row.fn;
        // A failed reply carries no result, so callers can tell the two outcomes apart by either
        // field.
        EXPECT_TRUE(r["result"].isNil()) << row.fn;
    }
}

TEST_F(BackendTest, NoServerIsTimedOut) {
    // A second setup replaces the address. Nothing is expected to listen on the free port, and a
    // connection that cannot be made is reported just like one that is too slow.
    client.setup({"http://127.0.0.1:" + std::to_string(nettest::freePort()), "kex", "k", "", 800});
    eng::Value r = call("ok");
    EXPECT_EQ(r["error"].asString(), "Timed out");
    EXPECT_EQ(r["errorCode"].asNumber(), -1);
}

TEST_F(BackendTest, SendsBodyHeadersAndKeepsThenClearsTheSessionToken) {
    eng::Value params = eng::Value::table({{"playerId", 12}, {"name", "Zoë"}});
    // The server pastes the request body into its reply, so these fields show what was sent, the
    // non-ASCII name included.
    eng::Value r = call("echo", params);
    EXPECT_EQ(r.path("result.playerId").asNumber(), 12);
    EXPECT_EQ(r.path("result.name").asString(), "Zoë");
    EXPECT_EQ(server.header("X-App-Id"), "kex");
    EXPECT_EQ(server.header("X-Api-Key"), "key-123");
    EXPECT_EQ(server.header("X-Session-Token"), "<absent>");
    EXPECT_NE(server.header("Content-Type").find("application/json"), std::string::npos);

    call("login");
    EXPECT_EQ(client.sessionToken(), "tok-7");
    // The token is seen on the request after the login, as the login itself went out without one.
    call("ok");
    EXPECT_EQ(server.header("X-Session-Token"), "tok-7");
    call("loginRecord");
    EXPECT_EQ(client.sessionToken(), "tok-r");
    // A failed reply never changes the token.
    call("bodyError");
    EXPECT_EQ(client.sessionToken(), "tok-r");

    client.clearSessionToken();
    call("ok");
    EXPECT_EQ(server.header("X-Session-Token"), "<absent>");
}

TEST_F(BackendTest, FunctionNameStaysOnePathSegment) {
    call("../x?y=1");
    // lastPath is read directly, so the lock that header() would take is taken by hand.
    std::lock_guard<std::mutex> lock(server.m);
    // The server decodes the path: the whole name arrived inside the one segment
    // (unescaped, "../" would have climbed out and "?" started a query).
    EXPECT_EQ(server.lastPath, "/1/code/../x?y=1");
}

TEST(HttpUrlPolicy, PlainHttpOnlyToLoopback) {
    struct Row {
        const char* url;
        bool allowed;
    };
    const Row rows[] = {
        {"https://example.com/x", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://127.9.9.9/", true},
        {"http://localhost:1/", true},
        {"http://[::1]:80/", true},
        {"http://example.com/", false},
        {"http://10.0.0.1/", false},
        {"http://127.0.0.1.example.com/", false},
        {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
    };
    for (const Row& row : rows) EXPECT_EQ(eng::HttpClient::urlAllowed(row.url), row.allowed) << row.url;
}

TEST(HttpUrlPolicy, RefusedRequestAnswersOnTheNextFrame) {
    eng::Runtime rt(true);
    eng::HttpClient http(rt);
    int calls = 0;
    eng::HttpResponse got;
    // Plain http to an address that is not loopback, so the URL rule refuses it.
    http.get("http://192.0.2.1/x", [&](const eng::HttpResponse& r) {
        got = r;
        ++calls;
    });
    EXPECT_EQ(calls, 0);  // never inside the call
    rt.advance(20);
    ASSERT_EQ(calls, 1);
    // A refusal looks like a request that got no answer, with status 0, and still reaches the
    // callback.
    EXPECT_FALSE(got.answered());
    EXPECT_EQ(got.status, 0);
}

}  // namespace
