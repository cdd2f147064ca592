#pragma once
// The settings file that joins the app to the services it talks to (in
// development, the local cloud). It is a flat JSON object:
//   appId, apiKey, oneSignal, imagesPath   replace the built-in record's fields
//                                          (any other key naming a built-in field
//                                          replaces it too, when of the same kind)
//   caFile, s3Endpoint, pushHost, probeHost    texts
//   hubPort, pushPort, probePort               whole numbers 1..65535
//   device                                     a table of device-information overrides
// The last group lands in kex::SETTINGS; absent keys stay absent (the callers'
// defaults apply: AWS endpoints, hub port 1337, ...).
//
// Where it is read from: `--settings FILE` among the program arguments, else the
// environment variable KEX_SETTINGS, else "<documents folder>/settings.json"
// when that file exists. No file is not an error; a file named but missing or
// unreadable, or that is not a JSON object, is: the built-in values stay.
// A key whose value has the wrong kind is skipped with a warning; the others
// still apply.
//
// API summary (namespace kex::settings):
//   locate(args, documentsDir) -> optional<path>
//   load(path) -> Result        parse, validate and apply (replaces SETTINGS and the
//                               overrides of the built-in record)
//   loadFrom(args, documentsDir) -> Result   locate + load (no file: ok, nothing applied)
//   overrides()                 the built-in record's fields replaced so far
//   reset()                     back to no settings (tests)
//   kex::SETTINGS               the non-record settings (a table, empty when none)
//
// Call it before kex::initGlobals(): the built-in record is built with the
// overrides in force, and PLATFORM/APP_PLATFORM take that record.

#include <optional>
#include <string>
#include <vector>

#include "engine/core/value.h"

namespace kex {

// The non-record settings of the app that runs now.
eng::Value& SETTINGS();

namespace settings {

struct Result {
    bool ok = true;                      // false: the file could not be used at all
    std::string path;                    // the file read, "" when none was found
    std::string error;                   // why it could not be used
    std::vector<std::string> warnings;   // keys skipped
};

std::optional<std::string> locate(const std::vector<std::string>& args, const std::string& documentsDir);
Result load(const std::string& path);
// Applies an already parsed settings object (used by load()).
Result apply(const eng::Value& object);
Result loadFrom(const std::vector<std::string>& args, const std::string& documentsDir);
const eng::Value& overrides();
void reset();

}  // namespace settings
}  // namespace kex
