#pragma once
// The persistent data tree: one JSON file in the documents folder holding a table the
// whole app shares.
//
// API summary (class eng::DataTree):
//   DataTree(rt, path = DataTree::defaultPath())  loads the file; an absent or unreadable
//                                                 file gives an empty tree (an unreadable
//                                                 one is first copied to <path>.unreadable)
//   root()                  the tree's table (a shared reference: edits go straight in)
//   get(key) / set(key, v)  top-level access; set() marks the tree changed
//   setPath("a.b", v)       sets a nested field, making missing tables on the way; marks changed
//   markDirty()             tell the tree that something under root() changed
//   save()                  write now (atomic replace); true on success
//   setBackgroundWrites(on) the timed saves write on a worker of the tree's own (below)
//   dirty(), saveCount(), path()
//   on_save                 called after each save attempt with its outcome
//
// Saving: 1000 ms after the last change, and never more than 4000 ms after the first
// unsaved one, on the runtime's timers; at once on "applicationSuspend" and
// "applicationExit". Tables are shared references, so the tree cannot see edits made
// through them: whoever changes something calls markDirty() (or uses set()).
//
// A save's file sync can stall for tens of milliseconds on a busy disk. With background
// writes on, a timed save makes the text on the event thread (values live there) and a
// worker writes it; on_save then runs on a later frame, and a failed write leaves the
// tree dirty and is tried again as before. save(), suspend, exit and destruction still
// write at once, after the worker's write in hand, so nothing lands out of order.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/core/runtime.h"
#include "engine/core/value.h"

namespace eng {

class DataTree {
public:
    static constexpr double kQuietMs = 1000;
    static constexpr double kMaxDelayMs = 4000;
    static constexpr const char* kFileName = "datatree.json";

    // documentsDir() + "/datatree.json"
    static std::string defaultPath();

    explicit DataTree(Runtime& rt, std::string path = defaultPath());
    // Saves pending changes, then leaves the runtime.
    ~DataTree();
    DataTree(const DataTree&) = delete;
    DataTree& operator=(const DataTree&) = delete;

    Value root() const { return root_; }
    Value get(const Key& k) const { return root_.get(k); }
    void set(const Key& k, Value v);
    void setPath(std::string_view dotted, Value v);
    void markDirty();
    bool save();
    void setBackgroundWrites(bool on) { background_ = on; }

    bool dirty() const { return dirty_; }
    int saveCount() const { return saves_; }
    const std::string& path() const { return path_; }

    std::function<void(bool ok)> on_save;

private:
    struct Writer;
    void schedule();
    void cancelTimer();
    void saveInBackground();
    void settleWriter();

    Runtime& rt_;
    std::string path_;
    Value root_;
    bool dirty_ = false;
    double firstDirtyAt_ = 0;
    TimerId timer_ = 0;
    ListenerId systemListener_ = 0;
    int saves_ = 0;
    bool background_ = false;
    std::shared_ptr<Writer> writer_;
};

}  // namespace eng
