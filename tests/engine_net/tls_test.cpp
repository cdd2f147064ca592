// TLS is always verified: a self-signed local server is refused until its
// certificate is given as the CA file, and then accepted; a client's later
// connections to it resume the session rather than handshake whole.

#include <httplib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/net/http.h"
#include "net_test_util.h"

namespace {

TEST(Tls, SelfSignedServerNeedsTheCaFileAndANewConnectionResumes) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("kex-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
                      " -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl tool unavailable";

    httplib::SSLServer svr(cert.c_str(), key.c_str());
    svr.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    int port = svr.bind_to_any_port("127.0.0.1");
    std::thread th([&] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    eng::Runtime rt(true);
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/hello";
    auto fetchWith = [&](eng::HttpClient& http) {
        eng::HttpResponse got;
        bool done = false;
        http.get(url, [&](const eng::HttpResponse& r) {
            got = r;
            done = true;
        });
        EXPECT_TRUE(nettest::pump(rt, [&] { return done; }));
        return got;
    };
    auto fetch = [&](const std::string& ca) {
        eng::HttpClient http(rt);
        http.setCaFile(ca);
        return fetchWith(http);
    };
    eng::HttpResponse refused = fetch("");
    EXPECT_FALSE(refused.answered());
    EXPECT_EQ(refused.status, 0);
    eng::HttpResponse accepted = fetch(cert);
    EXPECT_TRUE(accepted.ok()) << accepted.error;
    EXPECT_EQ(accepted.body, "hi");

    // Each connection is closed after one reply, as a server does with an idle one:
    // the client's next connection to it resumes the TLS session it was given, with
    // no whole handshake (and so no certificate chain to check again).
    svr.set_keep_alive_max_count(1);
    {
        eng::HttpClient http(rt);
        http.setCaFile(cert);
        long fullBefore = SSL_CTX_sess_accept_good(svr.ssl_context()) - SSL_CTX_sess_hits(svr.ssl_context());
        for (int i = 0; i < 3; ++i) {
            eng::HttpResponse got = fetchWith(http);
            EXPECT_TRUE(got.ok()) << got.error;
        }
        long full = SSL_CTX_sess_accept_good(svr.ssl_context()) - SSL_CTX_sess_hits(svr.ssl_context()) - fullBefore;
        EXPECT_EQ(full, 1) << "handshakes done whole out of three connections";
        EXPECT_GE(SSL_CTX_sess_hits(svr.ssl_context()), 2);
    }

    svr.stop();
    th.join();
    fs::remove_all(dir);
}

TEST(Download, AtomicAndOnlyOn2xx) {
    namespace fs = std::filesystem;
    httplib::Server svr;
    svr.Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(200000, 'd'), "application/octet-stream");
    });
    svr.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    int port = svr.bind_to_any_port("127.0.0.1");
    std::thread th([&] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fs::path dir = fs::temp_directory_path() / ("kex-dl-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string target = (dir / "out.bin").string();
    { std::ofstream(target) << "previous"; }

    eng::Runtime rt(true);
    auto httpOwner = std::make_unique<eng::HttpClient>(rt);
    eng::HttpClient& http = *httpOwner;
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto run = [&](const std::string& path, uint64_t& lastDone) {
        eng::HttpResponse got;
        bool done = false;
        http.download(base + path, target, [&](const eng::HttpResponse& r) { got = r; done = true; },
                      [&](uint64_t d, uint64_t) { lastDone = d; });
        EXPECT_TRUE(nettest::pump(rt, [&] { return done; }));
        return got;
    };
    uint64_t progress = 0;
    eng::HttpResponse gone = run("/gone", progress);
    EXPECT_EQ(gone.status, 404);
    EXPECT_FALSE(gone.ok());
    std::ifstream in1(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in1), {}), "previous");

    eng::HttpResponse ok = run("/file", progress);
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(ok.path, target);
    EXPECT_EQ(progress, 200000u);
    EXPECT_EQ(fs::file_size(target), 200000u);
    // Nothing but the target is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    httpOwner.reset();  // closes the kept-alive connection so the server stops at once
    svr.stop();
    th.join();
    fs::remove_all(dir);
}

}  // namespace

namespace {

// A loopback server that records the paths it is asked for.
struct PathServer {
    httplib::Server svr;
    std::vector<std::string> paths;
    std::mutex m;
    int port = 0;
    std::thread th;
    PathServer() {
        svr.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(m);
                paths.push_back(req.target);
            }
            if (req.path == "/big") res.set_content(std::string(3000, 'b'), "text/plain");
            else if (req.path == "/endless")
                res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
                    const std::string chunk(4096, 'e');
                    return sink.write(chunk.data(), chunk.size());
                });
            else res.set_content("ok", "text/plain");
        });
        port = svr.bind_to_any_port("127.0.0.1");
        th = std::thread([this] { svr.listen_after_bind(); });
        while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PathServer() {
        svr.stop();
        th.join();
    }
};

TEST(Http, PathsGoOnTheWireAsGivenAndRepliesAreBounded) {
    PathServer server;
    eng::Runtime rt(true);
    auto http = std::make_unique<eng::HttpClient>(rt);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
    auto fetch = [&](eng::HttpRequest req) {
        eng::HttpResponse got;
        bool done = false;
        http->send(std::move(req), [&](const eng::HttpResponse& r) {
            got = r;
            done = true;
        });
        EXPECT_TRUE(nettest::pump(rt, [&] { return done; }));
        return got;
    };
    eng::HttpRequest dots;
    dots.url = base + "/kex/./x.zip";
    EXPECT_TRUE(fetch(dots).ok());
    eng::HttpRequest up;
    up.url = base + "/kex/../x.zip";
    EXPECT_TRUE(fetch(up).ok());
    {
        std::lock_guard<std::mutex> lock(server.m);
        ASSERT_EQ(server.paths.size(), 2u);
        EXPECT_EQ(server.paths[0], "/kex/./x.zip");
        EXPECT_EQ(server.paths[1], "/kex/../x.zip");
    }

    struct Row {
        const char* what;
        const char* path;
        uint64_t bound;
        bool ok;
    };
    for (const Row& r : {Row{"declared over the bound", "/big", 2999, false}, Row{"at the bound", "/big", 3000, true},
                         Row{"a body that never ends", "/endless", 1 << 20, false}}) {
        eng::HttpRequest req;
        req.url = base + r.path;
        req.maxBodyBytes = r.bound;
        req.timeoutMs = 20000;
        const eng::HttpResponse got = fetch(req);
        EXPECT_EQ(got.ok(), r.ok) << r.what << ": " << got.error;
        EXPECT_LE(got.body.size(), r.bound) << r.what;
        if (!r.ok) {
            EXPECT_NE(got.error.find("larger than"), std::string::npos) << r.what << ": " << got.error;
        }
    }
    http.reset();
}

}  // namespace
