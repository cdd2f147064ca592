// The encrypted store's decoding (core/static.*, engine/io/crypto.*) and the data tree's
// load (engine/io/datatree.*): files of the documents folder, which anything with the
// device in hand can change. Input: one mode byte, then
//   0  a store file's content as it stands (JSON text of Base64 of the cipher text)
//   1  cipher text under a fixed salt (its key derived once), wrapped as a store file
//   2  Base64 text, and bytes through Base64 and back
//   3  a data tree file
// Nothing may crash; a file that does not open is absent, never half-read.
#include <string>

#include "core/static.h"
#include "engine/core/json.h"
#include "engine/core/runtime.h"
#include "engine/io/crypto.h"
#include "engine/io/datatree.h"
#include "engine/io/files.h"
#include "fuzz/support.h"

namespace {

constexpr const char* kPass = "fuzz pass phrase";

std::string wrap(std::string_view bytes) {
    return eng::json::stringify(eng::Value(eng::crypto::base64Encode(bytes)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kexfuzz::Input in;
    if (!kexfuzz::split(data, size, in)) return 0;
    const std::string rest(in.rest);
    switch (in.mode % 4) {
        case 0: {
            eng::Value v = kex::static_::decode(rest, kPass);
            kexfuzz::touch(v);
            break;
        }
        case 1: {
            std::string bytes = std::string("Salted__") + "fuzzsalt" + rest;
            eng::crypto::Result plain = eng::crypto::decrypt(bytes, kPass);
            kexfuzz::check(plain.ok() || plain.data.empty(), "a failed decryption hands back text");
            eng::Value v = kex::static_::decode(wrap(bytes), kPass);
            kexfuzz::check(plain.ok() || v.isNil(), "a store file that does not decipher opened");
            kexfuzz::touch(v);
            break;
        }
        case 2: {
            auto decoded = eng::crypto::base64Decode(rest);
            if (decoded) {
                auto again = eng::crypto::base64Decode(eng::crypto::base64Encode(*decoded));
                kexfuzz::check(again && *again == *decoded, "Base64 does not read back");
            }
            auto back = eng::crypto::base64Decode(eng::crypto::base64Encode(rest));
            kexfuzz::check(back && *back == rest, "Base64 does not read back");
            break;
        }
        default: {
            static eng::Runtime* rt = new eng::Runtime(true);
            const std::string path = kexfuzz::scratch("store") + "/datatree.json";
            eng::fs::writeFileAtomic(path, rest);
            {
                eng::DataTree tree(*rt, path);
                kexfuzz::check(tree.root().isTable(), "a data tree whose root is not a table");
                kexfuzz::touch(tree.root());
            }
            eng::fs::remove(path);
            eng::fs::remove(path + ".unreadable");
            break;
        }
    }
    return 0;
}
