#pragma once
// The app context: everything one app keeps for its life — its records, its modules, its
// bus, its clients — lives in one Context, and a second app in the same process has a
// second one. Nothing of an app is a process-wide global, so two phones of a duel run side
// by side in one test and nothing of one app survives into the next.
//
// The context travels with the app's runtime: kex::App sets it as the runtime's app
// context, and the runtime makes itself current while it runs that app's frames, timers,
// posted work, system events and touches, so ctx() is always the app whose code runs.
// Code keeps the names the app has always used: each module reaches its own state through
// an accessor of the module's name (PLAYER(), DT(), SRV(), game_quiz_mod()...), which
// looks it up in ctx().
//
// A module's state is a plain C++ type T held in the context: ctx().get<T>() makes it on
// first use and the context destroys every such object in the reverse order of making.
// The context knows no module's type, so a module on a lower floor never has to name a
// higher one to be owned by the app.
//
// Code that runs where no app was started (a unit test of one module on a bare runtime)
// gets the runtime's own context, made on first use and dropped with the runtime; code
// that runs with no runtime at all gets one detached context for the thread.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace eng {
class Runtime;
}

namespace kex {

class Context {
public:
    Context() = default;
    ~Context() { clear(); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    template <class T>
    T& get() {
        const size_t id = idOf<T>();
        if (id < slots_.size() && slots_[id]) return *static_cast<T*>(slots_[id]);
        // Made before it is registered: its constructor may ask for the modules it uses.
        auto obj = std::make_shared<T>();
        if (id >= slots_.size()) slots_.resize(id + 1, nullptr);
        slots_[id] = obj.get();
        order_.push_back({id, std::move(obj)});
        return *static_cast<T*>(slots_[id]);
    }
    template <class T>
    bool has() const {
        const size_t id = idOf<T>();
        return id < slots_.size() && slots_[id] != nullptr;
    }
    // How many module states the context holds now.
    size_t size() const { return order_.size(); }

    // Destroys every module state, the last made first. A destructor that reaches a
    // module already gone makes it again; the loop destroys that one too.
    void clear() {
        while (!order_.empty()) {
            auto last = std::move(order_.back());
            order_.pop_back();
            slots_[last.first] = nullptr;
            last.second.reset();
        }
    }

private:
    static size_t nextId();
    template <class T>
    static size_t idOf() {
        static const size_t id = nextId();
        return id;
    }

    std::vector<void*> slots_;
    std::vector<std::pair<size_t, std::shared_ptr<void>>> order_;
};

// The context of the app whose code runs now.
Context& ctx();
// The context a runtime carries (its app's, else its own).
Context& contextOf(eng::Runtime& rt);
// Makes `c` the context the runtime carries; nullptr gives it back its own.
void attach(eng::Runtime& rt, Context* c);

}  // namespace kex
