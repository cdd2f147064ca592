#include "core/lobby_dt.h"
#include "app/context.h"

#include "engine/core/log.h"

namespace kex {

LobbyDt& lobby_dt() { return ctx().get<LobbyDt>(); }

namespace {

// Fields taken from the partner's card unchanged (absent stays absent).
constexpr const char* kCopied[] = {
    "player_objectId",  "player_name",       "player_image",           "player_profileimage",
    "player_imageUrl",  "player_avatar",     "player_zovraType",       "player_badge",
    "player_level",     "player_friend_objectId", "player_friend_id",  "player_friend_name",
    "player_highscore", "player_group",      "country",                "gameroom",
    "obs",              "source",            "appName",                "appTheme",
    "deviceID",         "language",
};

}  // namespace

void LobbyDt::resetFriendLobby() {
    friendLobby = eng::Value::table({
        {"action", ""},
        {"id", ""},
        {"game", ""},
        {"player_objectId", ""},
        {"playerId", 0},
        {"player_name", ""},
        {"player_image", ""},
        {"player_profileimage", ""},
        {"player_imageUrl", ""},
        {"player_avatar", 1},
        {"player_zovraType", 10},
        {"player_badge", 1},
        {"player_level", 1},
        {"player_friend_objectId", ""},
        {"player_friend_id", 0},
        {"player_friend_name", ""},
        {"player_highscore", 0},
        {"player_group", ""},
        {"country", ""},
        {"gameroom", ""},
        {"obs", ""},
        {"channel", ""},
        {"source", ""},
        {"appName", ""},
        {"appTheme", ""},
        {"deviceID", ""},
        {"localeLanguage", ""},
        {"language", ""},
    });
}

void LobbyDt::setFriendLobby(const eng::Value& message) {
    if (!message.isTable()) {
        // A card that is not a record says nothing about the partner; keep the
        // one in force rather than blanking it.
        eng::log::print(std::string("lobby_dt: ignored a partner card that is ") + message.typeName());
        return;
    }
    // Someone may have replaced the record with a non-table; writes into it
    // would vanish, so start from an empty record.
    if (!friendLobby.isTable()) friendLobby = eng::Value::table();
    const eng::Value& fl = friendLobby;
    fl.set("id", "");
    eng::Value game = message["game"];
    fl.set("game", game.isNil() ? eng::Value("") : game);
    eng::Value playerId = message["playerId"];
    fl.set("playerId", playerId.isNil() ? eng::Value(0) : playerId);
    for (const char* key : kCopied) fl.set(key, message[key]);
}

}  // namespace kex
