#pragma once
// The video view stand-in. Nothing is decoded here: the view shows a still frame with the
// video's title and keeps the player's event contract on the runtime clock, so the screens
// that wait for "ready" and "ended" work.
//
//   auto v = newVideoView(parent, {.x = 240, .y = 160, .width = 480, .height = 320,
//                                  .listener = [](const VideoEvent& e) { if (e.phase == "ready") ... }});
//   v->load("https://host/clip.mp4");   "ready" follows (kReadyMs later) for an http(s) address
//   v->play(); v->pause(); v->seek(seconds); v->setMuted(true);
//   v->currentTime(), v->totalTime()   seconds; "ended" when play reaches the end
// Bad input: an address that is not http(s) gives "failed" (with a message) instead of "ready".

#include <functional>
#include <memory>
#include <string>

#include "engine/core/runtime.h"
#include "engine/gfx/display.h"

namespace eng {

struct VideoEvent {
    std::string phase;  // "ready", "ended", "failed"
    std::string errorMessage;
};

struct VideoOptions {
    double x = 240, y = 160, width = 320, height = 180;
    double duration = 30;  // seconds the stand-in plays for
    std::function<void(const VideoEvent&)> listener;
};

class VideoView : public std::enable_shared_from_this<VideoView> {
public:
    static constexpr double kReadyMs = 300;
    ~VideoView();
    GroupPtr view;
    void load(const std::string& url);
    void play();
    void pause();
    void seek(double seconds);
    void setMuted(bool on) { muted_ = on; }
    bool isMuted() const { return muted_; }
    bool isPlaying() const { return playing_; }
    bool isReady() const { return ready_; }
    double currentTime() const;
    double totalTime() const { return ready_ ? opt_.duration : 0; }
    void removeSelf();

private:
    friend std::shared_ptr<VideoView> newVideoView(Group* parent, VideoOptions opt);
    VideoView() = default;
    void emit(const std::string& phase, const std::string& msg = {});
    void armEnd();

    VideoOptions opt_;
    TextPtr title_;
    std::string url_;
    bool ready_ = false, playing_ = false, muted_ = false;
    double position_ = 0;     // seconds, while paused
    double playStarted_ = 0;  // runtime ms when play began
    TimerId readyTimer_ = 0, endTimer_ = 0;
    Runtime* rt_ = nullptr;  // the app it was made in, whose clock it plays on
};
using VideoViewPtr = std::shared_ptr<VideoView>;

std::shared_ptr<VideoView> newVideoView(Group* parent, VideoOptions opt);

}  // namespace eng
