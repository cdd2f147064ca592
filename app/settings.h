#pragma once
// The settings file that joins the app to the services it talks to (in
// development, the local cloud). It is a flat JSON object:
//   appId, apiKey, oneSignal, imagesPath   replace the built-in record's fields
//                                          (any other key naming a built-in field
//                                          replaces it too, when of the same kind)
//   caFile, s3Endpoint, pushHost, probeHost    texts
//   hubPort, pushPort, probePort               whole numbers 1..65535
//   device                                     a table of device-information overrides
//   packageMaxBytes, packageEntryMaxBytes,     bounds of what one content package may
//   packageMaxRatio, installMaxBytes           unpack (in all, per entry, over its own
//                                              size) and one install run may write
// The last group lands in kex::SETTINGS; absent keys stay absent (the callers'
// defaults apply: AWS endpoints, hub port 1337, ...).
//
// A key whose value has the wrong kind is skipped with a warning; the others
// still apply.
//
// Load the settings before kex::initGlobals(): the built-in record is built with
// the overrides in force, and PLATFORM/APP_PLATFORM take that record.

#include <optional>
#include <string>
#include <vector>

#include "engine/core/value.h"

namespace kex {

// The non-record settings of the app that runs now; an empty table when none.
eng::Value& SETTINGS();

namespace settings {

struct Result {
    bool ok = true;                      // false: the file could not be used at all
    std::string path;                    // the file read, "" when none was found
    std::string error;                   // why it could not be used
    std::vector<std::string> warnings;   // keys skipped
};

// `--settings FILE` among the program arguments, else the environment variable
// KEX_SETTINGS, else "<documents folder>/settings.json" when that file exists.
std::optional<std::string> locate(const std::vector<std::string>& args, const std::string& documentsDir);
// Replaces SETTINGS and the overrides of the built-in record. A file missing or
// unreadable, or that is not a JSON object, is an error and the built-in values stay.
Result load(const std::string& path);
// Why the file cannot serve as settings (missing, unreadable, not JSON, not a JSON
// object), in one line; "" when it can. Nothing is applied.
std::string problemWith(const std::string& path);
// Applies an already parsed settings object (used by load()).
Result apply(const eng::Value& object);
// No file found is not an error: the result is ok and nothing is applied.
Result loadFrom(const std::vector<std::string>& args, const std::string& documentsDir);
// The built-in record's fields replaced so far.
const eng::Value& overrides();
// Tests: back to no settings.
void reset();

}  // namespace settings
}  // namespace kex
