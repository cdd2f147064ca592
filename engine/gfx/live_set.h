#pragma once
// The live objects of one kind, so that a renderer going away can reach every texture or
// render target made for it.
//
// The set is an ordinary static. An object still held at exit by a static made before the
// first object of its kind is destroyed after the set; it then finds the set gone and
// leaves it alone instead of touching freed memory.

#include <set>

namespace eng::detail {

template <class T>
class LiveSet {
public:
    static void add(T* p) {
        if (auto* h = holder()) h->items.insert(p);
    }
    static void remove(T* p) {
        if (auto* h = holder()) h->items.erase(p);
    }
    template <class F>
    static void forEach(F&& f) {
        if (auto* h = holder())
            for (T* p : h->items) f(*p);
    }

private:
    struct Holder {
        std::set<T*> items;
        ~Holder() { gone = true; }
    };
    // Trivially destructible, so it can still be read after the holder is gone.
    static inline bool gone = false;
    static Holder* holder() {
        static Holder h;
        return gone ? nullptr : &h;
    }
};

}  // namespace eng::detail
