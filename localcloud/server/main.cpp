// kexcloud: starts the local cloud on loopback and runs until SIGINT or SIGTERM. A bucket
// store that dies is restarted and reported on standard error; when it cannot be, kexcloud
// stops with status 1.
//
//   kexcloud --data DIR [--ports fixed|free] [--edition BUILD/edition] [--settings-out FILE]
//            [--seed DIR] [--content DIR] [--no-s3]

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "localcloud/server/localcloud.h"

namespace {

int usage() {
    std::cerr << "usage: kexcloud --data DIR [--ports fixed|free] [--edition DIR] [--settings-out FILE]\n"
                 "                [--seed DIR] [--content DIR] [--no-s3]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    cloud::LocalCloudOptions opts;
    opts.fixedPorts = true;
    std::string settingsOut;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--data" && (v = next())) {
            opts.dataDir = v;
        } else if (a == "--ports" && (v = next())) {
            if (std::strcmp(v, "fixed") == 0) opts.fixedPorts = true;
            else if (std::strcmp(v, "free") == 0) opts.fixedPorts = false;
            else return usage();
        } else if (a == "--edition" && (v = next())) {
            opts.editionDir = v;
        } else if (a == "--settings-out" && (v = next())) {
            settingsOut = v;
        } else if (a == "--seed" && (v = next())) {
            opts.seedDir = v;
        } else if (a == "--content" && (v = next())) {
            opts.contentDir = v;
        } else if (a == "--no-s3") {
            opts.withBucketStore = false;
        } else {
            return usage();
        }
    }
    if (opts.dataDir.empty()) return usage();

    // Signals are taken synchronously below, so the servers' threads never see them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    cloud::LocalCloud lc(opts);
    if (!lc.start()) {
        std::cerr << "kexcloud: " << lc.lastError() << "\n";
        return 1;
    }
    if (!settingsOut.empty() && !lc.writeSettings(settingsOut)) {
        std::cerr << "kexcloud: cannot write " << settingsOut << "\n";
        return 1;
    }
    std::cout << "backend https://127.0.0.1:" << lc.backendPort() << "\n"
              << "images  https://127.0.0.1:" << lc.imagePort() << "/images/\n"
              << "hub     127.0.0.1:" << lc.hubPort() << "\n"
              << "push    127.0.0.1:" << lc.pushPort() << "\n";
    if (lc.s3Port() > 0) std::cout << "s3      http://127.0.0.1:" << lc.s3Port() << "\n";
    if (!settingsOut.empty()) std::cout << "settings " << settingsOut << "\n";
    std::cout << "ready" << std::endl;

    // Between signals, the bucket store child is watched: it may die on its own.
    const timespec tick{0, 250 * 1000 * 1000};
    for (;;) {
        int sig = sigtimedwait(&set, nullptr, &tick);
        if (sig == SIGINT || sig == SIGTERM) break;
        std::string note;
        bool whole = lc.supervise(&note);
        if (!note.empty()) std::cerr << "kexcloud: " << note << std::endl;
        if (!whole) {
            std::cerr << "kexcloud: stopping: the bucket store is down" << std::endl;
            lc.stop();
            return 1;
        }
    }
    std::cout << "kexcloud: stopping" << std::endl;
    lc.stop();
    return 0;
}
