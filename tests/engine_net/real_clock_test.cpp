// On the real clock an HTTP client's transfers move on in a thread of its own, but what
// the caller sees keeps to the event thread: every answer comes on the thread that runs
// the runtime, from the frame's poller or between frames, never inside a frame's
// listeners or its drawing and never inside the call that sent the request; a cancelled
// request is never answered, even when its reply is already in; a client that goes with
// a request under way answers nothing.

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/net/http.h"

namespace {

struct LoopbackServer {
    httplib::Server svr;
    std::atomic<bool> release{false};
    std::atomic<int> served{0};
    int port = 0;
    std::thread th;
    LoopbackServer() {
        svr.Get("/n", [this](const httplib::Request& req, httplib::Response& res) {
            ++served;
            res.set_content("n" + req.get_param_value("i"), "text/plain");
        });
        svr.Get("/file", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(50000, 'f'), "application/octet-stream");
        });
        // Answers only once the test lets it (or the server stops).
        svr.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
            while (!release && svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            res.set_content("late", "text/plain");
        });
        port = svr.bind_to_any_port("127.0.0.1");
        th = std::thread([this] { svr.listen_after_bind(); });
        while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer() {
        release = true;
        svr.stop();
        th.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// Where the event thread is in the runtime's loop, as the test's own hooks see it.
enum class Phase { Between, Pollers, Listeners, Render };

struct Recorder {
    eng::Runtime& rt;
    Phase phase = Phase::Between;
    bool sending = false;
    std::thread::id eventThread = std::this_thread::get_id();
    std::vector<std::string> faults;
    explicit Recorder(eng::Runtime& r) : rt(r) {
        // Made before the client, so this poller runs before the client's in every frame.
        rt.addPoller([this] { phase = Phase::Pollers; });
        rt.addFrameListener([this](double) { phase = Phase::Listeners; });
        rt.setRenderHook([this] {
            phase = Phase::Render;
            phase = Phase::Between;  // what runs from here until the next frame is between frames
        });
    }
    void answered(const std::string& what) {
        if (std::this_thread::get_id() != eventThread) faults.push_back(what + ": answered on another thread");
        if (sending) faults.push_back(what + ": answered inside the call that sent it");
        if (phase == Phase::Listeners || phase == Phase::Render)
            faults.push_back(what + ": answered inside a frame's listeners or drawing");
    }
    template <class F>
    uint64_t send(F&& f) {
        sending = true;
        uint64_t id = f();
        sending = false;
        return id;
    }
};

TEST(RealClockHttp, AnswersComeOnTheEventThreadBetweenFramesOrFromThePoller) {
    namespace fs = std::filesystem;
    LoopbackServer server;
    fs::path dir = fs::temp_directory_path() / ("kex-realclock-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string target = (dir / "out.bin").string();

    eng::Runtime rt(false);
    Recorder rec(rt);
    auto http = std::make_unique<eng::HttpClient>(rt);
    // A bound, not a timing: the run ends there if the chain never finishes.
    rt.performWithDelay(20000, [&](const eng::TimerEvent&) { rt.quit(1); });

    // A chain of calls, each sent from the answer before it, then a download, a refused
    // request and, at the end, the answers of two requests sent together in order.
    const int kChain = 8;
    std::vector<std::string> bodies;
    std::vector<std::string> order;
    bool cancelledAnswered = false;
    // Last, a request under way when the run ends: the client goes before its answer.
    bool lateAnswered = false;
    auto holdAndQuit = [&] {
        http->get(server.url("/held"), [&](const eng::HttpResponse&) { lateAnswered = true; });
        rt.performWithDelay(30, [&](const eng::TimerEvent&) { rt.quit(0); });
    };
    std::function<void(int)> step = [&](int i) {
        rec.send([&] {
            return http->get(server.url("/n?i=" + std::to_string(i)), [&, i](const eng::HttpResponse& r) {
                rec.answered("call " + std::to_string(i));
                bodies.push_back(r.body);
                if (i + 1 < kChain) return step(i + 1);
                rec.send([&] {
                    return http->download(server.url("/file"), target, [&](const eng::HttpResponse& d) {
                        rec.answered("download");
                        EXPECT_TRUE(d.ok()) << d.error;
                        EXPECT_EQ(fs::file_size(target), 50000u);
                        rec.send([&] {
                            return http->get("ftp://127.0.0.1/x", [&](const eng::HttpResponse& refused) {
                                rec.answered("refused");
                                EXPECT_FALSE(refused.answered());
                                for (const char* name : {"a", "b"})
                                    rec.send([&] {
                                        return http->get(server.url(std::string("/n?i=") + name),
                                                         [&, name](const eng::HttpResponse&) {
                                                             rec.answered(name);
                                                             order.push_back(name);
                                                             if (order.size() == 2) holdAndQuit();
                                                         });
                                    });
                                // Cancelled in the same turn it was sent: never answered.
                                uint64_t gone = http->get(server.url("/n?i=gone"), [&](const eng::HttpResponse&) {
                                    cancelledAnswered = true;
                                });
                                http->cancel(gone);
                            });
                        });
                    });
                });
            });
        });
    };
    step(0);
    EXPECT_EQ(rt.run(), 0);

    std::vector<std::string> expected;
    for (int i = 0; i < kChain; ++i) expected.push_back("n" + std::to_string(i));
    EXPECT_EQ(bodies, expected);
    EXPECT_EQ(order.size(), 2u);
    EXPECT_FALSE(cancelledAnswered);
    EXPECT_TRUE(rec.faults.empty()) << (rec.faults.empty() ? "" : rec.faults.front());

    // The client goes while its last request is under way: nothing is answered.
    http.reset();
    server.release = true;
    EXPECT_FALSE(lateAnswered);
    fs::remove_all(dir);
}

TEST(RealClockHttp, AVirtualClockAskedForTheThreadMovesTransfersOnBetweenItsFrames) {
    // Frames on the virtual clock keep a transfer to their polls: a request sent and left
    // while wall time passes has not even connected, and one frame cannot answer it. Asked
    // for the client's thread, the reply is in by then and the next frame answers it.
    LoopbackServer server;
    for (const bool onThread : {false, true}) {
        SCOPED_TRACE(onThread ? "on the client's thread" : "in the frames' polls");
        eng::Runtime rt(true);
        rt.setTransfersOnThread(onThread);
        EXPECT_EQ(rt.transfersOnThread(), onThread);
        eng::HttpClient http(rt);
        std::string body;
        http.get(server.url("/n?i=7"), [&](const eng::HttpResponse& r) { body = r.body; });
        const int before = server.served;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (onThread && server.served == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reply's way back
        rt.advance(eng::Runtime::kFrameMs);
        EXPECT_EQ(body, onThread ? "n7" : "");
        // Either way the frames finish it.
        for (int i = 0; i < 600 && body.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            rt.advance(eng::Runtime::kFrameMs);
        }
        EXPECT_EQ(body, "n7");
    }
}

}  // namespace
