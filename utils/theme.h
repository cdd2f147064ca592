#pragma once
// The theme folder name in force: the global appTheme (set at "setup", changed by the
// theme picker), else the platform record's, else "default".

#include <string>

namespace kex {

std::string appThemeName();

}  // namespace kex
