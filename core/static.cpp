#include "core/static.h"

#include "app/globals.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/io/crypto.h"
#include "engine/io/device.h"
#include "engine/io/files.h"

namespace kex {

namespace {

std::string docsDir() {
    std::string d = kex::documentsDir();
    return d.empty() ? eng::fs::documentsDir() : d;
}

std::string deviceId() {
    const std::string& id = kex::deviceInfo().deviceId;
    return id.empty() ? eng::device::info().deviceId : id;
}

std::string playerIdText() {
    eng::Value id = PLAYER().isTable() ? PLAYER()["playerId"] : eng::Value();
    return id.isNil() ? std::string("0") : id.asString("0");
}

// ZOVRA starts as the device id and becomes the platform record's; when a record
// carries none it is kept at what it was, so an empty one only happens before the
// globals are made, and then the start value stands in.
std::string playerPassPhrase() { return ZOVRA().empty() ? deviceId() : ZOVRA(); }

bool writeStore(const std::string& path, const eng::Value& record, const std::string& pass) {
    std::string err;
    if (!eng::fs::writeFileAtomic(path, static_::encode(record, pass), &err)) {
        eng::log::error("store: could not write " + path + ": " + err);
        return false;
    }
    return true;
}

eng::Value readStore(const std::string& path, const std::string& pass) {
    auto text = eng::fs::readFile(path);
    if (!text) return eng::Value();
    eng::Value v = static_::decode(*text, pass);
    // The file stays as it is: it may be a results queue written under another pass
    // phrase, and only a save may replace it.
    if (v.isNil()) eng::log::print("store: " + path + " does not open, taken as absent");
    return v;
}

}  // namespace

namespace static_ {

std::string playerFileName(const std::string& name) {
    std::string text = playerIdText() + name;
    if (name != "player") text += APP_PLATFORM()["versionCode"].asString();
    return eng::crypto::md5Hex(text) + kSuffix;
}

std::string deviceFileName(const std::string& name) { return eng::crypto::md5Hex(deviceId() + name) + kSuffix; }

std::string playerFilePath(const std::string& name) { return eng::fs::join(docsDir(), playerFileName(name)); }
std::string deviceFilePath(const std::string& name) { return eng::fs::join(docsDir(), deviceFileName(name)); }

std::string devicePassPhrase() {
    auto secret = eng::device::installationSecret();
    return secret ? *secret : std::string();
}

std::string encode(const eng::Value& record, const std::string& passPhrase) {
    eng::crypto::Result c = eng::crypto::encrypt(eng::json::stringify(record), passPhrase);
    return eng::json::stringify(eng::Value(eng::crypto::base64Encode(c.data)));
}

eng::Value decode(const std::string& content, const std::string& passPhrase) {
    eng::json::ParseResult outer = eng::json::parse(content);
    if (!outer.ok() || !outer.value.isString()) return eng::Value();
    auto bytes = eng::crypto::base64Decode(outer.value.asString());
    if (!bytes) return eng::Value();
    eng::crypto::Result plain = eng::crypto::decrypt(*bytes, passPhrase);
    if (!plain.ok()) return eng::Value();
    eng::json::ParseResult inner = eng::json::parse(plain.data);
    if (!inner.ok()) return eng::Value();
    return inner.value;
}

bool save(const std::string& name, const eng::Value& record) {
    if (const auto& given = services().saveRecord) {
        given(name, record);
        return true;
    }
    return writeStore(playerFilePath(name), record, playerPassPhrase());
}

eng::Value load(const std::string& name) {
    if (const auto& given = services().loadRecord) return given(name);
    return readStore(playerFilePath(name), playerPassPhrase());
}

bool remove(const std::string& name) {
    if (const auto& given = services().removeRecord) {
        given(name);
        return true;
    }
    const std::string path = playerFilePath(name);
    return eng::fs::isFile(path) && eng::fs::remove(path);
}

bool saveP(const std::string& name, const eng::Value& record) {
    std::string pass = devicePassPhrase();
    if (pass.empty()) {
        eng::log::error("store: no installation secret, the device record " + name + " is not written");
        return false;
    }
    return writeStore(deviceFilePath(name), record, pass);
}

eng::Value loadP(const std::string& name) {
    std::string pass = devicePassPhrase();
    if (pass.empty()) return eng::Value();
    return readStore(deviceFilePath(name), pass);
}

void install() {
    if (!services().saveDeviceRecord)
        services().saveDeviceRecord = [](const std::string& name, const eng::Value& record) { saveP(name, record); };
}

}  // namespace static_

namespace FX {

std::string p(const eng::Value& text) { return eng::crypto::md5Hex(text.asString()); }

eng::Value en(const eng::Value& text) {
    if (text.isNil()) return eng::Value::table();
    eng::crypto::Result c = eng::crypto::encrypt(text.asString(), playerPassPhrase());
    return eng::Value(eng::crypto::base64Encode(c.data));
}

eng::Value un(const eng::Value& base64) {
    if (base64.isNil() || !base64.isString()) return eng::Value();
    auto bytes = eng::crypto::base64Decode(base64.asString());
    if (!bytes) return eng::Value();
    eng::crypto::Result plain = eng::crypto::decrypt(*bytes, playerPassPhrase());
    if (!plain.ok()) return eng::Value();
    return eng::Value(plain.data);
}

}  // namespace FX

}  // namespace kex
