#pragma once
// The battle note "pop_note_battle": the modal overlay the battle scan opens (slideUp,
// 500 ms) with {battleRow = the battle record} once the battle's four pictures are on
// the device. While it is open DT.noteBattleStatus is true; its hiding sets it false, so
// the next battle scan may open the next note.

#include "core/FX_notices.h"
#include "engine/core/value.h"
#include "engine/gfx/scene.h"

namespace kex {

class PopNoteBattle : public eng::Scene {
public:
    static constexpr const char* kName = notices::kNoteBattleScene;

    void show(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;

    // The battle record it was opened with.
    const eng::Value& battleRow() const { return battleRow_; }

private:
    eng::Value battleRow_;
};

}  // namespace kex
