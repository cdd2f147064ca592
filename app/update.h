#pragma once
// Zip helpers: the zip extraction interface ZIP that the content installer unzips
// with, and the module app.update (global `update`, an emitter) with its routines to
// unzip one package and to list one.
//
// ZIP.unzip extracts on a worker (eng::zip::ZipJob), so a large package never holds a
// frame; the outcome arrives on the event thread. An archive that holds an entry that
// would leave the target folder, a link or another special entry is refused as a whole
// and nothing is written; the outcome then says "refused".
//
// API summary (namespace kex):
//   ZIP.unzip(zipPath, folder, done)    done(ZipOutcome) on the event thread, never inside
//                                       the call; outcome.ok, .error, .files (relative)
//   ZIP.pending()                       extractions under way
//   ZIP.cancelAll()                     drops every job (tests, shutdown); no callback after
//   update.init()                       remembers the time, empties update.times
//   update.checkUpdates()               nothing
//   update.unzipR(name) / unzipT(name) / unzip(name)
//                                       one zip of the resource / temporary / temporary folder
//                                       into the documents folder; on success "AWS_APPS" on
//                                       the bus (the files are excluded from backup on iPhone OS)
//   update.zipList(name)                lists a zip of the resource folder and writes
//                                       "<name less .zip>.json" to the documents folder:
//                                       [{<path less its 4-char ending, "/" -> "_">: path}, ...]
//                                       for the entries above 0 bytes; false when unreadable
//   update.saveJson(name, table)        the table as JSON in the documents folder

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/value.h"
#include "libs/Bruvant.h"

namespace kex {

struct ZipOutcome {
    bool ok = false;
    bool refused = false;              // an unsafe entry made the archive unsafe
    std::string error;
    std::vector<std::string> files;    // extracted, relative to the folder
};

class ZipService {
public:
    using Done = std::function<void(const ZipOutcome&)>;
    void unzip(const std::string& zipPath, const std::string& folder, Done done);
    size_t pending() const;
    void cancelAll();
    ~ZipService();

private:
    struct Jobs;
    std::shared_ptr<Jobs> jobs_;
};

ZipService& ZIP();

class Update : public Bruvant {
public:
    Update();
    double startTime = 0;
    eng::Value times = eng::Value::table();

    void init();
    void checkUpdates() {}
    void unzipR(const std::string& name, std::function<void(bool)> done = nullptr);
    void unzipT(const std::string& name, std::function<void(bool)> done = nullptr);
    void unzip(const std::string& name, std::function<void(bool)> done = nullptr);
    bool zipList(const std::string& name);
    bool saveJson(const std::string& name, const eng::Value& table);

private:
    void unzipFrom(const std::string& folder, const std::string& name, std::function<void(bool)> done);
};

Update& update();

}  // namespace kex
