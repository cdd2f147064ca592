#pragma once
// The home screen's rules that hold without a screen: the menu's tag table, the update
// notice's condition, the strip's badges and entry, the periodic checks' start, and the
// re-sending of the queued results "backups".
//
// The queue is sent by one pass at a time per app. A pass sends the head of the stored
// list, and only after the backend confirmed it (a reply without `error`) reads the list
// again and removes that very record (the first entry equal to what was sent), so a
// record the play screen appended meanwhile stays and is sent by the same pass. A request
// for a pass while one runs starts none; the running pass reaches whatever is queued. A
// failure ends the pass with the record still first. A pass started for one player stops
// when another player (or none) is signed in by the time a reply comes.

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/value.h"

namespace kex::home {

inline constexpr const char* kQueueRecord = "backups";
inline constexpr const char* kSaveResults = "xApp_save_game_resultV2";

// What a menu key of a tag does when it has no target level.
struct MenuAction {
    std::string_view tag;
    std::string_view scene;  // empty: stays on the home screen
    bool hidesLevel;         // the current level is hidden first
    int level;               // > 0: the level shown instead of leaving
};
// The action of a tag, compared exactly; nullptr for a tag that does nothing.
const MenuAction* menuAction(std::string_view tag);
// The parameters the tag's scene is opened with (nil for none).
eng::Value menuParams(std::string_view tag);

// The update notice is due: `isAPPBlocked` is the boolean true, or `forceUpdate` is the
// boolean true and `version` differs from the built-in record's.
bool updateNoticeDue(const eng::Value& platform, const eng::Value& builtin);

// One badge of a strip item: the picture's file name under the game's images folder and
// its offset from the icon's centre.
struct Badge {
    std::string file;
    double dx;
};
std::vector<Badge> stripBadges(const eng::Value& descriptor, const eng::Value& battles);

enum class Entry { Ignore, Locked, NotInstalled, GameHome, Fetch };
Entry stripEntry(const eng::Value& descriptor, bool resultsStored);

// The three periods from the platform record into DT (each field's default when it is
// absent or not a positive number), then each periodic timer whose TMX slot is empty.
void startChecks();

// Starts a pass over the queue unless one runs; nothing without a signed-in player.
void resendQueue();
bool queuePassRunning();

}  // namespace kex::home
