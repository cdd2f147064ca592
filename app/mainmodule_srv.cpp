#include "app/mainmodule.h"

#include "engine/core/log.h"

namespace kex {

namespace {

// Stands in until the content installer is linked in: the chain then waits at its
// first step, and says why.
class NoInstaller : public StartupInstaller {
public:
    void getPlatform(const eng::Value&) override { eng::log::error("start-up: no content installer"); }
    void init() override {}
    void unzipLocalFiles(const std::vector<std::string>&, const std::string&, const std::string&) override {}
    void installApp() override {}
    void setInstall(int mode) override { install_ = mode; }
    int install() const override { return install_; }
    void setAWS(const eng::Value&) override {}
    Bruvant* emitter() override { return nullptr; }

private:
    int install_ = 0;
};

}  // namespace

std::shared_ptr<StartupInstaller> srvInstaller() { return std::make_shared<NoInstaller>(); }

}  // namespace kex
