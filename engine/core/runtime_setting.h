#pragma once
// A setting that each runtime may hold for itself, over a process-wide default.
//
//   RuntimeSetting<struct DocumentsTag, std::string> docs;   one per setting (the tag keeps
//                                                             each one's per-runtime slot apart)
//   docs.set(v)      while a runtime lives: the current runtime's own value; else the default
//   docs.get()       the current runtime's value, else the default
//   docs.get(rt)     the same for a given runtime
//   docs.setDefault(v)  the value for code outside any runtime and runtimes that set none
//
// So two apps side by side each keep their own, while a tool that makes no runtime at all
// still sets and reads one value.
//
// currentLocal<T>() below is the current runtime's state of a module, for state that has no
// process-wide default (an app's alerts, its focused field).

#include <mutex>
#include <optional>
#include <utility>

#include "engine/core/runtime.h"

namespace eng {

template <class Tag, class T>
class RuntimeSetting {
public:
    explicit RuntimeSetting(T byDefault = T{}) : default_(std::move(byDefault)) {}

    T get() const {
        if (Runtime::hasCurrent()) return get(Runtime::current());
        std::lock_guard<std::mutex> lock(m_);
        return default_;
    }
    T get(Runtime& rt) const {
        auto& slot = rt.local<Slot>();
        std::lock_guard<std::mutex> lock(m_);
        return slot.value ? *slot.value : default_;
    }
    void set(T v) {
        if (Runtime::hasCurrent()) set(Runtime::current(), std::move(v));
        else setDefault(std::move(v));
    }
    void set(Runtime& rt, T v) {
        auto& slot = rt.local<Slot>();
        std::lock_guard<std::mutex> lock(m_);
        slot.value = std::move(v);
    }
    void setDefault(T v) {
        std::lock_guard<std::mutex> lock(m_);
        default_ = std::move(v);
    }

private:
    struct Slot {
        std::optional<T> value;
    };
    mutable std::mutex m_;
    T default_;
};

// The current runtime's T (Runtime::local), or, when no runtime lives at all, an empty T
// that keeps nothing from one call to the next: what needs an app finds none.
template <class T>
T& currentLocal() {
    if (Runtime::hasCurrent()) return Runtime::current().local<T>();
    static T none;
    none = T{};
    return none;
}

}  // namespace eng
