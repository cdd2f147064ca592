#pragma once
// The main-channel hub connection, held in MSN. At start-up it is only loaded.

namespace kex {

struct Msn {
    bool loaded = false;
    void load();
};
Msn& MSN();

}  // namespace kex
