// The engine gallery as a program of its own: kexgallery [--headless] [--run-for MS] [--screenshot FILE.png].
#include <cstdio>
#include <string>

#include "engine/gfx/app_host.h"
#include "engine/io/files.h"
#include "tools/gallery/gallery.h"

int main(int argc, char** argv) {
    std::string err;
    auto opt = eng::parseAppArgs(argc, argv, &err);
    if (!opt) {
        std::fprintf(stderr, "%s\nusage: kexgallery [--headless] [--run-for MS] [--screenshot FILE.png]\n", err.c_str());
        return 2;
    }
    // The gallery's pictures go where the app's documents always were.
    eng::fs::setAppFolderName("kexquiz");
    opt->title = "kex gallery";
    eng::AppHost host(*opt);
    if (!host.ok()) return 1;
    kex::gallery::open(host.stage());
    return host.run();
}
