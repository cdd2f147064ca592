#pragma once
// The social screens' look-up of the app texts held in game_quiz_mod.info: the first of
// the keys that holds a text that is not empty, else the fallback.

#include <initializer_list>
#include <string>

#include "game/game_quiz_mod.h"

namespace kex::social {

inline std::string infoText(std::initializer_list<const char*> keys, const std::string& fallback = "") {
    const eng::Value info = game_quiz_mod().info;
    if (!info.isTable()) return fallback;
    for (const char* k : keys) {
        const eng::Value v = info[k];
        if (v.isString() && !v.asString().empty()) return v.asString();
    }
    return fallback;
}

}  // namespace kex::social
