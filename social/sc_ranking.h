#pragma once
// The game ranking overlay "sc_ranking": over the game home screen, the player's teams and
// the best 50 players of the selected team in the current game (game_quiz_mod.GD), on the
// list-screen template "tpl_ranking.json". Its leave button hides it (slideDown, 300 ms)
// and uncovers the game home screen as it was; nothing is reported back.
//
// Requests (call mode 0, with the envelope):
//   teams    {playerId, idGame (0 without a current game)}
//   ranking  {idTeam = the selection, limit 50, playerId, idGame, hasTeam true}
// The ranking is cached per game and team, so offline a team shows its own last ranking.

#include <string>

#include "core/list_screen.h"
#include "engine/core/value.h"
#include "engine/gfx/scene.h"
#include "engine/ui/button.h"

namespace kex {

class ScRanking : public eng::Scene {
public:
    static constexpr const char* kName = "sc_ranking";
    static constexpr const char* kTemplate = "tpl_ranking.json";
    // The only cloud functions its template may name.
    static constexpr const char* kTeamsFunction = "xApp_get_game_teams";
    static constexpr const char* kRankingFunction = "xApp_get_game_ranking";
    static constexpr int kLimit = 50;

    void create(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;
    void destroy(const eng::SceneEvent& e) override;

    const lists::ListScreenPtr& list() const { return list_; }

    // The screen's description and hooks, for tests of its requests and rows.
    static lists::ScreenSpec screenSpec();
    static eng::Value teamsRequest();
    static eng::Value rankingRequest(int64_t selection);
    // The values of a ranking row from a backend record by the template's field map.
    static eng::Value rankingRow(const eng::Value& record, const eng::Value& params, size_t pos);

private:
    void drawRow(lists::ListScreen& s, eng::RowEvent& e);
    void close();
    lists::ListScreenPtr list_;
    eng::ButtonPtr fallbackBack_;
    bool closing_ = false;
};

}  // namespace kex
