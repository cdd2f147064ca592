/*
 * Works out which folders an app uses and does its file work on plain POSIX calls. A name from
 * outside passes isSafeRelativeName in safeJoin before it becomes a path; readJson then builds on
 * readFile and turns each outcome into a state. writeFileAtomic writes under a temporary name and
 * renames, and removeLeftoverTemporaries later recognises such names by their shape alone, so the
 * two must change together. The resource folder is one mutex-guarded string for the process, while
 * the documents folder and app name are runtime settings.
 */
#include "engine/io/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "engine/core/json.h"
#include "engine/core/runtime_setting.h"

namespace eng::fs {

namespace {
std::mutex gMutex;
std::string gResourceDir;
// Atomic, so two threads saving the same path at once still get different temporary names.
std::atomic<unsigned> gTempSeq{0};

// Each app in the process has its own documents folder (two phones of a duel in one test).
RuntimeSetting<struct DocumentsTag, std::string>& documentsSetting() {
    static RuntimeSetting<struct DocumentsTag, std::string> s;
    return s;
}
RuntimeSetting<struct FolderNameTag, std::string>& folderNameSetting() {
    static RuntimeSetting<struct FolderNameTag, std::string> s{kDefaultAppFolderName};
    return s;
}

std::string defaultDocumentsDir() {
    const std::string name = appFolderName();
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative value is skipped, since it would move with the working directory; HOME is tried
    // next.
    if (xdg && *xdg == '/') return std::string(xdg) + "/" + name;
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/share/" + name;
    return "/tmp/" + name;
}

// "/d/a.txt" gives "/d", "/a.txt" gives "/", and a bare "a.txt" gives ".", so the result can
// always be opened as a folder path.
std::string parentOf(const std::string& path) {
    auto pos = path.find_last_of('/');
    if (pos == std::string::npos) return ".";
    if (pos == 0) return "/";
    return path.substr(0, pos);
}

// write() may take only part of the data, so this goes on from where it stopped and retries after
// a signal. On false, errno still holds the cause for the caller's message.
bool writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

std::string resourceDir() {
    std::lock_guard<std::mutex> lock(gMutex);
    // Empty means not set, so setResourceDir("") brings the built-in default back on the next
    // call.
    if (gResourceDir.empty()) {
#ifdef KEX_ASSETS_DIR
        gResourceDir = KEX_ASSETS_DIR;
#else
        gResourceDir = "assets";
#endif
    }
    return gResourceDir;
}

void setResourceDir(std::string dir) {
    std::lock_guard<std::mutex> lock(gMutex);
    gResourceDir = std::move(dir);
}

std::string documentsDirName() {
    std::string dir = documentsSetting().get();
    if (dir.empty()) dir = defaultDocumentsDir();
    return dir;
}

std::string documentsDir() {
    std::string dir = documentsDirName();
    // Made again if something removed it (tests clear their data folders).
    if (!isDirectory(dir)) makeFolders(dir);
    return dir;
}

// Trailing slashes go ("/data//" becomes "/data") but a lone "/" stays. An empty string selects
// the default folder again, as documentsDirName() reads empty as not set.
void setDocumentsDir(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    documentsSetting().set(std::move(dir));
}

void setAppFolderName(std::string name) {
    // A bare folder name: it is joined under the data home.
    if (!isSafeRelativeName(name) || name.find('/') != std::string::npos) name = kDefaultAppFolderName;
    folderNameSetting().set(std::move(name));
}

std::string appFolderName() { return folderNameSetting().get(); }

std::string temporaryDir() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t) {
        std::string s(t);
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    }
    return "/tmp";
}

std::string folderPath(Folder f) {
    switch (f) {
    case Folder::Resource: return resourceDir();
    // Unlike the other two, this case can touch the disk: it makes the folder when it is absent.
    case Folder::Documents: return documentsDir();
    case Folder::Temporary: return temporaryDir();
    }
    return {};
}

bool isSafeRelativeName(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '/') return false;
    if (name.find('\\') != std::string_view::npos) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    // On some systems "C:x" names a drive, so a letter followed by a colon is refused even without
    // a slash.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    size_t start = 0;
    // Whole parts are compared, so "a/.." is refused while "..a" passes. The <= lets the loop also
    // look at the empty part after a closing slash, where substr at size() is still valid.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> safeJoin(std::string_view folder, std::string_view name) {
    if (!isSafeRelativeName(name)) return std::nullopt;
    return join(folder, name);
}

// Slashes at the seam collapse: "/d/" and "/a" give "/d/a". With an empty a, b comes back as it
// is, leading slash included.
std::string join(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out(a);
    if (out.back() != '/') out.push_back('/');
    while (!b.empty() && b.front() == '/') b.remove_prefix(1);
    out.append(b);
    return out;
}

JsonFile readJson(const std::string& path) {
    JsonFile f;
    auto text = readFile(path);
    // The state is still Missing here, which therefore also covers a file that exists but could
    // not be read.
    if (!text) return f;
    auto parsed = json::parse(*text);
    if (!parsed.ok()) {
        f.state = JsonFile::State::Malformed;
        f.error = std::move(parsed.error);
        return f;
    }
    f.state = JsonFile::State::Ok;
    f.value = std::move(parsed.value);
    return f;
}

JsonFile readJson(std::string_view folder, std::string_view name) {
    auto path = safeJoin(folder, name);
    if (!path) {
        JsonFile f;
        f.state = JsonFile::State::Refused;
        return f;
    }
    return readJson(*path);
}

std::optional<std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    // Asking the open descriptor rather than the path means the file checked is the one read, even
    // if the path is replaced meanwhile. Folders and devices are refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    // The size is only a hint for the allocation; the loop reads to end of file, so a file that
    // grows meanwhile is still taken in.
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {
// False for an empty string, so a name with nothing between its dots, such as "a.tmp..4", does not
// pass as a leftover.
bool allOf(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

bool isLeftoverName(std::string_view name) {
    // The marker is 6 characters long and exactly 16 lowercase hex digits must follow it to the
    // end of the name.
    if (auto at = name.rfind(".part-"); at != std::string_view::npos && at > 0)
        return name.size() - at - 6 == 16 && allOf(name.substr(at + 6), isHex);
    // "<name>.tmp.<pid>.<n>"
    auto last = name.rfind('.');
    if (last == std::string_view::npos || last == 0 || !allOf(name.substr(last + 1), isDigit)) return false;
    // Parsed from the right, since the name itself may hold dots. In "a.json.tmp.123.4" last is 14
    // and pid is 10, so the four characters from 6 are ".tmp". Requiring pid > 4 leaves out a bare
    // ".tmp.123.4", which has no name in front.
    auto pid = name.rfind('.', last - 1);
    if (pid == std::string_view::npos || pid < 4 || !allOf(name.substr(pid + 1, last - pid - 1), isDigit)) return false;
    return name.substr(pid - 4, 4) == ".tmp" && pid > 4;
}
}  // namespace

int removeLeftoverTemporaries(const std::string& dir, std::filesystem::file_time_type writtenBefore) {
    // The closing dot matters: without it process 12 would also take the files of process 123 for
    // its own.
    const std::string mine = ".tmp." + std::to_string(::getpid()) + ".";
    int n = 0;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(dir, std::filesystem::directory_options::skip_permission_denied,
                                                     ec);
    // A failed check or removal does not end the sweep, because increment(ec) sets ec afresh
    // before the loop tests it; a failed step of the iterator does.
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Entries directly in dir have depth 0, so files down to depth 9 are looked at and folders
        // at that depth are not entered.
        if (it.depth() > 8) it.disable_recursion_pending();
        // is_regular_file() follows links, so links need their own test to be left alone.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string name = it->path().filename().string();
        if (!isLeftoverName(name) || name.find(mine) != std::string::npos) continue;
        std::error_code tec;
        const auto written = std::filesystem::last_write_time(it->path(), tec);
        // A file whose time cannot be read is kept, as it may still be in use.
        if (tec || written >= writtenBefore) continue;
        if (std::filesystem::remove(it->path(), ec)) ++n;
    }
    return n;
}

bool writeFileAtomic(const std::string& path, std::string_view data, std::string* error) {
    // Reads errno when called, so the failure paths below save it first: close() and unlink() may
    // overwrite it.
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + std::strerror(errno);
        return false;
    };
    std::string dir = parentOf(path);
    // The temporary file sits in the target's own folder: rename() is atomic only
    // within one file system.
    std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(gTempSeq++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("cannot create " + tmp);
    if (!writeAll(fd, data)) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        errno = e;
        return fail("cannot write " + tmp);
    }
    // Must come before the rename; otherwise a crash could leave the new name on a file whose data
    // never reached the disk.
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        errno = e;
        return fail("cannot flush " + tmp);
    }
    // close() can still report a late write error, and the old file is only replaced once it has
    // succeeded.
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        errno = e;
        return fail("cannot close " + tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        errno = e;
        return fail("cannot rename to " + path);
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the new file is already in place, so failing to sync the folder does not turn
    // the result into a failure.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool exists(const std::string& path) {
    struct stat st;
    // stat() follows links, so a link whose target is gone counts as absent.
    return ::stat(path.c_str(), &st) == 0;
}

bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool remove(const std::string& path) {
    struct stat st;
    // lstat() looks at a link itself, so a link to a folder is unlinked and its target stays.
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return ::rmdir(path.c_str()) == 0;
    return ::unlink(path.c_str()) == 0;
}

bool removeAll(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        // Results of the children are not collected: anything left inside makes the rmdir() below
        // fail. Links to folders are unlinked, not entered.
        for (const auto& n : list(path)) removeAll(join(path, n));
        return ::rmdir(path.c_str()) == 0;
    }
    return ::unlink(path.c_str()) == 0;
}

std::vector<std::string> list(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (struct dirent* e = ::readdir(d)) {
        // removeAll() recurses into these names, so letting ".." through would lead it out of the
        // tree.
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        out.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

bool makeFolders(const std::string& dir) {
    if (dir.empty()) return false;
    if (isDirectory(dir)) return true;
    std::string partial;
    size_t pos = 0;
    // For "/a/b" the prefixes are "" (skipped), "/a" and "/a/b".
    while (pos <= dir.size()) {
        size_t next = dir.find('/', pos);
        if (next == std::string::npos) next = dir.size();
        partial = dir.substr(0, next);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
        pos = next + 1;
    }
    // EEXIST also comes back when a plain file holds the name, so only this check tells whether a
    // folder is there.
    return isDirectory(dir);
}

std::optional<uint64_t> fileSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

void excludeFromBackup(const std::string&) {}

}  // namespace eng::fs
