/*
 * Creates snapshots and keeps each one in a live set from constructor to destructor, so that
 * dropTargets can find those holding a texture of a given renderer.
 */
#include "engine/gfx/display.h"

#include <SDL.h>

#include "engine/gfx/display_attach.h"
#include "engine/gfx/live_set.h"

namespace eng {

namespace {
using LiveSnapshots = detail::LiveSet<Snapshot>;
}  // namespace

Snapshot::Snapshot() : DisplayObject(Kind::Snapshot) { LiveSnapshots::add(this); }

Snapshot::~Snapshot() {
    LiveSnapshots::remove(this);
    if (target) SDL_DestroyTexture(target);
}

void Snapshot::dropTargets(SDL_Renderer* owner) {
    LiveSnapshots::forEach([owner](Snapshot& s) {
        if (s.target && s.targetOwner == owner) {
            SDL_DestroyTexture(s.target);
            s.target = nullptr;
            s.targetOwner = nullptr;
            // The pixels went with the texture, so the snapshot is marked to be drawn again.
            s.dirty = true;
        }
    });
}

SnapshotPtr newSnapshot(Group* parent, double w, double h) {
    auto s = std::make_shared<Snapshot>();
    s->setSize(w, h);
    s->fill = Paint::rgb(1, 1, 1);
    return detail::attach(parent, s);
}

}  // namespace eng
