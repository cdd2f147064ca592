#include <memory>

#include "app/globals.h"
#include "app/mainmodule.h"
#include "app/server.h"
#include "core/static.h"
#include "engine/core/log.h"
#include "engine/core/runtime.h"
#include "engine/io/files.h"
#include "engine/io/zip.h"

namespace kex {

namespace {

// The start-up's side of the content installer until the installer module is linked in:
// the platform fetch and its cache, and the packages shipped with the app. It installs
// nothing from the bucket; installApp ends the install at once, so start-up goes on.
class InterimInstaller : public StartupInstaller {
public:
    InterimInstaller() : emitter_(Bruvant::new_()), api_(PLATFORM["api"].asString("xApp_get_platformV2")) {}
    ~InterimInstaller() override { Bruvant::release(emitter_); }

    void getPlatform(const eng::Value& params) override {
        eng::Value request = params.isTable() ? params : eng::Value::table();
        request.set("app", PLATFORM["appName"]);
        SERVER.runOcean(api_, request, install_, [this](const eng::Value& reply) {
            if (!reply["error"].isNil() || !reply["result"].isTable()) return;
            PLATFORM = reply["result"];
            if (PLATFORM["ZOVRA"].isString() && !PLATFORM["ZOVRA"].asString().empty())
                ZOVRA = PLATFORM["ZOVRA"].asString();
            dataTree().set("PLX" + APP_PLATFORM["versionCode"].asString(), true);
            dataTreeChanged();
            static_::saveP("platform", PLATFORM);
            if (install_ > 0) EVENT->emit("setup");
        });
    }
    void init() override { install_ = 0; }
    void unzipLocalFiles(const std::vector<std::string>& names, const std::string& event,
                         const std::string& title) override {
        names_ = names;
        event_ = event;
        title_ = title;
        next_ = 0;
        unzipNext();
    }
    void installApp() override {
        eng::log::error("start-up: the content installer is not linked in; nothing is installed from the bucket");
        emitter_->emit("installAppOver");
        EVENT->emit("goSplashOrMenu");
    }
    void setInstall(int mode) override { install_ = mode; }
    int install() const override { return install_; }
    void setAWS(const eng::Value&) override {}
    Bruvant* emitter() override { return emitter_.get(); }

private:
    void unzipNext() {
        if (next_ >= names_.size()) {
            job_.reset();
            eng::Runtime::current().post([this] { emitter_->emit(event_); });
            return;
        }
        setSetupTitle(title_);
        setSetupTxt("[ " + std::to_string(next_ + 1) + "/" + std::to_string(names_.size()) + " ]");
        std::string zip = eng::fs::join(eng::fs::join(eng::fs::resourceDir(), "zips"), names_[next_]);
        ++next_;
        job_ = eng::zip::ZipJob::start(eng::Runtime::current(), zip, eng::fs::documentsDir(), {},
                                       [this](const eng::zip::Report& r) {
                                           if (!r.ok()) eng::log::error("unzip: " + r.error);
                                           eng::Runtime::current().post([this] { unzipNext(); });
                                       });
    }

    Bruvant::Ptr emitter_;
    std::string api_;
    int install_ = 0;
    std::vector<std::string> names_;
    std::string event_, title_;
    size_t next_ = 0;
    std::unique_ptr<eng::zip::ZipJob> job_;
};

}  // namespace

std::shared_ptr<StartupInstaller> srvInstaller() { return std::make_shared<InterimInstaller>(); }

}  // namespace kex
