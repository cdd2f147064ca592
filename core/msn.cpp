#include "core/msn.h"

namespace kex {

Msn MSN;

void Msn::load() { loaded = true; }

}  // namespace kex
