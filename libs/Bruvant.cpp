#include "libs/Bruvant.h"

#include <algorithm>
#include <exception>

#include "app/context.h"
#include "engine/core/log.h"

namespace kex {

namespace {

// The registry of one app: its emitters in insertion order (no caller may depend on
// it), and the emitters released while an emission is being delivered, kept until
// the outermost emission ends so a broadcast never reaches a destroyed one.
struct Registry {
    std::vector<Bruvant::Ptr> members;
    std::vector<Bruvant::Ptr> released;
    int deliveryDepth = 0;
    ~Registry() {
        // Handlers may hold emitters; let them go before the emitters themselves.
        for (auto& e : members) e->allOff();
    }
};
Registry& registry() { return ctx().get<Registry>(); }
std::vector<Bruvant::Ptr>& members() { return registry().members; }
std::vector<Bruvant::Ptr>& released() { return registry().released; }

// A Bruvant with a reachable constructor for make_shared.
struct PlainEmitter : Bruvant {
    PlainEmitter() = default;
};

void printLines(const eng::Value& table, const std::string& indent, std::vector<const eng::Table*>& path) {
    const eng::Table* t = table.tableOrNull();
    if (!t) return;
    path.push_back(t);
    for (const auto& [key, value] : *t) {
        std::string line = indent + key.str();
        const eng::Table* nested = value.tableOrNull();
        if (nested) {
            // A table that is already being printed further up would never end;
            // it is shown as a back reference, as the table itself is.
            if (std::find(path.begin(), path.end(), nested) != path.end()) {
                eng::log::print(line + ": <-");
            } else {
                eng::log::print(line + ":");
                printLines(value, indent + "   ", path);
            }
        } else if (value.isBool()) {
            eng::log::print(line + ": " + (value.asBool() ? "true" : "false"));
        } else if (value.isNil()) {
            eng::log::print(line + ": nil");
        } else {
            eng::log::print(line + ": " + value.asString());
        }
    }
    path.pop_back();
}

}  // namespace

Bruvant::Bruvant() : object_(eng::Value::table()) {}

void Bruvant::resetState() {
    events_.clear();
    muted_ = false;
    isOnce_ = false;
}

Bruvant::Ptr Bruvant::new_() { return new_(Ptr(std::make_shared<PlainEmitter>())); }

Bruvant::Ptr Bruvant::new_(eng::Value object) {
    if (object.isTable()) {
        if (Ptr existing = fromObject(object)) return new_(existing);
    } else if (!object.isNil()) {
        eng::log::error(std::string("Bruvant.new: not a table (") + object.typeName() + "), making a new object");
        object = eng::Value();
    }
    Ptr e = std::make_shared<PlainEmitter>();
    if (object.isTable()) e->object_ = object;
    return new_(e);
}

Bruvant::Ptr Bruvant::new_(const Ptr& emitter) {
    if (!emitter) return nullptr;
    emitter->resetState();
    if (!emitter->registered_) {
        emitter->registered_ = true;
        members().push_back(emitter);
    }
    return emitter;
}

void Bruvant::_broadcast(const eng::Value& record, const Args& args) {
    // The emission's name and mark are fixed when it starts; a handler that
    // edits the record it was given changes nothing for the other receivers.
    const std::string name = record["name"].asString();
    const bool marked = record["isOnce"].truthy();
    // Emitters made during the emission do not receive it; released ones are
    // skipped when their turn comes and stay alive until the outermost
    // emission is over.
    const std::vector<Ptr>& all = members();
    std::vector<Bruvant*> snapshot;
    snapshot.reserve(all.size());
    for (const Ptr& p : all) snapshot.push_back(p.get());
    ++registry().deliveryDepth;
    for (Bruvant* r : snapshot) {
        if (!r->registered_ || r->muted_) continue;
        r->deliver(name, marked, record, args);
    }
    if (--registry().deliveryDepth == 0) {
        std::vector<Ptr> gone;
        gone.swap(released());
    }
}

size_t Bruvant::count() { return members().size(); }

void Bruvant::list() {
    if (!eng::log::enabled()) return;
    for (const Ptr& e : members()) {
        for (const std::string& name : e->eventNames()) eng::log::print(name + "()");
    }
}

void Bruvant::release(const Ptr& emitter) { release(emitter.get()); }

void Bruvant::release(const Bruvant* emitter) {
    if (!emitter) return;
    auto& m = members();
    auto it = std::find_if(m.begin(), m.end(), [&](const Ptr& p) { return p.get() == emitter; });
    if (it == m.end()) return;
    Ptr keep = *it;  // the caller may hold the last other reference
    keep->registered_ = false;
    m.erase(it);
    if (registry().deliveryDepth > 0) released().push_back(std::move(keep));
}

void Bruvant::p(const eng::Value& table, const std::string& indent) {
    if (!eng::log::enabled()) return;
    std::vector<const eng::Table*> path;
    printLines(table, indent, path);
}

Bruvant::Ptr Bruvant::fromObject(const eng::Value& object) {
    const eng::Table* t = object.tableOrNull();
    if (!t) return nullptr;
    for (const Ptr& e : members()) {
        if (e->object_.tableOrNull() == t) return e;
    }
    return nullptr;
}

void Bruvant::on(std::string name, Handler handler) {
    if (!handler) {
        events_.erase(name);
        return;
    }
    events_[std::move(name)] = std::make_shared<Handler>(std::move(handler));
}

void Bruvant::once(std::string name, Handler handler) {
    on(std::move(name), std::move(handler));
    isOnce_ = true;
}

void Bruvant::off(const std::string& name) { events_.erase(name); }

void Bruvant::allOff() {
    events_.clear();
    muted_ = false;
}

void Bruvant::emitWith(std::string_view name, const Args& args) {
    // Held so an emitter released and dropped by a handler outlives its own emission.
    Ptr self = weak_from_this().lock();
    eng::Value record = eng::Value::table({
        {"name", std::string(name)},
        {"caller", object_},
        {"isOnce", isOnce_},
    });
    _broadcast(record, args);
    isOnce_ = false;
}

void Bruvant::_onEvent(const eng::Value& record, const Args& args) {
    deliver(record["name"].asString(), record["isOnce"].truthy(), record, args);
}

void Bruvant::deliver(const std::string& name, bool marked, const eng::Value& record, const Args& args) {
    auto it = events_.find(name);
    if (it == events_.end()) return;
    std::shared_ptr<Handler> h = it->second;
    try {
        (*h)(record, args);
    } catch (const std::exception& ex) {
        eng::log::error("bus handler of \"" + name + "\" failed: " + ex.what());
    } catch (...) {
        eng::log::error("bus handler of \"" + name + "\" failed");
    }
    // Whatever handler holds the name now goes, even one the handler just set.
    if (marked) events_.erase(name);
}

std::vector<std::string> Bruvant::eventNames() const {
    std::vector<std::string> names;
    names.reserve(events_.size());
    for (const auto& [n, h] : events_) names.push_back(n);
    std::sort(names.begin(), names.end());
    return names;
}

namespace FX {

void offEvents(Bruvant& emitter, const eng::Value& names) {
    if (const eng::Table* t = names.tableOrNull()) {
        const int64_t n = t->length();
        for (int64_t i = 1; i <= n; ++i) {
            eng::Value name = t->get(eng::Key(i));
            if (name.isString() || name.isNumber()) emitter.off(name.asString());
        }
    }
    Bruvant::list();
}

void offEvents(Bruvant& emitter, const std::vector<std::string>& names) {
    for (const std::string& n : names) emitter.off(n);
    Bruvant::list();
}

void offEvents(const Bruvant::Ptr& emitter, const eng::Value& names) {
    if (emitter) offEvents(*emitter, names);
}

}  // namespace FX

}  // namespace kex
