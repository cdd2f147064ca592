/*
 * Decides what the home screen does with a menu tag, a game record or the platform record, and
 * sends stored game results to the backend. The decision functions depend only on their arguments
 * and a constant table, so the screen calls them and acts on the answer. Sending is a loop through
 * replies: resendQueue() marks the pass as running, sendHead() sends one record, and its reply
 * handler removes that record and calls sendHead() again until endPass() clears the state.
 */
#include "scenes/menu/menu_rules.h"

#include "app/context.h"
#include "app/globals.h"
#include "app/server.h"
#include "core/FX_notices.h"
#include "core/static.h"
#include "engine/core/json.h"
#include "engine/core/log.h"

namespace kex::home {

namespace {

constexpr MenuAction kActions[] = {
    {"PlayTest", "sceneintrotest", true, 0},
    {"Apps", "sceneapps", true, 0},
    {"Types", "scenetypes", false, 0},
    {"Battle", "sc_battle_ranking", false, 0},
    {"Info", "sceneinfo", false, 0},
    {"Friends", "sc_teams", false, 0},
    {"Relations", "scenerelations", true, 0},
    {"Zovra", "", true, 2},
    {"Back", "", true, 1},
};

// Only a real boolean counts; a number 1 or the text "true" does not.
bool isTrue(const eng::Value& v) { return v.isBool() && v.asBool(); }

bool hasBattle(const eng::Value& battles, const eng::Value& idGame) {
    if (!battles.isTable()) return false;
    // Value lists are indexed from 1, so the last index is the length itself.
    for (int64_t i = 1, n = battles.length(); i <= n; ++i) {
        eng::Value b = battles[i];
        if (b.isTable() && eng::looseEquals(b["idGame"], idGame)) return true;
    }
    return false;
}

struct QueueState {
    bool running = false;
    eng::Value player;
};

QueueState& queue() { return ctx().get<QueueState>(); }

// Every end of a pass goes through here, because a running flag left set would make resendQueue()
// refuse all later passes.
void endPass(const char* why) {
    queue().running = false;
    queue().player = eng::Value();
    eng::log::print(std::string("home: queued results: ") + why);
}

bool samePlayer() { return eng::looseEquals(PLAYER()["playerId"], queue().player); }

void sendHead() {
    if (!samePlayer()) return endPass("the player changed; the pass stops");
    eng::Value list = static_::load(kQueueRecord);
    eng::Value head = list.isTable() ? list[1] : eng::Value();
    if (!head.isTable()) return endPass("nothing more to send");
    // The record is known later by its text, not its position, since the list is loaded anew when
    // the reply comes.
    const std::string sent = eng::json::stringify(head);
    SERVER().runOcean(kSaveResults, head.deepCopy(), 0, [sent](const eng::Value& reply) {
        // The player is checked again because the sign-in may have changed between the send and
        // its reply.
        if (!samePlayer()) return endPass("the player changed; the pass stops");
        if (!reply.isTable() || !reply["error"].isNil()) return endPass("a send failed; it stays first");
        // Read again: the play screen may have appended while the record travelled.
        eng::Value now = static_::load(kQueueRecord);
        if (now.isTable()) {
            for (int64_t i = 1, n = now.length(); i <= n; ++i) {
                if (eng::json::stringify(now[i]) != sent) continue;
                now.tableOrNull()->removeAt(i);
                static_::save(kQueueRecord, now);
                // Only one match is removed, so of two identical records each is sent and removed
                // in its own turn.
                break;
            }
        }
        sendHead();
    });
}

}  // namespace

const MenuAction* menuAction(std::string_view tag) {
    for (const MenuAction& a : kActions)
        if (a.tag == tag) return &a;
    return nullptr;
}

eng::Value menuParams(std::string_view tag) {
    if (tag == "PlayTest") return eng::Value::table({{"testFriend", 0}});
    if (tag == "Battle") return eng::Value::table({{"idGame", 0}, {"battlesource", "menu"}});
    return eng::Value();
}

bool updateNoticeDue(const eng::Value& platform, const eng::Value& builtin) {
    if (!platform.isTable()) return false;
    if (isTrue(platform["isAPPBlocked"])) return true;
    const eng::Value theirs = platform["version"];
    const eng::Value ours = builtin.isTable() ? builtin["version"] : eng::Value();
    // With forceUpdate true, version 5 against a built-in 5 gives false and against 4 gives true.
    // Without a built-in table, ours is nil and any version present differs.
    return isTrue(platform["forceUpdate"]) && theirs != ours;
}

std::vector<Badge> stripBadges(const eng::Value& d, const eng::Value& battles) {
    if (!d.isTable()) return {};
    // The lock is tested first, so a locked or not installed game shows that single badge whatever
    // its activity or battles.
    if (eng::looseEquals(d["isLock"], 1)) return {{"block_button.png", 0}};
    if (eng::looseEquals(d["isLock"], 2)) return {{"cloud_button.png", 0}};
    const bool battle = hasBattle(battles, d["idGame"]);
    if (eng::looseEquals(d["isActive"], 3)) {
        // Two badges share the icon, one 10 to the right of its centre and one 10 to the left; a
        // single badge sits at 0.
        if (battle) return {{"battle_button.png", 10}, {"standby_button.png", -10}};
        return {{"standby_button.png", 0}};
    }
    if (eng::looseEquals(d["isActive"], 1) && battle) return {{"battle_button.png", 0}};
    return {};
}

Entry stripEntry(const eng::Value& d, bool resultsStored) {
    if (!d.isTable() || !eng::looseEquals(d["idType"], 1)) return Entry::Ignore;
    if (eng::looseEquals(d["isLock"], 1)) return Entry::Locked;
    if (eng::looseEquals(d["isLock"], 2)) return Entry::NotInstalled;
    return resultsStored ? Entry::GameHome : Entry::Fetch;
}

void startChecks() {
    struct Period {
        const char* field;
        double fallback;
    };
    const Period periods[] = {{"checkPlayerTimer", notices::kDefaultPlayerPeriodMs},
                              {"checkUpdatesTimer", notices::kDefaultUpdatesPeriodMs},
                              {"checkInvitesTimer", notices::kDefaultInvitesPeriodMs}};
    for (const Period& p : periods) {
        const eng::Value v = PLATFORM().isTable() ? PLATFORM()[p.field] : eng::Value();
        // A missing or non-numeric period becomes 0 and then takes the fallback, as does a
        // negative one: -5 gives the default, 2000 stays 2000.
        const double ms = v.isNumeric() ? v.asNumber() : 0;
        DT().set(p.field, ms > 0 ? ms : p.fallback);
    }
    // The timers start only after all three periods are in DT.
    FX::startIsPlayerActiveTimer();
    FX::startTimerUpdates();
    FX::startTimerInvites();
}

void resendQueue() {
    QueueState& q = queue();
    if (q.running) return;
    const eng::Value player = PLAYER()["playerId"];
    if (player.isNil() || eng::looseEquals(player, 0)) return;
    q.running = true;
    // The player is remembered before the first send, since sendHead() compares against it at
    // once.
    q.player = player;
    sendHead();
}

bool queuePassRunning() { return queue().running; }

}  // namespace kex::home
