#pragma once
// The battle screen "sc_battle_ranking": the battles the backend offers the player, each as
// its list picture with its status colour, and the ranking of the chosen battle (at most
// 50 players), on the list-screen template "tpl_battle_ranking.json". Opened from the home
// screen's menu and from a game's home screen with {battlesource = "menu" | "newsplash"};
// its home button goes back to the one named (slideDown, 300 ms), any other value stays.
// Each battle's info button opens the battle note over the screen without choosing the
// battle; while the note is up a tap on a battle does nothing.
//
// Requests (call mode 0, with the envelope):
//   battles  {playerId, idGame of the chosen battle (0 until one is tapped)}
//   ranking  {idTeam, startDate, endDate of the chosen battle (0, "", "" at first), limit 50,
//             playerId, idGame, hasTeam true}
// An empty ranking reply is shown but never stored, so the last ranking stays for offline.
// Picture names of battle rows are bare file names; another name shows the placeholder.

#include <string>

#include "core/list_screen.h"
#include "engine/core/value.h"
#include "engine/gfx/scene.h"

namespace kex {

class ScBattleRanking : public eng::Scene {
public:
    static constexpr const char* kName = "sc_battle_ranking";
    static constexpr const char* kTemplate = "tpl_battle_ranking.json";
    // The only cloud functions its template may name.
    static constexpr const char* kBattlesFunction = "xApp_get_battles";
    static constexpr const char* kRankingFunction = "xApp_get_battle_ranking";
    static constexpr int kLimit = 50;
    static constexpr const char* kNoListImage = "games/images/noimage.jpg";

    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;
    void destroy(const eng::SceneEvent& e) override;

    const lists::ListScreenPtr& list() const { return list_; }
    const std::string& battlesource() const { return battlesource_; }
    // The chosen battle's fields as the requests send them.
    const eng::Value& chosen() const { return chosen_; }

    static lists::ScreenSpec screenSpec();
    // "green" for idStatus 2, "dodgerblue" for 3, "red" for any other value.
    static std::string statusColour(const eng::Value& idStatus);
    // Where home leads: the home screen, the game home screen, or "" (stay).
    static std::string homeScene(const std::string& battlesource);
    eng::Value battlesRequest() const;
    eng::Value rankingRequest() const;

    // What a release on a battle row does (the info button's place opens the note).
    void touchBattle(const eng::Value& battle, bool onInfoButton);
    void openNote(const eng::Value& battle);
    void touchHome();

private:
    void drawBattle(lists::ListScreen& s, eng::RowEvent& e);
    void drawRanking(lists::ListScreen& s, eng::RowEvent& e);
    void touchRanking(lists::ListScreen& s, eng::RowEvent& e);
    lists::ListScreenPtr list_;
    std::string battlesource_ = "menu";
    eng::Value chosen_;
    bool leaving_ = false;
};

}  // namespace kex
