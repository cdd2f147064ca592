#pragma once
// The backend: cloud functions over HTTPS on SQLite.
//
//   cloud::BackendOptions o; o.dataDir = ...; o.certs = ...; o.apiKey = ...;
//   cloud::Backend backend(o);
//   backend.start();                 // false with lastError()
//   backend.port();
//   nlohmann::json r = backend.call("xApp_get_teams", body, sessionToken);  // in-process, for tests
//   backend.stop();
//
// Wire: POST /1/code/<name>, JSON body, headers X-App-Id, X-Api-Key and, once
// logged in, X-Session-Token. 200 {"result": ...} on success. A function's own
// failure that the caller reads by its code (a taken user name, 1062) comes
// as 200 {"error", "errorCode"}; a malformed request as 400/141; a missing or
// stale session as 401/209; a wrong API key as 401/101; an unknown function as
// 404/141.
//
// Functions that act for a player take the player from the session, never from
// the body. Logins confirm the password themselves: a wrong one gives an empty
// result. Passwords arrive as the app sends them (an MD5 hex) and are stored as
// a salted PBKDF2 of that text; session tokens are stored as their SHA-256.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include <nlohmann/json.hpp>

#include "localcloud/server/certs.h"
#include "localcloud/server/db.h"

namespace httplib {
class SSLServer;
}

namespace cloud {

class PushRelay;

struct BackendOptions {
    std::filesystem::path dataDir;       // holds backend.sqlite
    std::filesystem::path seedDir;       // platform.json, players.json, teams.json, battles.json
    std::filesystem::path contentDir;    // the edition's sources: catalog.json, games/<c>/data/br/questions.json
    CertFiles certs;
    std::string host = "127.0.0.1";
    int port = 0;                        // 0 = a free port
    std::string apiKey;
    std::string imagesPath;              // put into the platform record
    std::string s3Endpoint;              // the avatars bucket's public address base
    std::string hubHost = "127.0.0.1";
    PushRelay* push = nullptr;           // notices go nowhere without one
};

struct CallResult {
    int status = 200;
    nlohmann::json body;
};

class Backend {
public:
    explicit Backend(BackendOptions options);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Opens the database, seeds it and loads the content: what start() does before it
    // listens (the fuzzing harness runs requests without a server). False with lastError().
    bool prepare();
    bool start();
    void stop();
    int port() const { return port_; }
    const std::string& lastError() const { return error_; }

    // Runs one cloud function as a request with a valid API key would.
    CallResult call(const std::string& name, const nlohmann::json& body, const std::string& sessionToken = "");
    // The same with the body as it arrived, any text.
    CallResult dispatch(const std::string& name, const std::string& body, const std::string& token);

    // The names of the functions it serves, for tests that walk them all.
    std::vector<std::string> functionNames() const;

    // What an operator does to an account and to the edition (tests and the demo): make
    // a player active or inactive, bind accounts to one device or not.
    void setPlayerActive(int64_t playerId, int64_t active);
    void setOneDeviceOnly(bool on);

private:
    struct Ctx;
    using Fn = std::function<CallResult(Ctx&)>;

    bool openDb();
    bool seed();
    void loadContent();
    void registerFunctions();
    bool accountAllows(const std::string& name, const Ctx& c, CallResult& refused);
    int64_t sessionPlayer(const std::string& token);
    std::string newSession(int64_t playerId);
    nlohmann::json playerRow(int64_t id);
    // The team records the player belongs to, in team order.
    std::vector<nlohmann::json> playerTeams(int64_t playerId);
    nlohmann::json platformRecord() const;

    BackendOptions o_;
    Db db_;
    std::mutex dbMutex_;
    std::map<std::string, Fn> fns_;
    std::map<std::string, bool> needsSession_;
    nlohmann::json platform_;
    nlohmann::json games_ = nlohmann::json::array();
    nlohmann::json groups_ = nlohmann::json::array();
    nlohmann::json menu_ = nlohmann::json::array();
    nlohmann::json battles_ = nlohmann::json::array();
    nlohmann::json questions_ = nlohmann::json::array();  // rows with "collection"
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::string error_;
};

}  // namespace cloud
