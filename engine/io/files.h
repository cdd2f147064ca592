#pragma once
// Files and folders.
//
// API summary (namespace eng::fs):
//   Folders
//     resourceDir() / setResourceDir(dir)   read-only app resources (KEX_ASSETS_DIR by default)
//     documentsDir() / setDocumentsDir(dir) per-user data (--data-dir; default $XDG_DATA_HOME/<name>,
//                                           else ~/.local/share/<name>); made on first use
//     setAppFolderName(name) / appFolderName()  <name> above, "app" unless the app names it
//     Both are the current runtime's own (each app in a process has its own folder); set
//     while no runtime lives, or never set by a runtime, they are the process's default.
//     temporaryDir()                        the system's temporary folder ($TMPDIR or /tmp)
//     folderPath(Folder)                    one of the three by enum
//   Paths
//     safeJoin(folder, name) -> optional    joins an outside-given relative name under folder;
//                                           nullopt for "", "..", absolute, "\\", "C:", NUL
//     join(a, b)                            plain join of trusted parts
//   Files
//     readFile(path) -> optional<string>    whole file; nullopt when missing or unreadable
//     writeFileAtomic(path, data, &err)     temp file in the same folder, fsync, rename
//     exists, isFile, isDirectory, remove (file or empty folder), removeAll (tree),
//     list(dir) (names, sorted, without "." and ".."), makeFolders(dir) (recursive),
//     fileSize(path), excludeFromBackup(path) (a no-op on this platform)
//
// Every write of a store file or of the data tree goes through writeFileAtomic so a
// crash leaves either the old file or the new one, never a torn one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/value.h"

namespace eng::fs {

enum class Folder { Resource, Documents, Temporary };

std::string resourceDir();
void setResourceDir(std::string dir);
// The documents folder is created when first asked for.
std::string documentsDir();
// Its name alone, the disk untouched: a key for what is looked up in it.
std::string documentsDirName();
void setDocumentsDir(std::string dir);
constexpr const char* kDefaultAppFolderName = "app";
// A bare folder name; anything else keeps the default.
void setAppFolderName(std::string name);
std::string appFolderName();
std::string temporaryDir();
std::string folderPath(Folder f);

// Joins a name that came from outside (a backend row, a hub message, an object key, a
// zip entry) under folder. The name may hold "/"-separated sub-folders; it is refused
// when empty, absolute, holding a ".." part, a backslash, a NUL or a drive letter
// ("C:"), since any of these could reach outside the folder.
std::optional<std::string> safeJoin(std::string_view folder, std::string_view name);
// The same test on its own.
bool isSafeRelativeName(std::string_view name);
// Joins trusted parts with one "/".
std::string join(std::string_view a, std::string_view b);

std::optional<std::string> readFile(const std::string& path);

// A JSON file read whole and parsed. Callers tell the cases apart because they answer
// them differently (one logs a refused name, another falls back when the file is missing).
struct JsonFile {
    enum class State { Ok, Refused, Missing, Malformed };
    State state = State::Missing;
    Value value;        // nil unless Ok
    std::string error;  // Malformed: where the parser stopped and why, never the text it read
    bool ok() const { return state == State::Ok; }
};
JsonFile readJson(const std::string& path);
// name is joined under folder as safeJoin does; Refused when it would leave the folder.
JsonFile readJson(std::string_view folder, std::string_view name);
// Replaces path atomically. False (and *error set when given) if any step fails; the
// old file is then untouched and no temporary file is left behind.
bool writeFileAtomic(const std::string& path, std::string_view data, std::string* error = nullptr);

bool exists(const std::string& path);
bool isFile(const std::string& path);
bool isDirectory(const std::string& path);
// A file or an empty folder; false when it did not exist or could not be removed.
bool remove(const std::string& path);
// A whole tree; true when nothing is left.
bool removeAll(const std::string& path);
// The names in a folder, sorted; empty when it is missing.
std::vector<std::string> list(const std::string& dir);
// Makes dir and its parents; true when it exists afterwards.
bool makeFolders(const std::string& dir);
std::optional<uint64_t> fileSize(const std::string& path);
// Removes what writers killed midway leave under dir (writeFileAtomic's "<name>.tmp.<pid>.<n>",
// a download's "<name>.part-<hex>"); their count. What this process may be writing is
// kept: its own "<pid>" temporaries, and any file last written at or after writtenBefore
// (a sweep on a thread of its own passes a time a little before it began).
int removeLeftoverTemporaries(const std::string& dir,
                              std::filesystem::file_time_type writtenBefore = std::filesystem::file_time_type::max());
// Phones back up the documents folder to the cloud; there is no such backup here.
void excludeFromBackup(const std::string& path);

}  // namespace eng::fs
