#include "engine/io/datatree.h"

#include <algorithm>

#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/io/files.h"

namespace eng {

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
        if (dirty_) save();
    });
}

void DataTree::cancelTimer() {
    if (timer_) rt_.cancelTimer(timer_);
    timer_ = 0;
}

bool DataTree::save() {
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
