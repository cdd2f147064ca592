// The app's entry: the app host (window or headless, real clock) and the app on it.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/settings.h"
#include "engine/gfx/app_host.h"
#include "engine/io/files.h"
#include "engine/net/http.h"

namespace {

constexpr const char* kUsage =
    "usage: kexapp [--headless] [--run-for MS] [--screenshot FILE.png] [--data-dir DIR] [--settings FILE]\n"
    "              [--window-slot N/M] [--redraw-always] [--report-scene NAME] [--help]\n"
    "  --headless          no window: the same frames drawn off-screen\n"
    "  --run-for MS        quit after MS milliseconds\n"
    "  --screenshot FILE   write the last frame to FILE (a .png) when quitting\n"
    "  --data-dir DIR      the documents folder (default: under the XDG data home)\n"
    "  --settings FILE     the settings that join the app to its services (a JSON object)\n"
    "  --window-slot N/M   the window takes the N-th of M places side by side on the screen\n"
    "  --redraw-always     draw every frame, changed or not\n"
    "  --report-scene NAME print the time of NAME's first frame and quit\n"
    "  --help              this text\n";

bool endsWithPng(const std::string& name) {
    if (name.size() < 5) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".png";
}

// Why the documents folder cannot hold the app's files, "" when it can: it is made when
// missing, and a file is written into it and removed again.
std::string documentsProblem(const std::string& dir) {
    namespace sfs = std::filesystem;
    std::error_code ec;
    if (sfs::exists(dir, ec) && !sfs::is_directory(dir, ec)) return "the documents folder " + dir + " is not a folder";
    if (!sfs::is_directory(dir, ec)) {
        sfs::create_directories(dir, ec);
        if (ec || !sfs::is_directory(dir)) {
            return "the documents folder " + dir + " cannot be made: " + (ec ? ec.message() : "unknown error");
        }
    }
    std::string probe = dir + "/.kexapp-write-check-XXXXXX";
    int fd = mkstemp(probe.data());
    if (fd < 0) return "the documents folder " + dir + " cannot be written: " + std::strerror(errno);
    close(fd);
    unlink(probe.c_str());
    return {};
}

int refuse(const std::string& why) {
    std::fprintf(stderr, "kexapp: %s\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // --settings FILE is the app's own; the host takes the rest.
    std::vector<std::string> appArgs;
    std::vector<char*> hostArgv{argv[0]};
    std::string settingsFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--settings") {
            if (i + 1 >= argc) return refuse("--settings needs a file (--help for usage)");
            settingsFile = argv[++i];
            appArgs.push_back(a);
            appArgs.push_back(settingsFile);
        } else {
            hostArgv.push_back(argv[i]);
        }
    }
    std::string err;
    auto opt = eng::parseAppArgs(static_cast<int>(hostArgv.size()), hostArgv.data(), &err);
    if (!opt) return refuse(err + " (--help for usage)");
    if (!opt->screenshot.empty() && !endsWithPng(opt->screenshot))
        return refuse("--screenshot writes a PNG picture: name a file ending in .png, not " + opt->screenshot);
    // Everything the app cannot run without is checked before a window opens.
    if (!settingsFile.empty()) {
        std::string problem = kex::settings::problemWith(settingsFile);
        if (!problem.empty()) return refuse(problem);
    }
    eng::fs::setAppFolderName(kex::kAppFolderName);
    if (opt->dataDir.empty()) opt->dataDir = eng::fs::documentsDir();
    if (std::string problem = documentsProblem(opt->dataDir); !problem.empty()) return refuse(problem);

    opt->title = kex::kWindowTitle;
    // The window opens first, on a thread of its own: it is the longest part of a start.
    eng::AppHost host(*opt);
    if (!host.ok()) return 1;
    kex::App::prepare(host.options().dataDir);
    // A library's opening holds the loader's lock: opened first, this one held up the key
    // derivations' start and SDL's, and so the window's opening.
    eng::HttpClient::preloadLibrary();
    kex::AppSetup setup;
    setup.documentsDir = host.options().dataDir;
    setup.args = appArgs;
    kex::App app(host.runtime(), host.stage(), std::move(setup));
    app.start();
    int code = host.run();
    app.stop();
    return code;
}
