#include "core/msn.h"
#include "app/context.h"

namespace kex {

Msn& MSN() { return ctx().get<Msn>(); }

void Msn::load() { loaded = true; }

}  // namespace kex
