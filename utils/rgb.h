#pragma once
// The app's named colours (module `rgb`), shared with the game and list-screen
// templates, which name colours by key.
//
// The values are written as 0..255 and divided by 255 once, when the module is made.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/value.h"
#include "engine/gfx/display.h"

namespace kex {

struct ColourEntry {
    const char* name;
    int r, g, b;
    int a;  // -1 when the entry has three values
};

inline constexpr size_t kColourCount = 73;
extern const std::array<ColourEntry, kColourCount> kColours;

class ColourModule {
public:
    ColourModule();
    // name -> {r, g, b} or {r, g, b, a}, each 0..1.
    eng::Value rgb;
    // Name lists: primary, neutral, moderate, advanced, rgb, cmyk.
    eng::Value collections;
    // Each named colour under its name and in order, marked with its `name`; unknown
    // names are skipped.
    eng::Value getColours(const std::vector<std::string>& names) const;
    // Alpha 1 when the entry has three values; nullopt for a name the table lacks.
    std::optional<eng::Color> lookup(std::string_view name) const;
};

// SX.color is this same object.
ColourModule& rgb();

}  // namespace kex
