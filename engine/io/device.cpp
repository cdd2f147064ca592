#include "engine/io/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <atomic>
#include <mutex>

#include "engine/core/log.h"
#include "engine/core/runtime_setting.h"
#include "engine/io/crypto.h"
#include "engine/io/files.h"

namespace eng::device {

namespace {

// The facts as last read, for one app (a runtime) or for code outside any runtime.
struct Cache {
    std::mutex m;
    bool have = false;
    std::string docsDir;       // the documents folder they were read from
    uint64_t generation = 0;   // of the settings they were read under
    Info info;
};
// Bumped by every change of overrides or prefix, and by reset(): every cache reads again.
std::atomic<uint64_t> gGeneration{1};

Cache& cache() {
    static Cache outside;
    return Runtime::hasCurrent() ? Runtime::current().local<Cache>() : outside;
}
RuntimeSetting<struct OverridesTag, Value>& overrides() {
    static RuntimeSetting<struct OverridesTag, Value> s;
    return s;
}
RuntimeSetting<struct PrefixTag, std::string>& prefix() {
    static RuntimeSetting<struct PrefixTag, std::string> s{kDefaultEnvironmentPrefix};
    return s;
}

std::string envOr(const char* name, const std::string& def) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : def;
}

// What a test may override, by the field names the app's DEVICE record uses.
struct Field {
    const char* name;
    std::string Info::*member;
};
const Field kFields[] = {
    {"deviceId", &Info::deviceId},
    {"namesystem", &Info::namesystem},
    {"model", &Info::model},
    {"platformName", &Info::platformName},
    {"platformVersion", &Info::platformVersion},
    {"environment", &Info::environment},
    {"localIdentifier", &Info::localIdentifier},
    {"localeLanguage", &Info::localeLanguage},
    {"country", &Info::country},
    {"uiLanguage", &Info::uiLanguage},
};

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string newUuid() {
    std::string b = crypto::randomBytes(16);
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    std::string h = crypto::hex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

std::string loadOrMakeDeviceId() {
    std::string path = fs::join(fs::documentsDir(), kDeviceIdFile);
    if (auto text = fs::readFile(path)) {
        std::string id = trim(*text);
        if (!id.empty()) return id;
    }
    std::string id = newUuid();
    std::string err;
    if (!fs::writeFileAtomic(path, id + "\n", &err)) log::error("device: cannot keep the device id: " + err);
    return id;
}

// "pt_BR.UTF-8@euro" -> "pt_BR"; the C locale counts as en_US.
std::string localeFromEnv() {
    std::string loc;
    for (const char* n : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        loc = envOr(n, "");
        if (!loc.empty()) break;
    }
    auto cut = loc.find_first_of(".@");
    if (cut != std::string::npos) loc.resize(cut);
    if (loc.empty() || loc == "C" || loc == "POSIX") loc = "en_US";
    return loc;
}

Info compute() {
    Info i;
    struct utsname u;
    if (::uname(&u) == 0) {
        i.platformName = u.sysname;
        i.platformVersion = u.release;
        i.model = u.machine;
        i.namesystem = u.nodename;
    }
    i.environment = "device";
    i.localIdentifier = localeFromEnv();
    auto us = i.localIdentifier.find('_');
    i.localeLanguage = i.localIdentifier.substr(0, us);
    i.country = us == std::string::npos ? "" : i.localIdentifier.substr(us + 1);
    std::string ui = envOr("LANGUAGE", "");
    ui = ui.substr(0, ui.find(':'));
    ui = ui.substr(0, ui.find_first_of("_.@"));
    i.uiLanguage = ui.empty() ? i.localeLanguage : ui;

    const std::string envPrefix = prefix().get();
    const Value given = overrides().get();
    for (const auto& f : kFields) {
        std::string env = envOr((envPrefix + upper(f.name)).c_str(), "");
        if (!env.empty()) i.*f.member = env;
        Value v = given.get(f.name);
        if (!v.isNil()) i.*f.member = v.asString();
    }
    if (i.deviceId.empty()) i.deviceId = loadOrMakeDeviceId();
    return i;
}

}  // namespace

const Info& info() {
    std::string docs = fs::documentsDir();
    uint64_t generation = gGeneration.load();
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.m);
    // Another documents folder is another installation (tests switch with --data-dir).
    if (!c.have || docs != c.docsDir || generation != c.generation) {
        c.info = compute();
        c.docsDir = docs;
        c.generation = generation;
        c.have = true;
    }
    return c.info;
}

void setOverrides(const Value& table) {
    overrides().set(table.isTable() ? table.deepCopy() : Value());
    ++gGeneration;
}

void setEnvironmentPrefix(std::string p) {
    prefix().set(std::move(p));
    ++gGeneration;
}

std::string environmentPrefix() { return prefix().get(); }

void reset() { ++gGeneration; }

bool isSimulator() { return info().environment == "simulator"; }

void applyDiagnostics() { log::setEnabled(isSimulator()); }

std::optional<std::string> installationSecret() {
    std::string dir = fs::documentsDir();
    std::string path = fs::join(dir, kSecretFile);
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            // Someone loosened the mode: close it again before use.
            if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0600) != 0) return std::nullopt;
            auto text = fs::readFile(path);
            if (text && !trim(*text).empty()) return trim(*text);
            ::unlink(path.c_str());  // empty: never used for anything, make a new one
        }
        // Written whole under a private name with mode 0600, then linked into place, so
        // no reader ever sees a partial secret and two racing starts agree on one.
        std::string tmp = path + ".new." + std::to_string(::getpid());
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return std::nullopt;
        std::string secret = crypto::hex(crypto::randomBytes(32)) + "\n";
        bool ok = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (ok) {
            if (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
        }
        ::unlink(tmp.c_str());
        if (!ok) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace eng::device
