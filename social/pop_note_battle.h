#pragma once
// The battle note "pop_note_battle": one battle as a card over a dim layer, with the
// battle's info picture and its text (a multi-language HTML text with {{tag}} fields) or,
// when the text is a video address, a button that plays the video full screen; the
// battle's icon and its game's icon; and a play button whose look and action follow the
// game's lock state. Opened (slideUp, 500 ms) with {battleRow = the battle record} by the
// battle screen's info button and by the battle scan of the notices. While it is open
// DT.noteBattleStatus is true; its closing and its hiding set it false.
//
// Outside input, handled so:
//   - the values filled into the text's tags are escaped, so a battle or player name
//     cannot add markup or links; the text itself is drawn by the engine's closed HTML
//     subset (no scripts, no remote pictures, links drawn as text);
//   - picture names (`collection`, `battleInfoImage`, `battleIcon`, the game's `icon`) are
//     bare file names; another name shows the placeholder and fetches nothing;
//   - a text is a video only when, without its paragraph marks, it is one secure web
//     address and nothing else; a text that merely contains one is drawn as text.
// One tap on a playable icon or on the play button starts the game once.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/FX_notices.h"
#include "engine/core/value.h"
#include "engine/gfx/scene.h"
#include "engine/ui/button.h"
#include "engine/ui/video_view.h"
#include "libs/Bruvant.h"

namespace kex {

namespace note_battle {

inline constexpr const char* kNoImage = "games/images/noimage.jpg";
inline constexpr const char* kNoIcon = "games/images/noicon.png";
inline constexpr const char* kMask = "images/battle_mask.jpg";
inline constexpr double kCardWidth = 464, kCardHeight = 304;

// "&", "<", ">", '"' and "'" as character references.
std::string escapeHtml(std::string_view text);

struct NoteText {
    bool video = false;
    std::string address;  // the video's, when video
    std::string html;     // the styled text otherwise, its tags filled and escaped
};
// The battle's `info` in lang: a video address, or the HTML to draw.
NoteText noteText(const eng::Value& battle, std::string_view lang);

enum class PlayState { Locked, Missing, StandBy, Play };
struct PlayLook {
    PlayState state = PlayState::Play;
    std::string normal, pressed;  // file names in "games/<collection>/images/"
    double alpha = 1;
    bool iconsPlay = true;  // the two icons start play too
};
// The first row that holds: isLock 1, isLock 2, isActive 3, otherwise.
PlayLook playLook(const eng::Value& game);

enum class PlayAction { ToastLocked, ToastMissing, GameHome, GameSplash, Nothing };
// What the play action does for the game, with or without its stored results record.
PlayAction playAction(const eng::Value& game, bool resultsStored);

// The first descriptor of games whose idGame equals idGame (42 equals "42"); nil if none.
eng::Value gameOf(const eng::Value& games, const eng::Value& idGame);

}  // namespace note_battle

class PopNoteBattle : public eng::Scene {
public:
    static constexpr const char* kName = notices::kNoteBattleScene;

    void create(const eng::SceneEvent& e) override;
    void show(const eng::SceneEvent& e) override;
    void hide(const eng::SceneEvent& e) override;
    void destroy(const eng::SceneEvent& e) override;

    // The battle record it was opened with, and its game (nil when not among DT.games).
    const eng::Value& battleRow() const { return battleRow_; }
    const eng::Value& game() const { return game_; }
    const note_battle::NoteText& text() const { return text_; }
    const note_battle::PlayLook& look() const { return look_; }

    eng::GroupPtr backdrop() const { return backdrop_; }
    eng::GroupPtr card() const { return card_; }
    eng::DisplayPtr infoPicture() const { return info_; }
    eng::DisplayPtr battleIcon() const { return battleIcon_; }
    eng::DisplayPtr gameIcon() const { return gameIcon_; }
    eng::GroupPtr styledText() const { return styled_; }
    eng::ButtonPtr videoButton() const { return videoButton_; }
    eng::ButtonPtr playButton() const { return playButton_; }
    std::shared_ptr<eng::VideoView> videoView() const { return videoView_; }
    eng::GroupPtr videoLayer() const { return videoLayer_; }
    const std::vector<std::string>& awaitedFiles() const { return awaited_; }

    // The play action (what the play button's release and a playable icon's tap run).
    void play();
    // The closing (what a touch that ends on the backdrop runs).
    void close();
    // The video (what the video button's release runs), and its layer's removal.
    void startVideo();
    void closeVideo();

private:
    void build(const eng::Value& battle);
    // A picture of the documents folder, or the placeholder while the file is fetched
    // from the image host; replaced in place when its file-ready event fires.
    eng::DisplayPtr picture(const std::string& local, const std::string& remote, const char* placeholder,
                            double w, double h, double x, double y, const std::string& name);
    void armIcon(const eng::DisplayPtr& icon);
    void dropAwaited();

    eng::Value battleRow_, game_;
    note_battle::NoteText text_;
    note_battle::PlayLook look_;
    eng::GroupPtr backdrop_, card_, inner_, styled_, videoLayer_;
    eng::DisplayPtr info_, battleIcon_, gameIcon_, videoLoading_;
    eng::ButtonPtr videoButton_, playButton_;
    std::shared_ptr<eng::VideoView> videoView_;
    Bruvant::Ptr bus_;
    std::vector<std::string> awaited_;
    bool closing_ = false, playing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kex
