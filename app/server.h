#pragma once
// The backend call layer (module app.server, held in kex::SERVER).
//
// SERVER.runOcean(name, table, mode, callback) writes the cloud-call envelope into the
// caller's own table (so the caller's record carries it afterwards), sends it, and on a
// failed reply sends the same table once more without notice. A later failure goes by
// the call mode:
//   0      the callback gets the failed reply
//   1      an alert (INFO.error / INFO.interneterror, buttons INFO.ok and INFO.cancel):
//          OK sends again, Cancel (or a dismissal) hands the callback {error=true, code=222}
//   2      the same alert with INFO.ok alone: OK (or a dismissal) sends again, so the
//          callback only ever sees a success
//   other  nothing reaches the caller; a diagnostic names the call
// After an OK every further failure shows the alert again; there is no second silent
// retry. Each call keeps its own count and alert; several may stand at once. The table
// is read at each send, so a caller that changes it meanwhile changes what a retry sends.
//
// login, createPlayer and updatePlayer call the backend directly with only the edition
// fields: no envelope, no retry, no alert; the callback gets the raw reply.
//
// Callbacks and alert choices always arrive on the event thread, never inside the call
// that started the request.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/value.h"

namespace kex {

// A native alert with one or more buttons. done(i) gets the index of the button chosen,
// or -1 when the system dismissed the alert without one.
class Alerts {
public:
    virtual ~Alerts() = default;
    virtual void show(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
                      std::function<void(int)> done) = 0;
};
// The app's alert service, services().alerts, so tests script the alerts there.
Alerts* alerts();

class Server {
public:
    using Callback = std::function<void(const eng::Value& reply)>;

    // Module fields, used only by the older members.
    std::string status = "start";
    int ocean = 0;
    eng::Value oceanResult = eng::Value::table();
    int total = 0;

    // Module load: INFO from the language's text file.
    void load();

    void runOcean(const std::string& name, eng::Value table, int mode, Callback callback);
    void runOcean(const std::string& name, eng::Value table, Callback callback) {
        runOcean(name, std::move(table), 0, std::move(callback));
    }

    void login(Callback callback);
    void createPlayer(Callback callback);
    void updatePlayer(Callback callback);

    // The request bodies of the three direct calls, built from PLAYER and DEVICE
    // (createPlayerFields also sets PLAYER.image and imageUrl from the avatar).
    static eng::Value loginFields();
    static eng::Value createPlayerFields();
    static eng::Value updatePlayerFields();

    // The envelope alone, written into the table (tests, tools).
    static void writeEnvelope(const eng::Value& table);
    // {error=true, code=222}: what a Cancel in the alert hands the callback.
    static eng::Value cancelledReply();

    // ---- older members ----
    void teste(Callback callback);
    void getObjectOcean(const eng::Value& game);
    void registerPush(eng::Value params, Callback callback);
    void upload(const std::string& file, Callback callback);
    void updatePlayerOcean() {}
    void runOceanNew(const std::string& name, eng::Value params, Callback callback);
    void selectGroups(Callback callback);
    void updateView_groups_player(const eng::Value& TSplayer, const eng::Value& TSgroups, Callback callback);
    void getSchema(const eng::Value& table, Callback callback);
    void getPlayerObjectId(const eng::Value& objectId, Callback callback);
    void getPlayerEmail(const eng::Value& email, Callback callback);
    void getPlayerId(const eng::Value& email, Callback callback);
    // Still live: "app_groups_player" with {playerId}, call mode 0; callback(result), nil on
    // failure.
    void getGroupsPlayers(Callback callback);
    // The app has no object-store client; these are kept so old callers still build.
    void createObject(const eng::Value&, Callback) {}
    void getObject(const eng::Value&, Callback) {}
    void getObjects(const eng::Value&, Callback) {}
    void savePlayer() {}
    void saveResults() {}
    void updateResults() {}
    void createResults() {}
    void getResultsFriends() {}
    void getResultsGroups() {}
    void updateUser() {}
    void getUsers() {}
    void getApps() {}
    void saveGameInvite() {}
    void getGameInvites() {}
    void updateGameInvite() {}

    // Sends one cloud call through the backend client of `globals`; without a client
    // the reply is a no-answer failure, delivered on the next frame.
    static void send(const std::string& name, const eng::Value& table, Callback callback);
};

Server& SERVER();


// ---- the connectivity probe and the connection notice (FX) ----
//
// The probe is a TCP connection to a host and port from the settings (probeHost,
// probePort; by default the backend's own host and port, taken from appId), closed at
// once; success means the connection was made. It never holds the event thread: the
// connect is non-blocking and given up after kProbeTimeoutMs, so the callback comes a
// few frames later, never inside the call. A probe that cannot connect for any reason
// counts as offline.
//
// The notice is the overlay "pop_internet" on the scene manager of the app's stage,
// modal, slideDown over 500 ms; it is looked up by name, so this layer needs no screen.

constexpr double kProbeTimeoutMs = 2000;
// The notice's scene name, which the screen registers under.
constexpr const char* kPopInternetScene = "pop_internet";

struct ProbeTarget {
    std::string host;
    int port = 0;
};
ProbeTarget probeTarget();

namespace FX {

// Probes; sets isNet to 1 or 0.
void test();
// Probes; sets isNet; callback(true) online, callback(false) offline.
void testCall(std::function<void(bool)> callback);
// The notice with the parameters {tag}.
void popInternet(const eng::Value& tag);
// The notice without parameters.
void checkNet();

}  // namespace FX

}  // namespace kex
