#pragma once
// Shared by the display tree's factories: a new object goes into its parent, when given.

#include <memory>

#include "engine/gfx/display.h"

namespace eng::detail {

template <class T>
std::shared_ptr<T> attach(Group* parent, std::shared_ptr<T> obj) {
    if (parent) parent->insert(obj);
    return obj;
}

}  // namespace eng::detail
