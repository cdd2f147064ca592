/*
 * Simulates a video player on the runtime clock: timers alone decide when a clip is ready and when
 * it ends. A load resets the state and starts the ready timer; once that fires for a remote
 * address, play and seek take effect, and an end timer runs while playing. The position is stored
 * when playback stops or moves and is computed from the clock in between.
 */
#include "engine/ui/video_view.h"

#include <algorithm>

namespace eng {

std::shared_ptr<VideoView> newVideoView(Group* parent, VideoOptions opt) {
    std::shared_ptr<VideoView> v(new VideoView());
    v->rt_ = &Runtime::current();
    v->opt_ = std::move(opt);
    // Keeps the duration above zero, so seek() has a valid clamp range and play() at position 0 is
    // not taken for the end.
    v->opt_.duration = std::max(0.1, v->opt_.duration);
    v->view = newGroup(parent);
    v->view->name = "videoView";
    v->view->x = v->opt_.x;
    v->view->y = v->opt_.y;
    auto frame = newRect(v->view.get(), 0, 0, v->opt_.width, v->opt_.height);
    frame->fill = Paint::rgb(0.05, 0.05, 0.07);
    auto tri = newLine(v->view.get(), -12, -16, -12, 16);
    tri->append(16, 0);
    tri->append(-12, -16);
    tri->strokeWidth = 3;
    tri->setStrokeColor(0.9, 0.9, 0.9, 0.8);
    v->title_ = newText(v->view.get(), {.text = "", .x = 0, .y = v->opt_.height / 2 - 16, .width = v->opt_.width - 20,
                                        .font = "", .fontSize = 12, .align = "center"});
    v->title_->setFillColor(0.85, 0.85, 0.85);
    return v;
}

VideoView::~VideoView() {
    if (!Runtime::alive(rt_)) return;
    if (readyTimer_) rt_->cancelTimer(readyTimer_);
    if (endTimer_) rt_->cancelTimer(endTimer_);
}

void VideoView::emit(const std::string& phase, const std::string& msg) {
    if (opt_.listener) opt_.listener(VideoEvent{phase, msg});
}

void VideoView::load(const std::string& url) {
    auto& rt = *rt_;
    if (readyTimer_) rt.cancelTimer(readyTimer_);
    if (endTimer_) rt.cancelTimer(endTimer_);
    readyTimer_ = endTimer_ = 0;
    ready_ = playing_ = false;
    position_ = 0;
    url_ = url;
    std::string name = url;
    // The query goes first, since it may hold slashes of its own: "a/clip.mp4?p=x/y" gives
    // "clip.mp4".
    auto q = name.find_first_of("?#");
    if (q != std::string::npos) name = name.substr(0, q);
    auto slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    title_->setText(name);
    bool remote = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    std::weak_ptr<VideoView> weak = weak_from_this();
    readyTimer_ = rt.performWithDelay(kReadyMs, [weak, remote](const TimerEvent&) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the event: a listener that calls load() stores a new timer id here, which
        // a later reset would lose.
        self->readyTimer_ = 0;
        if (!remote) {
            self->emit("failed", "The video address is not a remote address.");
            return;
        }
        self->ready_ = true;
        self->emit("ready");
    });
}

double VideoView::currentTime() const {
    if (!playing_) return position_;
    // With position_ 10, started at 4000 ms and now at 6500 ms, this gives 12.5; the min covers an
    // end timer that fires late.
    double t = position_ + (rt_->now() - playStarted_) / 1000.0;
    return std::min(t, opt_.duration);
}

void VideoView::armEnd() {
    auto& rt = *rt_;
    if (endTimer_) rt.cancelTimer(endTimer_);
    double left = (opt_.duration - position_) * 1000.0;
    std::weak_ptr<VideoView> weak = weak_from_this();
    endTimer_ = rt.performWithDelay(std::max(0.0, left), [weak](const TimerEvent&) {
        auto self = weak.lock();
        if (!self) return;
        self->endTimer_ = 0;
        self->position_ = self->opt_.duration;
        self->playing_ = false;
        self->emit("ended");
    });
}

void VideoView::play() {
    if (!ready_ || playing_) return;
    if (position_ >= opt_.duration) position_ = 0;
    playing_ = true;
    playStarted_ = rt_->now();
    armEnd();
}

void VideoView::pause() {
    if (!playing_) return;
    // Must run before playing_ is cleared, as currentTime() would then return the old position_.
    position_ = currentTime();
    playing_ = false;
    if (endTimer_) rt_->cancelTimer(endTimer_);
    endTimer_ = 0;
}

void VideoView::seek(double seconds) {
    if (!ready_) return;
    bool was = playing_;
    // Pausing and playing again restarts the clock base and arms the end timer for the new
    // position.
    if (was) pause();
    position_ = std::clamp(seconds, 0.0, opt_.duration);
    if (was) play();
}

void VideoView::removeSelf() {
    pause();
    if (readyTimer_) rt_->cancelTimer(readyTimer_);
    readyTimer_ = 0;
    view->removeSelf();
}

}  // namespace eng
