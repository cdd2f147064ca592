#include "social/pop_note_battle.h"

#include "app/globals.h"

namespace kex {

void PopNoteBattle::show(const eng::SceneEvent& e) {
    if (e.phase == "will") battleRow_ = e.params["battleRow"];
}

void PopNoteBattle::hide(const eng::SceneEvent& e) {
    if (e.phase == "did") DT().set("noteBattleStatus", false);
}

}  // namespace kex
