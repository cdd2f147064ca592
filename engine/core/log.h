#pragma once
// Diagnostic output. The app writes to the console only in the simulator
// environment (a device setting); tests and tools may turn it on or capture it.
// Never pass secrets here: callers redact before logging.

#include <functional>
#include <string>
#include <string_view>

namespace eng::log {

void setEnabled(bool on);
bool enabled();
// Replaces the console sink (tests capture diagnostics this way); null restores it.
void setSink(std::function<void(std::string_view)> sink);
void print(std::string_view line);
// Always written, whatever the switch: failures a developer must see.
void error(std::string_view line);

}  // namespace eng::log
