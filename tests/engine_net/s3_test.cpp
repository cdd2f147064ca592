// The S3 client: its signatures against curl's own Signature Version 4 signing
// (a tiny loopback server records what curl sends), and its behaviour against
// s3rver, which refuses requests whose signature does not match.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "engine/io/files.h"
#include "engine/net/s3.h"
#include "engine/net/sigv4.h"
#include "net_test_util.h"

namespace {

using eng::Value;

// ---- differential check against curl --------------------------------------

struct Recorded {
    // Both are cut from the request line as sent, so target keeps its percent-encoding and any
    // query string.
    std::string method, target;
    // A header sent twice keeps only its last value. Looking up an absent name with [] yields an
    // empty string and adds the entry.
    std::map<std::string, std::string> headers;  // lower-case names
};

// Serves one request: records it and answers 200 with no body.
Recorded serveOne(int lfd) {
    Recorded rec;
    // Waiting at most five seconds for a connection keeps accept() from blocking for good, and
    // with it the caller's join(). If nothing connects, the caller gets an empty record.
    pollfd p{lfd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return rec;
    int c = ::accept(lfd, nullptr, nullptr);
    std::string in;
    char buf[4096];
    // TCP may deliver the head in several pieces, so reading goes on until the blank line that
    // ends it. A closed or failed connection ends the loop with whatever has arrived.
    while (in.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
    }
    std::string head = in.substr(0, in.find("\r\n\r\n"));
    size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    rec.method = line.substr(0, line.find(' '));
    // The target lies between the first and the last space. In "GET /bucket/plain.txt HTTP/1.1"
    // these are at 3 and 21, so 21 - 3 - 1 = 17 characters are taken from position 4.
    rec.target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
    size_t at = eol + 2;
    while (at < head.size()) {
        size_t e = head.find("\r\n", at);
        // The head was cut before its closing blank line, so the last header has no line end of
        // its own and runs to the end of the string.
        if (e == std::string::npos) e = head.size();
        std::string h = head.substr(at, e - at);
        size_t colon = h.find(':');
        std::string k = h.substr(0, colon);
        // SignedHeaders lists names in lower case, and the test looks them up here by those names.
        // The unsigned char cast matters because tolower() is undefined for negative values other
        // than EOF.
        for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string v = h.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        rec.headers[k] = v;
        at = e + 2;
    }
    // An explicit zero length lets curl finish without waiting for a body.
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(c);
    return rec;
}

// Turns %XX into the byte it stands for: in "a%20b" the digits "20" become a space and i skips
// past them to 'b'. A plus sign stays a plus, and a '%' without two characters after it is copied
// as it is. Two characters that do not start with a hex digit make stoi throw.
std::string percentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// For each row curl signs and sends a request, and the same request is then rebuilt from the bytes
// received and signed by our code. Curl's signed headers are copied over, its date header among
// them, so the two signatures can be compared although they are made at different moments.
TEST(SigV4Differential, MatchesCurlsOwnSigning) {
    // The pipeline's status is grep's, so a missing curl and a curl without the option both skip
    // the test.
    if (std::system("curl --help all 2>/dev/null | grep -q aws-sigv4") != 0) GTEST_SKIP() << "curl without --aws-sigv4";
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves the port at 0, which makes the kernel choose a free one;
    // getsockname() below reads it back. One listening socket serves all the rows.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd, 4);
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);

    const eng::sigv4::Credentials cred{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"};
    struct Row {
        std::string key;
        std::vector<std::pair<std::string, std::string>> query;
    };
    // The keys exercise path encoding; the rows with an empty key exercise the query, with
    // parameters out of name order because the signature needs them sorted. The "de" in the
    // accented key is written as \x64\x65 because plain letters d and e would be read as further
    // digits of the hex escape before them.
    const Row rows[] = {
        {"plain.txt", {}},
        {"with space/and more.zip", {}},
        {"plus+sign.zip", {}},
        {"dollar$and~tilde.txt", {}},
        {"caf\xc3\xa9/\xc3\xbcnic\xc3\xb6\x64\x65.png", {}},
        {"", {{"list-type", "2"}, {"prefix", "kex/a b+c"}, {"max-keys", "2"}}},
        {"", {{"prefix", "\xc3\xa9t\xc3\xa9"}, {"continuation-token", "1/abc+def=="}, {"list-type", "2"}}},
    };
    for (const Row& row : rows) {
        std::string path = "/bucket/" + row.key;
        // The path follows the port directly in the URL, so its slashes have to come through this
        // encoding unchanged.
        std::string url = "http://127.0.0.1:" + std::to_string(port) + eng::sigv4::uriEncode(path, false);
        std::string q = eng::sigv4::canonicalQuery(row.query);
        if (!q.empty()) url += "?" + q;
        Recorded rec;
        // The server needs its own thread because std::system() blocks until curl exits, and curl
        // waits for the reply. The socket is already listening, so a connection made before the
        // thread reaches accept() is queued.
        std::thread server([&] { rec = serveOne(lfd); });
        // The single quotes keep the shell from acting on characters such as the & between query
        // parameters.
        std::string cmd = "curl -s -o /dev/null --aws-sigv4 'aws:amz:us-east-1:s3' --user '" + cred.accessKey + ":" +
                          cred.secret + "' '" + url + "'";
        int rc = std::system(cmd.c_str());
        // Joining comes before any assertion: it makes rec complete and readable without a lock,
        // and a failed ASSERT would otherwise leave the function with a joinable thread, which
        // terminates the program.
        server.join();
        ASSERT_EQ(rc, 0) << cmd;
        std::string auth = rec.headers["authorization"];
        ASSERT_FALSE(auth.empty()) << row.key;

        // Rebuild the request curl sent, from what arrived, and sign it ourselves.
        eng::sigv4::Request req;
        req.method = rec.method;
        req.host = rec.headers["host"];
        std::string target = rec.target;
        std::string rawPath = target.substr(0, target.find('?'));
        // The path is handed over decoded, so that the encoding inside the signature is our own
        // and not a copy of curl's.
        req.path = percentDecode(rawPath);
        if (target.find('?') != std::string::npos) {
            std::string qs = target.substr(target.find('?') + 1);
            size_t at = 0;
            // For "prefix=a&max-keys=2", 19 characters long, the first pass ends at the & at 8 and
            // the second at 19; at then becomes 20 and the loop stops. With <=, a trailing & still
            // yields its empty parameter.
            while (at <= qs.size()) {
                size_t amp = qs.find('&', at);
                if (amp == std::string::npos) amp = qs.size();
                std::string kv = qs.substr(at, amp - at);
                size_t eq = kv.find('=');
                // Splitting comes before decoding, so an encoded = or & inside a value cannot be
                // taken for a separator. A parameter without = gets an empty value.
                req.query.emplace_back(percentDecode(kv.substr(0, eq)),
                                       eq == std::string::npos ? "" : percentDecode(kv.substr(eq + 1)));
                at = amp + 1;
            }
        }
        // 14 is the length of "SignedHeaders="; the list then runs to the next comma.
        std::string signedList = auth.substr(auth.find("SignedHeaders=") + 14);
        signedList = signedList.substr(0, signedList.find(','));
        size_t at = 0;
        while (at < signedList.size()) {
            size_t semi = signedList.find(';', at);
            if (semi == std::string::npos) semi = signedList.size();
            std::string name = signedList.substr(at, semi - at);
            // Only the headers curl signed are passed on, in its order; an extra one, such as the
            // user agent, would change the signature.
            req.headers.emplace_back(name, rec.headers[name]);
            at = semi + 1;
        }
        if (rec.headers.count("x-amz-content-sha256")) req.payloadHash = rec.headers["x-amz-content-sha256"];
        // curl separates the parts with ", ", we with ","; both are valid forms.
        std::string theirs = auth;
        // Each pass removes the one space after a comma, so the match disappears and the search
        // comes to an end.
        for (size_t at; (at = theirs.find(", ")) != std::string::npos;) theirs.erase(at + 1, 1);
        // Comparing the whole header value checks the credential scope and the list of signed
        // headers as well as the signature.
        EXPECT_EQ(eng::sigv4::authorization(req, cred, "us-east-1"), theirs) << "key '" << row.key << "' query " << q;
    }
    ::close(lfd);
}

// ---- behaviour against s3rver ----------------------------------------------

class S3rver {
public:
    // Starts s3rver as a child process and returns once it accepts connections or the tries run
    // out. When the program is not installed, ready stays false and the tests skip themselves.
    explicit S3rver(const std::string& bucket) {
        dir_ = std::filesystem::temp_directory_path() / ("kex-s3-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        port = nettest::freePort();
        std::string bin = std::string(KEX_SOURCE_DIR) + "/localcloud/s3/node_modules/.bin/s3rver";
        if (!std::filesystem::exists(bin)) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // These strings must live until exec, since the argument list holds pointers into
            // them. If exec fails, _exit ends the child without running the exit handlers it
            // inherited from the test program.
            std::string p = std::to_string(port);
            std::string d = dir_.string();
            // s3rver seals its continuation tokens with DES, which OpenSSL 3 keeps in its legacy provider.
            ::execlp("node", "node", "--openssl-legacy-provider", bin.c_str(), "--directory", d.c_str(), "--port", p.c_str(), "--address",
                     "127.0.0.1", "--configure-bucket", bucket.c_str(), "--silent", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Wait until it listens.
        for (int i = 0; i < 200 && !ready; ++i) {
            // Each try takes a new socket, because the state of one whose connect() failed is
            // unspecified. 200 tries with 50 ms between them give the server about ten seconds.
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            ready = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            if (!ready) usleep(50000);
        }
    }
    ~S3rver() {
        // The check matters because kill() with -1 would signal every process it may reach.
        // Waiting for the child means it has stopped using the directory before that is removed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
    int port = 0;
    bool ready = false;

private:
    pid_t pid_ = -1;
};

// The server process and its stored objects are shared by the whole suite, while each test gets
// its own runtime, client and work directory. Credentials or page sizes set in one test therefore
// do not carry over, but uploaded objects do.
class S3Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new S3rver("kexbucket"); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server->ready) GTEST_SKIP() << "s3rver did not start";
        s3.setCredentials("S3RVER", "S3RVER");
        s3.setEndpoint("http://127.0.0.1:" + std::to_string(server->port));
        // The work directory sits beside the server's directory, not inside it, so test files do
        // not mix with the stored buckets.
        work = server->dir_.parent_path() / ("kex-s3-work-" + std::to_string(::getpid()));
        std::filesystem::create_directories(work);
    }
    void TearDown() override { std::filesystem::remove_all(work); }

    // Runs one operation and returns every report it made, the last one final.
    template <class Start>
    std::vector<Value> reports(Start start) {
        // The callback refers to these locals, so it must not be called after this function
        // returns. A report without "progress" is the final one, be it an empty table or an error.
        std::vector<Value> got;
        bool final = false;
        start([&](const Value& v) {
            got.push_back(v);
            if (v["progress"].isNil()) final = true;
        });
        // EXPECT is used because ASSERT cannot appear in a function that returns a value. After a
        // timeout the caller gets the reports so far, possibly none.
        EXPECT_TRUE(nettest::pump(rt, [&] { return final; }, 10000));
        return got;
    }
    std::string file(const std::string& name, const std::string& content) {
        std::string p = (work / name).string();
        // The temporary stream is closed at the end of this statement, so the content is on file
        // before the path is used.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    static std::string slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static S3rver* server;
    // Declared before the client, which is built on it, so the runtime is also destroyed after the
    // client.
    eng::Runtime rt{true};
    eng::S3Client s3{rt};
    std::filesystem::path work;
};
S3rver* S3Test::server = nullptr;

TEST_F(S3Test, UploadListPagesDownloadAndDelete) {
    const std::vector<std::string> keys = {"kex/a b.zip", "kex/c+d.zip", "kex/e$~.zip", "kex/\xc3\xbcni.zip",
                                           "kex/z.zip"};
    std::string big(300000, 'q');
    for (size_t i = 0; i < keys.size(); ++i) {
        std::string src = file("up" + std::to_string(i), i == 0 ? big : "content " + keys[i]);
        auto got = reports([&](auto cb) { s3.upload("kexbucket", "us-east-1", keys[i], src, "STANDARD", "public-read", cb); });
        ASSERT_FALSE(got.empty());
        EXPECT_TRUE(got.back()["error"].isNil()) << keys[i] << ": " << got.back()["message"].asString();
        // Success ends with an empty table, and the report before it must be the completed
        // progress "1.00".
        EXPECT_EQ(got.back().tableOrNull()->size(), 0u);
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[got.size() - 2]["progress"].asString(), "1.00");
    }
    // This key lies outside the "kex/" prefix, so the listing below must leave it out.
    std::string other = file("other", "x");
    reports([&](auto cb) { s3.upload("kexbucket", "us-east-1", "zzz/other.zip", other, "STANDARD", "", cb); });

    s3.setMaxKeys(2);  // three pages under the prefix
    auto listing = reports([&](auto cb) { s3.listObjects("kexbucket", "us-east-1", "kex/", cb); });
    // Five keys at two a page take 2 + 2 + 1, yet the caller gets one report with all the pages
    // joined.
    ASSERT_EQ(listing.size(), 1u);
    Value objects = listing[0]["objects"];
    ASSERT_EQ(objects.length(), 5) << listing[0]["message"].asString();
    std::vector<std::string> listed;
    for (int i = 1; i <= 5; ++i) listed.push_back(objects[i]["key"].asString());
    std::vector<std::string> sorted = keys;
    // The order is by byte value, so the key starting with \xc3 after the prefix comes after
    // "kex/z.zip".
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(listed, sorted);
    // Entries count from 1, and the first in order is "kex/a b.zip", the one uploaded with the
    // large content.
    EXPECT_EQ(objects[1]["size"].asString(), "300000");
    EXPECT_TRUE(objects[1]["size"].isString());
    EXPECT_EQ(objects[1]["modified"].asString().size(), 24u);  // 2024-01-02T03:04:05.000Z
    EXPECT_EQ(objects[1]["storage"].asString(), "STANDARD");

    // Download with progress as two-decimal texts, then {}.
    std::string dst = (work / "got.zip").string();
    auto dl = reports([&](auto cb) { s3.download("kexbucket", "us-east-1", "kex/a b.zip", dst, cb); });
    ASSERT_GE(dl.size(), 2u);
    EXPECT_EQ(dl.back().tableOrNull()->size(), 0u);
    std::string prev = "";
    for (size_t i = 0; i + 1 < dl.size(); ++i) {
        std::string p = dl[i]["progress"].asString();
        EXPECT_EQ(p.size(), 4u) << p;
        // Comparing as text works because each value is four characters wide. Strictly greater
        // also means that no value is reported twice.
        EXPECT_GT(p, prev);
        prev = p;
    }
    EXPECT_EQ(prev, "1.00");
    EXPECT_EQ(slurp(dst), big);

    // Delete, and the listing shrinks.
    auto del = reports([&](auto cb) { s3.deleteObject("kexbucket", "us-east-1", "kex/c+d.zip", cb); });
    EXPECT_TRUE(del.back()["error"].isNil());
    // The page size is still 2, so the four keys left fill the last page exactly, and the listing
    // must end there without a further entry.
    listing = reports([&](auto cb) { s3.listObjects("kexbucket", "us-east-1", "kex/", cb); });
    EXPECT_EQ(listing[0]["objects"].length(), 4);
}

TEST_F(S3Test, FailuresReportErrorMessageAndStatus) {
    std::string keep = file("keep.zip", "old content");
    struct Row {
        const char* what;
        std::function<void(eng::S3Client::Report)> op;
        const char* error;
        double status;
    };
    std::string src = file("src", "data");
    // A reply to HEAD has no body to carry an error code, so a missing bucket is "NotFound" there
    // but "NoSuchBucket" in a listing. The unreadable local file has status 0, as no HTTP status
    // belongs to it.
    const Row rows[] = {
        {"missing key", [&](auto cb) { s3.download("kexbucket", "us-east-1", "kex/none.zip", keep, cb); },
         "NoSuchKey", 404},
        {"missing bucket listing", [&](auto cb) { s3.listObjects("nobucket", "us-east-1", "kex/", cb); },
         "NoSuchBucket", 404},
        {"HEAD of a missing bucket", [&](auto cb) { s3.headBucket("nobucket", "us-east-1", cb); }, "NotFound", 404},
        {"upload to a missing bucket",
         [&](auto cb) { s3.upload("nobucket", "us-east-1", "a.jpg", src, "STANDARD", "public-read", cb); }, "NotFound",
         404},
        {"upload of a missing file",
         [&](auto cb) { s3.upload("kexbucket", "us-east-1", "a.jpg", "/nonexistent/file", "STANDARD", "", cb); },
         "FileError", 0},
    };
    for (const Row& row : rows) {
        auto got = reports(row.op);
        // A failed operation makes a single report, with no progress before it.
        ASSERT_EQ(got.size(), 1u) << row.what;
        EXPECT_EQ(got[0]["error"].asString(), row.error) << row.what;
        EXPECT_EQ(got[0]["status"].asNumber(), row.status) << row.what;
        EXPECT_TRUE(got[0]["message"].isString()) << row.what;
    }
    // The failed download left the file it would have replaced untouched.
    EXPECT_EQ(slurp(keep), "old content");
    auto head = reports([&](auto cb) { s3.headBucket("kexbucket", "us-east-1", cb); });
    EXPECT_TRUE(head[0]["error"].isNil());

    // An unknown access key is refused.
    s3.setCredentials("NOBODY", "S3RVER");
    auto bad = reports([&](auto cb) { s3.listObjects("kexbucket", "us-east-1", "", cb); });
    EXPECT_EQ(bad[0]["error"].asString(), "InvalidAccessKeyId");
    EXPECT_EQ(bad[0]["status"].asNumber(), 403);
}

// Region names are recognised only in the upper-case underscore form; the dashed form and an empty
// name both fall back to us-east-1. Progress is cut, not rounded: 999 of 1000 gives "0.99", so
// "1.00" is kept for a finished transfer. A total of 0 gives an empty text, as there is no
// fraction to show.
TEST(S3Helpers, RegionsAndProgressText) {
    EXPECT_EQ(eng::S3Client::regionFor("EU_WEST_1"), "eu-west-1");
    EXPECT_EQ(eng::S3Client::regionFor("SA_EAST_1"), "sa-east-1");
    EXPECT_EQ(eng::S3Client::regionFor("eu-west-1"), "us-east-1");
    EXPECT_EQ(eng::S3Client::regionFor(""), "us-east-1");
    EXPECT_EQ(eng::S3Client::progressText(45, 100), "0.45");
    EXPECT_EQ(eng::S3Client::progressText(0, 100), "0.00");
    EXPECT_EQ(eng::S3Client::progressText(999, 1000), "0.99");
    EXPECT_EQ(eng::S3Client::progressText(1000, 1000), "1.00");
    EXPECT_EQ(eng::S3Client::progressText(5, 0), "");
}

}  // namespace
