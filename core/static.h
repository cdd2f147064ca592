#pragma once
// The encrypted local store (module `static`, here kex::static_) and the
// digest and cipher helpers of FX that the store and the player records use.
//
// Two stores share one file format:
//   per-player  save/load     files of the signed-in player (player id 0 when none)
//                             and of this version of the app, under the pass phrase ZOVRA
//   per-device  saveP/loadP   files of the device, whoever is signed in, under the
//                             per-installation secret (engine/io/device.h)
// File names, all "<md5 hex>.static" in the documents folder:
//   "player"          md5(playerId + "player")                 survives an app update
//   any other name    md5(playerId + name + APP_PLATFORM.versionCode)
//   per-device        md5(deviceId + name)
// File content: the record as JSON, enciphered with AES-256-CBC (OpenSSL enc format:
// salted PBKDF2-HMAC-SHA256, a fresh salt and so a fresh IV per write), Base64, then
// the Base64 text as a JSON string. `openssl enc -d -aes-256-cbc -pbkdf2 -md sha256
// -a -A` with the same pass phrase reads the Base64 text back.
//
// The per-device pass phrase is not the device id: the device id goes out in clear in
// hub messages and object names, while the per-device store keeps the platform record
// with the bucket secret. The device id still names the files.
//
// A file that is missing, cannot be read, decoded or deciphered (one written under an
// earlier ZOVRA, or torn) loads as nil; a load never writes, so such a file stays on
// disk as it was. Saves replace the file atomically; a save that cannot write leaves
// the old file and reports false (the app's callers ignore it).

#include <functional>
#include <string>

#include "engine/core/value.h"

namespace kex {

namespace static_ {

constexpr const char* kSuffix = ".static";

std::string playerFileName(const std::string& name);
std::string deviceFileName(const std::string& name);
std::string playerFilePath(const std::string& name);
std::string deviceFilePath(const std::string& name);

bool save(const std::string& name, const eng::Value& record);
eng::Value load(const std::string& name);
// Deletes the per-player file of the name; false when there was none or it stayed.
bool remove(const std::string& name);
bool saveP(const std::string& name, const eng::Value& record);
eng::Value loadP(const std::string& name);

// The per-installation secret; "" when it cannot be kept, and saveP/loadP then refuse.
std::string devicePassPhrase();

// The file content for a record under a pass phrase, and back (nil when it does not open).
std::string encode(const eng::Value& record, const std::string& passPhrase);
eng::Value decode(const std::string& content, const std::string& passPhrase);

// The same on the store's worker: the record is taken as it is now (later changes to it
// are not saved), enciphered and written off the event thread, and done(written) runs on
// a later frame. Until then a load of that name, either form, returns this record. Jobs
// of one app run in the order asked, and the app's going waits for those left.
void saveAsync(const std::string& name, const eng::Value& record, std::function<void(bool)> done = {});
void savePAsync(const std::string& name, const eng::Value& record, std::function<void(bool)> done = {});
// Reads and deciphers on the worker; done(record or nil) runs on a later frame.
void loadAsync(const std::string& name, std::function<void(eng::Value)> done);
void loadPAsync(const std::string& name, std::function<void(eng::Value)> done);
// Before any app runs (the program's entry, while its window is being made): derives on
// workers the keys of the per-device store files in dir under the per-installation
// secret found there, so the start-up's first synchronous read finds its key made. Reads
// only; nothing when the folder holds no secret yet.
void prewarmKeys(const std::string& dir);

// Waits until the worker has written every save asked for so far (their done callbacks
// still come on a later frame): for whoever must see the files themselves, such as a
// test removing the documents folder.
void flush();

// Fills services().saveDeviceRecord so FX::savePlatform reaches the per-device store (on
// the store's worker), and starts deriving, on workers, the keys of the store files
// already in the documents folder and of the stored user in the data tree, and fresh
// salts for the saves to come, so that the start-up's loads and saves on the event
// thread find their keys made.
void install();

}  // namespace static_

namespace FX {

// MD5 lower-case hex of the text form of a text or number.
std::string p(const eng::Value& text);
// Base64 of the cipher under ZOVRA; nil gives an empty table.
eng::Value en(const eng::Value& text);
// The text deciphered under ZOVRA; nil for an absent argument or one that does not open.
eng::Value un(const eng::Value& base64);

}  // namespace FX

}  // namespace kex
