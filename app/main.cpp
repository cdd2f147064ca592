// The app's entry: the app host (window or headless, real clock) and the app on it.
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "engine/gfx/app_host.h"
#include "engine/io/files.h"

int main(int argc, char** argv) {
    // --settings FILE is the app's own; the host takes the rest.
    std::vector<std::string> appArgs;
    std::vector<char*> hostArgv{argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--settings") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "--settings needs a file\n");
                return 2;
            }
            appArgs.push_back(a);
            appArgs.push_back(argv[++i]);
        } else {
            hostArgv.push_back(argv[i]);
        }
    }
    std::string err;
    auto opt = eng::parseAppArgs(static_cast<int>(hostArgv.size()), hostArgv.data(), &err);
    if (!opt) {
        std::fprintf(stderr,
                     "%s\nusage: kexapp [--headless] [--run-for MS] [--screenshot FILE.png] [--data-dir DIR] "
                     "[--redraw-always] [--settings FILE]\n",
                     err.c_str());
        return 2;
    }
    opt->title = kex::kWindowTitle;
    eng::fs::setAppFolderName(kex::kAppFolderName);
    eng::AppHost host(*opt);
    if (!host.ok()) return 1;
    kex::AppSetup setup;
    setup.documentsDir = host.options().dataDir;
    setup.args = appArgs;
    kex::App app(host.runtime(), host.stage(), std::move(setup));
    app.start();
    int code = host.run();
    app.stop();
    return code;
}
