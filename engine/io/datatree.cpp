#include "engine/io/datatree.h"

#include <algorithm>

#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/io/files.h"

namespace eng {

// The tree's writer thread: one text at a time, the newest replacing one not yet taken.
// It holds only this shared state, so it can finish after the tree is gone.
struct DataTree::Writer {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> text;  // waiting to be written
    bool busy = false;                // a write is under way
    bool stop = false;
    std::thread thread;

    ~Writer() {
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        cv.notify_all();
        if (thread.joinable()) thread.join();
    }
    // Waits until nothing is waiting or being written.
    void settle() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return !text && !busy; });
    }
};

std::string DataTree::defaultPath() { return fs::join(fs::documentsDir(), kFileName); }

DataTree::DataTree(Runtime& rt, std::string path) : rt_(rt), path_(std::move(path)) {
    root_ = Value::table();
    if (auto text = fs::readFile(path_)) {
        auto parsed = json::parse(*text);
        if (parsed.ok() && parsed.value.isTable()) root_ = parsed.value;
        else {
            // Start empty, but keep the bytes: the next save would otherwise destroy
            // whatever a developer could still recover from them.
            fs::writeFileAtomic(path_ + ".unreadable", *text);
            log::error("data tree: unreadable file " + path_ + " (" + parsed.error + "), starting empty");
        }
    }
    systemListener_ = rt_.addSystemListener([this](const std::string& type) {
        if ((type == "applicationSuspend" || type == "applicationExit") && dirty_) save();
    });
}

DataTree::~DataTree() {
    if (dirty_) save();
    settleWriter();
    cancelTimer();
    rt_.removeSystemListener(systemListener_);
}

void DataTree::set(const Key& k, Value v) {
    root_.set(k, std::move(v));
    markDirty();
}

void DataTree::setPath(std::string_view dotted, Value v) {
    Value node = root_;
    while (true) {
        auto dot = dotted.find('.');
        std::string part(dotted.substr(0, dot));
        if (dot == std::string_view::npos) {
            node.set(part, std::move(v));
            break;
        }
        Value next = node.get(part);
        if (!next.isTable()) {
            next = Value::table();
            node.set(part, next);
        }
        node = next;
        dotted.remove_prefix(dot + 1);
    }
    markDirty();
}

void DataTree::markDirty() {
    if (!dirty_) {
        dirty_ = true;
        firstDirtyAt_ = rt_.now();
    }
    schedule();
}

void DataTree::schedule() {
    double now = rt_.now();
    double due = std::min(now + kQuietMs, firstDirtyAt_ + kMaxDelayMs);
    cancelTimer();
    timer_ = rt_.performWithDelay(std::max(0.0, due - now), [this](const TimerEvent&) {
        timer_ = 0;
        if (!dirty_) return;
        if (background_) saveInBackground();
        else save();
    });
}

void DataTree::cancelTimer() {
    if (timer_) rt_.cancelTimer(timer_);
    timer_ = 0;
}

void DataTree::settleWriter() {
    if (writer_) writer_->settle();
}

void DataTree::saveInBackground() {
    if (!writer_) writer_ = std::make_shared<Writer>();
    Writer& w = *writer_;
    std::string text = json::stringify(root_);
    // Clean from here on; a write that fails marks the tree dirty again.
    dirty_ = false;
    std::weak_ptr<Writer> alive = writer_;
    {
        std::lock_guard<std::mutex> lock(w.m);
        w.text = std::move(text);
        if (!w.thread.joinable()) {
            Runtime* rt = &rt_;
            std::string path = path_;
            w.thread = std::thread([this, &w, rt, path, alive] {
                std::unique_lock<std::mutex> lock(w.m);
                while (true) {
                    w.cv.wait(lock, [&] { return w.stop || w.text; });
                    if (!w.text) return;
                    std::string data = std::move(*w.text);
                    w.text.reset();
                    w.busy = true;
                    lock.unlock();
                    std::string err;
                    bool ok = fs::writeFileAtomic(path, data, &err);
                    lock.lock();
                    w.busy = false;
                    w.cv.notify_all();
                    if (w.stop) continue;
                    // The outcome on the event thread; a tree already gone drops it.
                    rt->post([this, alive, ok, err] {
                        if (!alive.lock()) return;
                        ++saves_;
                        if (!ok) {
                            log::error("data tree: save failed: " + err);
                            markDirty();
                        }
                        if (on_save) on_save(ok);
                    });
                }
            });
        }
    }
    w.cv.notify_all();
}

bool DataTree::save() {
    settleWriter();
    cancelTimer();
    std::string err;
    bool ok = fs::writeFileAtomic(path_, json::stringify(root_), &err);
    ++saves_;
    if (ok) dirty_ = false;
    else {
        // Keep the changes pending; the next change or system event tries again.
        log::error("data tree: save failed: " + err);
    }
    if (on_save) on_save(ok);
    return ok;
}

}  // namespace eng
