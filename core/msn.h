#pragma once
// The main-channel hub connection, held in the global MSN. At start-up it is only
// loaded; connecting and publishing come with the hub screens.
//
// API summary: kex::MSN.load(), kex::MSN.loaded

namespace kex {

struct Msn {
    bool loaded = false;
    void load();
};
Msn& MSN();

}  // namespace kex
