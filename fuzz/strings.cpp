// Language files (data/<lang>/zovra.json, a game's data/<lang>/text.json) and the text
// operations of app/strings.* that read them: multi-language texts, tags, splitting, the
// game descriptor's language list. Input: one mode byte, then
//   even  a language file, read as the app reads it, every text through the operations
//   odd   one text, its separators picked from the mode byte
#include <string>

#include "app/strings.h"
#include "engine/io/files.h"
#include "fuzz/support.h"

using eng::Value;

namespace {

const char* const kSeps[] = {"||", "|", ",", ";", "", " ", "{{", "}}"};
const char* const kLangs[] = {"en", "br", "es", "", "e"};

void texts(const Value& record, const Value& v, int budget, const std::string& docs) {
    if (budget <= 0) return;
    if (v.isString()) {
        const std::string& t = v.asString();
        for (const char* lang : kLangs) (void)kex::FX::languageText(std::string_view(t), std::string_view(lang));
        (void)kex::FX::languageText(v, "br");
        (void)kex::FX::replaceTags(t, record);
        auto pieces = kex::string_::explode(t, "||");
        kexfuzz::check(!pieces.empty(), "a split with no piece");
        kexfuzz::touch(kex::string_::explodeToArray(t, "|", "en"));
        Value descriptor = Value::table({{"collection", record["collection"]}});
        kex::string_::languagesToArray(t, ",", descriptor, docs);
        return;
    }
    if (const eng::Table* t = v.tableOrNull())
        for (const auto& [k, child] : *t) texts(record, child, budget - 1, docs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kexfuzz::Input in;
    if (!kexfuzz::split(data, size, in)) return 0;
    const uint8_t mode = in.mode;
    const std::string_view rest = in.rest;
    const std::string& docs = kexfuzz::scratch("strings");
    if (mode % 2 == 0) {
        static bool made = eng::fs::makeFolders(docs + "/data/en");
        (void)made;
        const std::string name = "data/en/zovra.json";
        eng::fs::writeFileAtomic(docs + "/" + name, rest);
        eng::fs::JsonFile file = eng::fs::readJson(docs, name);
        if (!file.ok()) return 0;
        texts(file.value, file.value, 64, docs);
        return 0;
    }
    const std::string text(rest);
    const char* sep = kSeps[(mode >> 1) % (sizeof kSeps / sizeof kSeps[0])];
    auto pieces = kex::string_::explode(text, sep);
    kexfuzz::check(!pieces.empty(), "a split with no piece");
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) joined += (i ? sep : "") + pieces[i];
    kexfuzz::check(std::string_view(sep).empty() || joined == text, "a split loses text");
    (void)kex::FX::languageText(std::string_view(text), std::string_view(kLangs[(mode >> 4) % 5]));
    Value record = Value::table({{"name", "Ana"}, {"n", 3}, {"t", Value::table({{"x", 1}})}, {"b", true}});
    (void)kex::FX::replaceTags(text, record);
    kexfuzz::touch(kex::string_::explodeToArray(text, sep, "en"));
    Value descriptor = Value::table({{"collection", "quiz"}});
    kex::string_::languagesToArray(text, sep, descriptor, docs);
    return 0;
}
