#include <memory>

#include "app/code/srv.h"
#include "app/mainmodule.h"

namespace kex {

namespace {

// The content installer SRV as the start-up sees it.
class SrvInstaller : public StartupInstaller {
public:
    void load() override {
        // A fresh module per app start (tests start several in one process).
        SRV().reset();
        SRV().load();
    }
    void getPlatform(const eng::Value& params) override { SRV().getPlatform(params); }
    void init() override { SRV().init(); }
    void unzipLocalFiles(const std::vector<std::string>& names, const std::string& event,
                         const std::string& title) override {
        SRV().unzipLocalFiles(names, event, title);
    }
    void installApp() override { SRV().installApp(); }
    void setInstall(int mode) override { SRV().install = mode; }
    int install() const override { return SRV().install; }
    void setAWS(const eng::Value& map) override { AWS() = map; }
    Bruvant* emitter() override { return &SRV(); }
};

}  // namespace

std::shared_ptr<StartupInstaller> srvInstaller() { return std::make_shared<SrvInstaller>(); }

}  // namespace kex
