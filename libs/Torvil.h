#pragma once
// The dot ring (module `libs.Torvil`): a circle with dots on its rim from the top,
// clockwise, one per degree up to the count; the level ring of the level splash, the
// game home screen and the results screen.

#include "engine/gfx/display.h"

namespace kex {

struct TorvilModule {
    // The resource brush every stroke is painted with, tinted with the stroke colour.
    static constexpr const char* kBrush = "libs/brush2.png";
    // Child 0 is the ring (a circle of the radius at the origin), then one dot per whole
    // degree i = 1 .. floor(count), centred at (r cos(i - 90 deg), r sin(i - 90 deg)); the
    // dots' strokes are half the width. The group is centred on its content.
    eng::GroupPtr create(double radius = 20, double count = 180, double strokeWidth = 2,
                         eng::Color ringStroke = {1, 0.5f, 0, 0.5f}, eng::Color dotStroke = {1, 0.5f, 0, 1},
                         double dotRadius = 2, eng::Color ringFill = {0, 0, 0, 0.5f},
                         eng::Color dotFill = {1, 1, 1, 1}) const;
};

extern const TorvilModule Torvil;

// Moves a group's children so that the centre of their bounds sits at the group's
// origin: the group is then placed by the centre of what it holds.
void centreOnContent(eng::Group& g);

}  // namespace kex
