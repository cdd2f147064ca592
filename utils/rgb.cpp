/*
 * Turns the byte colour table into script-style values once, at construction, and answers queries
 * from them afterwards. The constructor fills rgb from kColours and builds the name lists, which
 * hold names and not colours. getColours and lookup both read rgb, so a change made to that public
 * table shows in later results. The module itself lives in the app context, and the free function
 * rgb() fetches it from there.
 */
#include "utils/rgb.h"
#include "app/context.h"

namespace kex {

// The row count must equal kColourCount: an extra row fails to compile, while a missing one leaves
// a zeroed entry whose null name reaches the constructor.
const std::array<ColourEntry, kColourCount> kColours = {{
    {"colorA1", 255, 255, 255, -1},     {"colorA2", 245, 245, 245, -1},       {"colorB1", 1, 1, 1, -1},
    {"colorB2", 100, 100, 100, -1},     {"neoncyan", 16, 174, 239, -1},       {"neonyellow", 231, 228, 37, -1},
    {"neonpink", 231, 83, 177, -1},     {"neongreen", 4, 228, 37, -1},        {"iosblue", 0, 122, 255, -1},
    {"iosgrey", 146, 146, 146, -1},     {"iosgreen", 50, 155, 43, -1},        {"iosdarkgreen", 35, 105, 28, -1},
    {"white", 255, 255, 255, -1},       {"orange", 255, 132, 66, -1},         {"pink", 255, 0, 255, -1},
    {"red", 255, 0, 0, -1},             {"green", 0, 255, 0, -1},             {"blue", 0, 0, 255, -1},
    {"purple", 160, 32, 240, -1},       {"black", 0, 0, 0, -1},               {"yellow", 255, 255, 0, -1},
    {"grey", 150, 150, 150, -1},        {"transpgrey", 150, 150, 150, 125},   {"cyan", 0, 255, 255, -1},
    {"whitesmoke", 245, 245, 245, -1},  {"skyblue", 135, 206, 250, -1},       {"deepskyblue", 0, 191, 255, -1},
    {"dodgerblue", 30, 144, 255, -1},   {"navy", 0, 0, 128, -1},              {"lightskyblue", 135, 206, 250, -1},
    {"lightcyan", 224, 255, 255, -1},   {"powderblue", 176, 224, 230, -1},    {"darkgreen", 0, 100, 0, -1},
    {"darkolivegreen", 85, 107, 47, -1}, {"yellowgreen", 154, 205, 50, -1},   {"khaki", 240, 230, 140, -1},
    {"kellygreen", 76, 187, 23, -1},    {"northtexasgreen", 5, 144, 51, -1},  {"mediumspringgreen", 0, 250, 154, -1},
    {"honeydew", 240, 255, 240, -1},    {"lightseagreen", 32, 178, 170, -1},  {"palegreen", 152, 251, 152, -1},
    {"limegreen", 50, 205, 50, -1},     {"forestgreen", 34, 139, 34, -1},     {"gold", 255, 215, 0, -1},
    {"mustard", 255, 192, 3, -1},       {"lemonchiffon", 255, 250, 205, -1},  {"lightgoldenrodyellow", 250, 250, 210, -1},
    {"darkred", 160, 0, 0, -1},         {"peach", 255, 185, 143, -1},         {"hotpink", 255, 105, 180, -1},
    {"brightpink", 255, 192, 203, -1},  {"deeppink", 255, 20, 147, -1},       {"turquoise", 64, 224, 208, -1},
    {"kcred", 207, 0, 0, -1},           {"petal", 173, 90, 255, -1},          {"indianred", 205, 92, 92, -1},
    {"violetred", 208, 32, 144, -1},    {"darksalmon", 233, 150, 122, -1},    {"lavenderblush", 255, 240, 245, -1},
    {"wheat", 245, 222, 179, -1},       {"thistle", 216, 191, 216, -1},       {"maroon", 176, 48, 96, -1},
    {"bamboo", 216, 199, 169, -1},      {"greyflannel", 195, 196, 192, -1},   {"oldlace", 249, 240, 226, -1},
    {"brownbag", 192, 137, 103, -1},    {"mediumgrey", 175, 175, 175, -1},    {"darkwood", 133, 94, 66, -1},
    {"woolgrey", 143, 148, 152, -1},    {"tan", 139, 90, 43, -1},             {"darkgrey", 100, 100, 100, -1},
    {"darkbrown", 95, 59, 24, -1},
}};

namespace {
// Base names come first and the new ones follow, so order is kept. Repeats are not removed.
eng::Value names(std::initializer_list<const char*> list, const eng::Value& base = {}) {
    eng::Value out = eng::Value::table();
    out.tableOrNull()->arrayHint = true;
    // Value arrays count from 1, hence the inclusive upper bound.
    for (int64_t i = 1; i <= base.length(); ++i) out.push(base[i]);
    for (const char* n : list) out.push(n);
    return out;
}
}  // namespace

ColourModule::ColourModule() {
    rgb = eng::Value::table();
    for (const auto& c : kColours) {
        eng::Value v = eng::Value::array({c.r / 255.0, c.g / 255.0, c.b / 255.0});
        // Only entries with a real alpha get a fourth element: transpgrey gets 125 / 255, about
        // 0.49, while red stays at three. lookup relies on that length.
        if (c.a >= 0) v.push(c.a / 255.0);
        rgb.set(c.name, v);
    }
    // Built before the table because each larger list extends the previous one: neutral has 3
    // names, moderate 6 and advanced 9.
    const eng::Value neutral = names({"red", "blue", "kellygreen"});
    const eng::Value moderate = names({"deeppink", "deepskyblue", "gold"}, neutral);
    collections = eng::Value::table({
        {"primary", names({"white", "orange", "pink", "red", "green", "blue", "purple", "black", "yellow", "grey", "cyan"})},
        {"neutral", neutral},
        {"moderate", moderate},
        {"advanced", names({"darkbrown", "lightseagreen", "mediumspringgreen"}, moderate)},
        {"rgb", names({})},
        {"cmyk", names({})},
    });
}

// An unknown name leaves no gap in the numbered part: red, nosuch, blue gives red at 1 and blue at
// 2. A name listed twice is pushed twice but has one key.
eng::Value ColourModule::getColours(const std::vector<std::string>& list) const {
    eng::Value out = eng::Value::table();
    for (const auto& n : list) {
        eng::Value c = rgb[n];
        if (!c.isTable()) continue;
        // The copy keeps the added name field out of the shared rgb table.
        eng::Value entry = c.deepCopy();
        entry.set("name", n);
        out.set(n, entry);
        out.push(entry);
    }
    return out;
}

// Converts an rgb entry to the engine's float colour. For navy, blue is 128 / 255, about 0.502.
std::optional<eng::Color> ColourModule::lookup(std::string_view name) const {
    eng::Value c = rgb[std::string(name)];
    // rgb can be edited from outside, so a table with fewer than three numbers also counts as not
    // found.
    if (!c.isTable() || c.length() < 3) return std::nullopt;
    eng::Color out;
    out.r = static_cast<float>(c[1].asNumber());
    out.g = static_cast<float>(c[2].asNumber());
    out.b = static_cast<float>(c[3].asNumber());
    out.a = c.length() >= 4 ? static_cast<float>(c[4].asNumber()) : 1.0f;
    return out;
}

ColourModule& rgb() { return ctx().get<ColourModule>(); }

}  // namespace kex
