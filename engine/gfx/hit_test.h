#pragma once
// What lies under a point of a display tree, as a finger finds it. The stage tests its whole
// tree with it; a scroll view tests the tree it draws into its snapshot, which is not on the
// stage, with the same rules.
//
// The result is topmost first, each object before the groups that hold it, so the first one
// with a listener of the kind wanted is the one a touch goes to. Objects that are not visible
// (isVisible false or alpha 0) are skipped unless isHitTestable; transforms, distortion and
// masks are followed; a group is hit when one of its children is, and a group's mask
// hides what lies outside it.

#include <vector>

#include "engine/gfx/display.h"

namespace eng {

// x, y are in the units of root's parent; skip (and what it holds) is left out.
std::vector<DisplayPtr> hitTestTree(const DisplayPtr& root, double x, double y, const DisplayObject* skip = nullptr);

}  // namespace eng
