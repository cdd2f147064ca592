#pragma once
// The event bus: emitters of the class Bruvant and the registry of them all.
//
// An emission is not addressed to the emitter it comes from: it reaches, at
// once and depth first, every registered emitter that is not muted, and each
// runs its own handler for that name if it has one. So bus event names are
// global across the app, and an emitter holds one handler per name (a second
// registration replaces the first).
//
// The once mark belongs to the emitter, not to a handler. `once` marks the
// emitter it is called on; each emission carries the mark its emitter had when
// the emission started and clears the emitter's mark when it ends; every
// receiver that runs a handler for a marked emission drops that handler
// afterwards. So after a `once` on E the next emission from E, of any name, is
// one-shot for every receiver, and so are the emissions from E nested inside
// it until the first of them ends. Start-up relies on this: the first emission
// on EVENT ("setup") and the chain it starts drop what they run, so a second
// "setup" finds no handler. Code that must be sure to drop its handlers keeps
// their names and calls FX::offEvents.
//
// Handlers receive the event record (a fresh eng::Value table: `name`, `caller`
// = the emitting emitter's object table, `isOnce`) and the emission's further
// arguments; the emission's name and mark are those it started with, whatever
// a handler does to its record. A handler that throws is reported on the diagnostic error output;
// delivery goes on to the other receivers and the mark is still cleared.
// The registry keeps every emitter alive until release(); emitters made or
// released during an emission: an emitter released before its turn is skipped,
// one made during it does not receive it.

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/value.h"

namespace kex {

class Bruvant : public std::enable_shared_from_this<Bruvant> {
public:
    using Args = std::vector<eng::Value>;
    using Handler = std::function<void(const eng::Value& event, const Args& args)>;
    using Ptr = std::shared_ptr<Bruvant>;

    virtual ~Bruvant() = default;
    Bruvant(const Bruvant&) = delete;
    Bruvant& operator=(const Bruvant&) = delete;

    // ---- module operations ----
    // A new empty emitter, registered.
    static Ptr new_();
    // Makes a table an emitter; its fields stay, and it becomes the emitter's object() and
    // the event record's `caller`. The same table again resets and returns that emitter.
    static Ptr new_(eng::Value object);
    // (Re)makes an existing emitter, e.g. of a derived class: fresh state, registered.
    static Ptr new_(const Ptr& emitter);
    // Builds a derived emitter (a module object with typed state) and registers it.
    template <class T, class... A>
    static std::shared_ptr<T> make(A&&... a) {
        auto p = std::make_shared<T>(std::forward<A>(a)...);
        new_(std::static_pointer_cast<Bruvant>(p));
        return p;
    }
    static void _broadcast(const eng::Value& record, const Args& args);
    static size_t count();
    static void list();
    static void release(const Ptr& emitter);
    static void release(const Bruvant* emitter);
    static void p(const eng::Value& table, const std::string& indent = "");
    // The registered emitter of an object table, or null.
    static Ptr fromObject(const eng::Value& object);

    // ---- emitter methods ----
    void on(std::string name, Handler handler);
    void once(std::string name, Handler handler);
    // Handlers that only need the event record.
    template <class F>
        requires(std::invocable<F, const eng::Value&> && !std::invocable<F, const eng::Value&, const Args&>)
    void on(std::string name, F f) {
        on(std::move(name), Handler([f = std::move(f)](const eng::Value& e, const Args&) mutable { f(e); }));
    }
    template <class F>
        requires(std::invocable<F, const eng::Value&> && !std::invocable<F, const eng::Value&, const Args&>)
    void once(std::string name, F f) {
        once(std::move(name), Handler([f = std::move(f)](const eng::Value& e, const Args&) mutable { f(e); }));
    }
    void off(const std::string& name);
    void allOff();
    void mute(bool flag) { muted_ = flag; }
    bool isMuted() const { return muted_; }

    template <class... A>
    void emit(std::string_view name, A&&... args) {
        emitWith(name, Args{eng::Value(std::forward<A>(args))...});
    }
    void emitWith(std::string_view name, const Args& args);
    void _onEvent(const eng::Value& record, const Args& args);

    // The object table this emitter stands for (the event record's `caller`).
    const eng::Value& object() const { return object_; }
    bool isOnceMarked() const { return isOnce_; }
    bool hasHandler(const std::string& name) const { return events_.count(name) != 0; }
    // Names with a handler, sorted.
    std::vector<std::string> eventNames() const;
    bool isRegistered() const { return registered_; }

protected:
    Bruvant();

private:
    void resetState();
    void deliver(const std::string& name, bool marked, const eng::Value& record, const Args& args);

    eng::Value object_;
    // Handlers are held by shared pointer so one can replace or remove itself
    // while it runs without destroying the function being executed.
    std::unordered_map<std::string, std::shared_ptr<Handler>> events_;
    bool muted_ = false;
    bool isOnce_ = false;
    bool registered_ = false;
};

namespace FX {
// Removes from the emitter its handler of each listed name, in list order (a
// sequence table of texts; nil removes nothing), then writes the registry
// listing to the diagnostic output. The list is left as it is.
void offEvents(Bruvant& emitter, const eng::Value& names);
void offEvents(Bruvant& emitter, const std::vector<std::string>& names);
// A null emitter does nothing.
void offEvents(const Bruvant::Ptr& emitter, const eng::Value& names);
}  // namespace FX

}  // namespace kex
