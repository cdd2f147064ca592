/*
 * Runs a screen of one table of groups and, with twoTables, a second table of entries, both laid
 * out by a JSON template. parseTemplate turns the template into checked specs, and build draws the
 * fixed parts and wires the roles. From there events carry the control: the start event makes the
 * tables, the refresh event loads the groups, "refreshGroup" shows them and asks for the entries,
 * and "refreshList" shows those. Replies carry a sequence number, so a late one cannot overwrite a
 * newer request's. Callbacks hold the screen weakly, and leave() takes the roles down.
 */
#include "core/list_screen.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/globals.h"
#include "app/server.h"
#include "app/services.h"
#include "app/strings.h"
#include "core/emake.h"
#include "core/overload.h"
#include "core/qarn.h"
#include "core/static.h"
#include "engine/core/log.h"
#include "game/game_quiz_mod.h"
#include "utils/screen.h"

namespace kex::lists {

namespace {

// The default bound for coordinates, in both directions, and the upper bound for sizes.
constexpr double kLimit = 4096;
// Added to the spinner's rotation every 50 ms, which makes 160 a second.
constexpr double kSpinStep = 8;
constexpr double kSpinPeriod = 50;
constexpr const char* kSpinnerFile = "image/refresh.png";

// Null when no runtime is current; callers then do the work at once or go without a timer.
eng::Runtime* runtime() { return eng::Runtime::hasCurrent() ? &eng::Runtime::current() : nullptr; }

// The list stored under the name; with none, an empty list (stored when storeEmpty).
eng::Value cachedOrEmpty(const std::string& name, bool storeEmpty) {
    // An empty name means that nothing is cached, and a stored value that is no table counts as
    // absent.
    eng::Value stored = name.empty() ? eng::Value() : static_::load(name);
    if (stored.isTable()) return stored;
    eng::Value empty = eng::Value::table();
    if (storeEmpty && !name.empty()) static_::save(name, empty);
    return empty;
}

// On a later frame (at once without a runtime).
void later(std::function<void()> fn) {
    // Without a runtime the function runs inside the call, so a caller must have finished its own
    // changes before it calls this.
    if (eng::Runtime* rt = runtime()) rt->performWithDelay(1, [fn = std::move(fn)](const eng::TimerEvent&) { fn(); });
    else fn();
}

// ---- reading the template ----

struct Reader {
    // Holds the first failure. Reading goes on with defaults after it, and parseTemplate refuses
    // the whole template at the end if this is not empty.
    std::string problem;
    void fail(const std::string& p) {
        if (problem.empty()) problem = p;
    }
    // A missing value is no failure and gives the default; a value of another type is one. The
    // length limit counts bytes, not characters.
    std::string text(const eng::Value& v, const std::string& where, const std::string& def = "") {
        if (v.isNil()) return def;
        if (!v.isString()) {
            fail(where + " is not a text");
            return def;
        }
        if (v.asString().size() > kMaxTextBytes) {
            fail(where + " is longer than " + std::to_string(kMaxTextBytes) + " bytes");
            return def;
        }
        return v.asString();
    }
    // Offsets are read loosely, as the template's reader would: anything but "+"/"-" is no shift.
    std::string sign(const eng::Value& v) {
        const std::string s = v.isString() ? v.asString() : "";
        return s == "+" || s == "-" ? s : "";
    }
    double number(const eng::Value& v, const std::string& where, double def, double lo = -kLimit,
                  double hi = kLimit) {
        if (v.isNil()) return def;
        // NaN has to be refused before the range test: it compares false with both bounds and
        // would pass as in range.
        if (!v.isNumber() || !std::isfinite(v.asNumber())) {
            fail(where + " is not a number");
            return def;
        }
        const double n = v.asNumber();
        if (n < lo || n > hi) {
            fail(where + " is out of range");
            return def;
        }
        return n;
    }
    // A value that is no boolean gives the default without a failure, so 1 or "true" does not
    // switch a flag on.
    bool flag(const eng::Value& v, bool def) { return v.isBool() ? v.asBool() : def; }
    // Each object of an array of at most `most` entries, with its place for messages.
    void each(const eng::Value& v, const std::string& key, size_t most, bool required,
              const std::function<void(const eng::Value&, const std::string&)>& fn) {
        if ((required || !v.isNil()) && !v.isTable()) fail(key + " is not an array");
        // An array that is too long fails the template, yet its first entries are still read, so
        // the loop stays bounded by the limit.
        if (v.length() > static_cast<int64_t>(most)) fail("more than " + std::to_string(most) + " entries in " + key);
        // Entries count from 1, and so do the messages: "tableView[2]" ends up as t.tableView[1].
        for (int64_t i = 1; i <= std::min<int64_t>(v.length(), static_cast<int64_t>(most)); ++i) {
            const std::string where = key + "[" + std::to_string(i) + "]";
            if (v[i].isTable()) fn(v[i], where);
            else fail(where + " is not an object");
        }
    }

    // The caller gives the default y because title and subtitle start at different heights, 20 and
    // 40; the other defaults are those of TextPlace.
    TextPlace place(const eng::Value& v, const std::string& where, double defY) {
        TextPlace p;
        p.y = defY;
        if (v.isNil()) return p;
        if (!v.isTable()) {
            fail(where + " is not an object");
            return p;
        }
        p.x = number(v["x"], where + ".x", p.x);
        p.y = number(v["y"], where + ".y", p.y);
        p.fontSize = number(v["fontSize"], where + ".fontSize", p.fontSize, 1, 200);
        p.color = text(v["color"], where + ".color", p.color);
        return p;
    }

    // A table of texts only (the row's field map), or of tables (the row's styles).
    eng::Value map(const eng::Value& v, const std::string& where, bool ofTables) {
        eng::Value out = eng::Value::table();
        if (v.isNil()) return out;
        // The limit of 64 entries bounds the work a template can ask for in one map.
        if (!v.isTable() || v.tableOrNull()->size() > 64) {
            fail(where + " is not a small object");
            return out;
        }
        for (const auto& [k, item] : *v.tableOrNull()) {
            const std::string key = k.str();
            if (ofTables) {
                if (!item.isTable()) {
                    fail(where + "." + key + " is not an object");
                    continue;
                }
                eng::Value style = eng::Value::table();
                // Names outside this list are dropped without a failure. A style keeps just the
                // values the template gives, so fontSize() can tell a missing size from a set one.
                for (const char* n : {"fontSize", "x", "y", "width", "height"})
                    if (!item[n].isNil()) style.set(n, number(item[n], where + "." + key + "." + n, 0));
                if (!item["color"].isNil()) style.set("color", text(item["color"], where + "." + key + ".color"));
                out.set(key, style);
            } else {
                out.set(key, text(item, where + "." + key));
            }
        }
        return out;
    }

    RowSpec row(const eng::Value& v, const std::string& where) {
        // A table without a "row" object gets the defaults of RowSpec and is not a failure.
        RowSpec r;
        if (v.isNil()) return r;
        if (!v.isTable()) {
            fail(where + " is not an object");
            return r;
        }
        r.isCategory = flag(v["isCategory"], false);
        r.rowHeight = number(v["rowHeight"], where + ".rowHeight", r.rowHeight, 8, 320);
        const eng::Value rc = v["rowColor"];
        if (rc.isTable()) {
            r.colorDefault = text(rc["default"], where + ".rowColor.default");
            r.colorOver = text(rc["over"], where + ".rowColor.over");
        }
        const eng::Value lc = v["lineColor"];
        // Takes three or four components from 0 to 1, and alpha stays 1 when it is left out: [1,
        // 0, 0] is opaque red. Any other length keeps the default line colour without a failure.
        if (lc.isTable() && lc.length() >= 3 && lc.length() <= 4) {
            float c[4] = {0, 0, 0, 1};
            for (int i = 0; i < lc.length(); ++i) c[i] = static_cast<float>(number(lc[i + 1], where + ".lineColor", 0, 0, 1));
            r.lineColor = eng::Color{c[0], c[1], c[2], c[3]};
        }
        r.params = map(v["params"], where + ".params", false);
        r.tpl = map(v["tpl"], where + ".tpl", true);
        return r;
    }
};

}  // namespace

// A missing size and one of zero or less both give the default, so a row text never gets a font
// size below what its caller asked for in those cases.
double RowSpec::fontSize(const std::string& element, double def) const {
    const eng::Value v = tpl[element]["fontSize"];
    return v.isNumber() && v.asNumber() > 0 ? v.asNumber() : def;
}

std::string RowSpec::color(const std::string& element) const { return tpl[element]["color"].asString(); }

// The result is all or nothing: either tpl is set and problem is empty, or problem tells the first
// failure and tpl stays unset. build relies on this when it tests loaded.tpl alone.
Loaded parseTemplate(const eng::Value& doc, const ScreenSpec& spec) {
    Loaded out;
    if (!doc.isTable()) {
        out.problem = "the template is not an object";
        return out;
    }
    Reader r;
    ListTemplate t;
    // The raw document travels with the parsed template, so fields that are not read here stay
    // within reach.
    t.doc = doc;
    t.groups = r.text(doc["groups"], "groups");
    t.list = r.text(doc["list"], "list");
    t.goGroups = r.text(doc["goGroups"], "goGroups");
    t.goList = r.text(doc["goList"], "goList");
    t.pageTitle = r.place(doc["pageTitle"], "pageTitle", 20);
    t.pageSubTitle = r.place(doc["pageSubTitle"], "pageSubTitle", 40);
    r.each(doc["buttons"], "buttons", kMaxButtons, false, [&](const eng::Value& b, const std::string& w) {
        ButtonSpec s;
        s.name = r.text(b["name"], w + ".name");
        s.defaultFile = r.text(b["defaultFile"], w + ".defaultFile");
        s.overFile = r.text(b["overFile"], w + ".overFile");
        s.onRelease = r.text(b["onRelease"], w + ".onRelease");
        s.width = r.number(b["width"], w + ".width", s.width, 0, kLimit);
        s.height = r.number(b["height"], w + ".height", s.height, 0, kLimit);
        s.x = r.number(b["x"], w + ".x", s.x);
        s.y = r.number(b["y"], w + ".y", s.y);
        s.offsetX = r.sign(b["offsetX"]);
        s.offsetY = r.sign(b["offsetY"]);
        t.buttons.push_back(std::move(s));
    });
    // Unlike buttons, the tables are required: a template without this array fails.
    r.each(doc["tableView"], "tableView", kMaxTables, true, [&](const eng::Value& v, const std::string& w) {
        TableSpec s;
        s.name = r.text(v["name"], w + ".name");
        s.onRowRender = r.text(v["onRowRender"], w + ".onRowRender");
        s.onRowTouch = r.text(v["onRowTouch"], w + ".onRowTouch");
        s.top = r.number(v["top"], w + ".top", s.top);
        s.left = r.number(v["left"], w + ".left", s.left);
        s.width = r.number(v["width"], w + ".width", s.width, 0, kLimit);
        s.height = r.number(v["height"], w + ".height", s.height, 0, kLimit);
        s.offsetX = r.sign(v["offsetX"]);
        s.offsetY = r.sign(v["offsetY"]);
        s.wOffsetX = r.sign(v["wOffsetX"]);
        s.hOffsetY = r.sign(v["hOffsetY"]);
        s.noLines = r.flag(v["noLines"], false);
        // A background that is no text counts as none, which tableBackground turns into white; in
        // the other text fields a wrong type is a failure.
        s.backgroundColor = v["backgroundColor"].isString() ? r.text(v["backgroundColor"], w + ".backgroundColor") : "";
        s.hideBackground = r.flag(v["hideBackground"], false);
        // Defaults to hidden, and makeTables follows it just when the screen's
        // scrollBarFromTemplate is set.
        s.hideScrollBar = r.flag(v["hideScrollBar"], true);
        s.topPadding = r.number(v["topPadding"], w + ".topPadding", 0, 0, kLimit);
        s.bottomPadding = r.number(v["bottomPadding"], w + ".bottomPadding", 0, 0, kLimit);
        s.row = r.row(v["row"], w + ".row");
        t.tableView.push_back(std::move(s));
    });
    // The tables this screen reads must stand where it reads them, under their names.
    auto need = [&](size_t entry, const char* name) {
        // The entry counts from 0 while the message counts from 1. The position is tested before
        // the name, so a short array is never read past its end.
        if (entry >= t.tableView.size()) r.fail(std::string("no table entry ") + std::to_string(entry + 1) + " for " + name);
        else if (t.tableView[entry].name != name)
            r.fail("table entry " + std::to_string(entry + 1) + " is \"" + t.tableView[entry].name + "\", not " + name);
    };
    need(spec.groupEntry, kGroupTable);
    if (spec.twoTables) need(spec.listEntry, kListTable);
    if (t.groups.empty()) r.fail("groups names no function");
    if (spec.twoTables && t.list.empty()) r.fail("list names no function");
    if (!r.problem.empty()) {
        out.problem = r.problem;
        return out;
    }
    out.tpl = std::move(t);
    return out;
}

Loaded loadTemplate(const ScreenSpec& spec) {
    // The name is joined to "tpl/", so a name with a separator or ".." is refused before a file is
    // opened.
    if (!bareName(spec.templateFile)) return {std::nullopt, "the template name is not a file name"};
    const eng::Value doc = emake::loadTpl(spec.templateFile);
    if (doc.isNil()) return {std::nullopt, "tpl/" + spec.templateFile + " is missing or does not decode"};
    return parseTemplate(doc, spec);
}

// ---- layout maths ----

double shifted(double v, const std::string& sign, double offset) {
    // With v 100 and offset 20, "+" gives 120, "-" gives 80 and any other sign leaves 100.
    if (sign == "+") return v + offset;
    if (sign == "-") return v - offset;
    return v;
}

Point buttonCentre(const ButtonSpec& b, double offsetX, double offsetY) {
    return {shifted(b.x, b.offsetX, offsetX), shifted(b.y, b.offsetY, offsetY)};
}

Frame tableFrame(const TableSpec& t, double offsetX, double offsetY) {
    Frame f;
    f.left = shifted(t.left, t.offsetX, offsetX);
    f.top = shifted(t.top, t.offsetY, offsetY);
    f.width = std::max(0.0, shifted(t.width, t.wOffsetX, offsetX));
    // The height moves by twice the offset, so a table can grow at both ends. With offsetY 20, top
    // 60 under "-" and height 300 under "+" give 40 and 340: the bottom goes from 360 to 380. A
    // result below zero becomes 0.
    f.height = std::max(0.0, shifted(t.height, t.hOffsetY, 2 * offsetY));
    return f;
}

std::optional<eng::Color> namedColour(const std::string& name) {
    // An empty optional covers both no name and an unknown one, and lets each caller choose its
    // own fallback.
    if (name.empty()) return std::nullopt;
    return SX().color.lookup(name);
}

eng::Color tableBackground(const TableSpec& t) { return namedColour(t.backgroundColor).value_or(eng::Color{1, 1, 1, 1}); }

// ---- row values ----

eng::Value mapped(const eng::Value& record, const eng::Value& params, const std::string& key) {
    // The template's params map a row key to a record field: with {"groupTitle": "name"}, the key
    // "groupTitle" reads record["name"]. A key without a mapping gives nil.
    const eng::Value field = params[key];
    if (!field.isString() || field.asString().empty()) return {};
    return record[field.asString()];
}

// Fills in what the record lacks. With params {"groupTitle": "t", "groupId": "id"}, the record
// {"t": "Reds", "id": 7} at position 2 becomes row 2, title "Reds", an empty obs, group 7 and the
// globe picture.
eng::Value standardGroupRow(const eng::Value& record, const eng::Value& params, size_t pos) {
    eng::Value row = eng::Value::table();
    row.set("row", static_cast<double>(pos));
    auto orDefault = [](const eng::Value& v, eng::Value def) { return v.isNil() ? def : v; };
    row.set("groupTitle", orDefault(mapped(record, params, "groupTitle"), ""));
    row.set("obs", orDefault(mapped(record, params, "obs"), ""));
    row.set("groupId", orDefault(mapped(record, params, "groupId"), 1));
    row.set("image", groupFlag(mapped(record, params, "image")));
    // Read straight from the record, not through params. A missing or empty name leaves both keys
    // out, and drawGroupRow then stops at the flag picture.
    const eng::Value team = record["teamImage"];
    if (!team.isNil() && !(team.isString() && team.asString().empty())) {
        row.set("teamImage", team);
        row.set("imageUrl", PLATFORM()["imagesPath"].asString() + "images/app/teams/" + team.asString());
    }
    return row;
}

eng::Value mappedRow(const eng::Value& record, const eng::Value& params, size_t pos) {
    eng::Value row = eng::Value::table();
    // Set before the mapped keys, so a template key called "row" replaces the position.
    row.set("row", static_cast<double>(pos));
    if (const eng::Table* t = params.tableOrNull())
        for (const auto& [k, v] : *t) row.set(k, mapped(record, params, k.str()));
    return row;
}

std::string listName(const std::string& name) {
    // The limit is 30 bytes, not characters. If a two-byte "é" fills bytes 29 and 30 counted from
    // 0, name[30] is its second byte, so the cut moves back to 29 and the whole letter is left
    // out.
    size_t cut = std::min<size_t>(name.size(), 30);
    // Back to the start of a character the cut would split.
    if (cut < name.size())
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    std::string s = name.substr(0, cut);
    // Touches ASCII capitals alone; the bytes of longer UTF-8 characters fall outside the range
    // and stay intact.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    s = emake::caps(s, true);
    if (s.size() < name.size()) s += "...";
    return s;
}

// Whole numbers from 1 to 9 show as their digit; 0, 10, 2.5 or a value that is no number show as
// "?". The mark is thus one character wide, as its small disc needs.
std::string typeMark(const eng::Value& type) {
    if (!type.isNumeric()) return "?";
    const double n = type.asNumber();
    if (n >= 1 && n <= 9 && n == std::floor(n)) return std::to_string(static_cast<int>(n));
    return "?";
}

bool showTypeMark() {
    const eng::Value v = PLATFORM()["isZovra"];
    // The switch may arrive as a boolean or as a number, so anything but a boolean is compared
    // loosely with 1.
    return v.isBool() ? v.asBool() : eng::looseEquals(v, 1);
}

// Tells whether a value can be joined to a folder as one file name. Flags, profile pictures, team
// pictures and the template name pass through it before they become part of a path.
bool bareName(const eng::Value& name) {
    if (!name.isString()) return false;
    const std::string& s = name.asString();
    if (s.empty() || s.size() > 128 || s == "." || s == "..") return false;
    // Refuses ".." anywhere, even inside a longer name such as "a..b".
    if (s.find("..") != std::string::npos) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        // A plain char may be signed, which would make the bytes of UTF-8 letters negative and
        // fail the test against 0x20.
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 0x20 && u != 0x7F && c != '/' && c != '\\' && c != ':';
    });
}

std::string groupFlag(const eng::Value& flag) {
    return bareName(flag) ? "images/flags/" + flag.asString() : "images/flags/globe.png";
}

// "FR" gives "images/flags/fr.png". A code that is missing, empty or no bare name gives the "eu"
// flag.
std::string countryFlag(const eng::Value& code) {
    std::string c = code.isString() ? code.asString() : "";
    // tolower is undefined for negative values, hence the step through unsigned char.
    for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return bareName(eng::Value(c)) ? "images/flags/" + c + ".png" : "images/flags/eu.png";
}

// Cuts the text at commas, translates each piece by itself and joins the results again: two pieces
// A and B give "A, B". A value that is no text gives an empty result.
std::string teamNames(const eng::Value& team, const std::string& lang) {
    if (!team.isString() || team.asString().empty()) return "";
    std::string out;
    for (const std::string& piece : string_::explode(team.asString(), ",")) {
        if (!out.empty()) out += ", ";
        out += FX::languageText(piece, lang);
    }
    return out;
}

// The order of the tests is the rule: the first two positions keep their own colours even when
// touched, and a touch turns just the later ones white.
eng::Color rankingFill(size_t pos, const RowSpec& row, bool touched) {
    const eng::Color white{1, 1, 1, 1};
    if (pos == 1) return namedColour(row.colorOver).value_or(eng::Color{0.12f, 0.56f, 1, 1});
    if (pos == 2) return namedColour("whitesmoke").value_or(white);
    if (touched) return white;
    return namedColour(row.colorDefault).value_or(white);
}

// ---- drawing pieces ----

namespace {

// Paints the shape with a documents picture; false (the shape unchanged) when it cannot be read.
bool fill(const eng::ShapePtr& shape, const std::string& file) {
    // The painter is shared by all drawing code. This sets the file name alone and counts on
    // baseDir being the documents folder, which drawGroupRow restores after it has used another.
    overload::paintDocDir().filename = file;
    eng::Paint p = overload::paintDocDir().paint();
    // Returning here keeps the fill the shape already has, so a missing picture leaves the circle
    // or flag drawn before it.
    if (p.type == eng::Paint::Type::None) return false;
    shape->fill = p;
    return true;
}

// Downloads the picture and paints the shape on its file-ready event, while the shape is still shown.
void fetchInto(ListScreen& s, const eng::ShapePtr& shape, const std::string& file, const eng::Value& address,
               bool group) {
    // A nil or empty address starts no download; the wait registered next then lasts until it is
    // dropped, and the shape keeps its present fill.
    emake::downloadImage(file, address);
    // Rows can be deleted while the download runs, so the wait must not keep their shapes alive.
    std::weak_ptr<eng::DisplayObject> weak = shape;
    s.awaitFile(
        file,
        [weak, file] {
            // The lock alone is not enough: a shape can still be held somewhere after it was taken
            // off the screen, and then it has no parent.
            auto target = std::static_pointer_cast<eng::Shape>(weak.lock());
            if (target && target->parent() && emake::doesFileExist(file)) fill(target, file);
        },
        group);
}

}  // namespace

eng::ImagePtr drawPicture(eng::Group* row, const std::string& path, double x, double y, double size) {
    eng::ImagePtr i = overload::displayImageGr(row, path, size, size);
    i->x = x;
    i->y = y;
    return i;
}

eng::TextPtr drawRowText(eng::Group* row, const std::string& text, double x, double y, double width, double fontSize,
                         const std::string& colour) {
    eng::TextOptions o;
    o.text = text;
    o.fontSize = fontSize;
    o.align = "left";
    eng::TextPtr t = eng::newText(row, o);
    // x is the left edge of the text and y its vertical middle, so a text that shrinks stays on
    // its line.
    t->anchorX = 0;
    t->anchorY = 0.5;
    t->x = x;
    t->y = y;
    // A width of 0 or less means that the text is not fitted.
    if (width > 0) t->shrinkToFit(width, 8, 1);
    // An empty or unknown colour name keeps the default colour of the text.
    if (auto c = namedColour(colour)) t->fill = eng::Paint::rgb(c->r, c->g, c->b, c->a);
    return t;
}

void drawTypeMark(eng::Group* row, const eng::Value& type, double x, double y) {
    if (!showTypeMark()) return;
    eng::ImagePtr disc = drawPicture(row, "images/buttons/circle_dark.png", x, y, 18);
    disc->name = "typeMark";
    eng::TextOptions o;
    o.text = typeMark(type);
    o.fontSize = 11;
    o.align = "center";
    eng::TextPtr t = eng::newText(row, o);
    t->anchorX = t->anchorY = 0.5;
    t->x = x;
    t->y = y;
    t->shrinkToFit(12, 9, 1);
    t->name = "typeMarkText";
}

eng::ShapePtr drawEntryPicture(ListScreen& s, eng::Group* row, const eng::Value& params, double x, double y,
                               double size) {
    eng::ShapePtr pic = eng::newRect(row, x, y, size, size);
    pic->name = "entryPicture";
    overload::paintDocDir().filename = "images/buttons/circle.png";
    if (eng::Paint p = overload::paintDocDir().paint(); p.type != eng::Paint::Type::None) pic->fill = p;
    if (eng::MaskPtr mask = eng::Mask::load("images/circlemask.jpg", eng::fs::Folder::Documents)) {
        pic->setMask(mask);
        // The scale 0.2 suits a mask of five times the picture's size; the mask is scaled to the
        // picture whatever size the edition draws it, so the circle is the picture's.
        const int mw = mask->picture ? mask->picture->width() : 0;
        // A picture of size 32 under a mask 160 wide gets 32 / 160 = 0.2. An unknown width falls
        // back to 0.2 and avoids a division by zero.
        pic->maskScaleX = pic->maskScaleY = mw > 0 ? size / mw : 0.2;
    }
    const std::string image = params["image"].asString();
    // The name "profile.jpg" counts as having no image. Any other name ends the search here, so
    // when it cannot be read the circle stays and no download is tried.
    if (!image.empty() && image != "profile.jpg") {
        fill(pic, image);
        return pic;
    }
    const eng::Value profile = params["profileimage"];
    // The name becomes the path under which the download is stored, so it has to be a bare file
    // name.
    if (!bareName(profile)) return pic;
    const std::string file = profile.asString();
    if (emake::doesFileExist(file)) {
        fill(pic, file);
        return pic;
    }
    // The false marks a wait of the entries table, so loadGroups does not list it among the waits
    // it drops.
    fetchInto(s, pic, file, params["imageUrl"], false);
    return pic;
}

size_t rankingPosition(const eng::RowEvent& e) {
    // Takes the position stored with the row; the table's own index serves when there is none.
    return static_cast<size_t>(e.row.params["row"].asInt(static_cast<int64_t>(e.row.index)));
}

void fillRankingRow(ListScreen& s, eng::RowEvent& e, bool touched) {
    const TableSpec* spec = s.listSpec();
    if (!spec) return;
    const size_t pos = rankingPosition(e);
    const eng::Color fill = rankingFill(pos, spec->row, touched);
    // The two colours are for the row at rest and pressed. Position 5 rests in the template's
    // default and turns white when pressed; positions 1 and 2, and a row already touched, have the
    // same colour in both states.
    e.table->setRowColor(e.row.index, fill, pos <= 2 || touched ? fill : rankingFill(pos, spec->row, true));
}

// The white fill lasts until the row is drawn again, when beginRankingRow sets the untouched
// colours.
void touchRankingRow(ListScreen& s, eng::RowEvent& e) { fillRankingRow(s, e, true); }

// Must come first when a ranking row is drawn, since it resets the fill and gathers what the other
// drawing calls need. It gives nothing when the screen has no entries table or the row has no
// view.
std::optional<RankingRow> beginRankingRow(ListScreen& s, eng::RowEvent& e) {
    const TableSpec* spec = s.listSpec();
    if (!spec || !e.row.view) return std::nullopt;
    fillRankingRow(s, e, false);
    RankingRow r;
    // Both the group and spec are borrowed pointers, into the row's view and the screen's
    // template, so the result is for use during this event and not for keeping.
    r.group = e.row.view.get();
    r.params = e.row.params;
    r.spec = &spec->row;
    r.pos = rankingPosition(e);
    r.height = e.row.height;
    r.width = tableFrame(*spec, SX().offsetX, SX().offsetY).width;
    r.first = r.pos == 1;
    return r;
}

eng::TextPtr drawRankPosition(eng::Group* row, size_t pos, const RowSpec& spec, double x, double height) {
    eng::TextOptions o;
    o.text = std::to_string(pos);
    o.fontSize = 20;
    o.align = "center";
    eng::TextPtr number = eng::newText(row, o);
    number->anchorX = number->anchorY = 0.5;
    number->x = x;
    number->y = height / 2;
    number->name = "rankPosition";
    // The number borrows the style called "groupTitle"; without a colour there it keeps the
    // default one.
    if (auto c = namedColour(spec.color("groupTitle"))) number->fill = eng::Paint::rgb(c->r, c->g, c->b, c->a);
    return number;
}

void drawRankPicture(ListScreen& s, eng::Group* row, const eng::Value& params, const std::string& flag,
                     double height) {
    // The picture goes in first so that the flag and the type mark lie over its lower corners.
    drawEntryPicture(s, row, params, 64, height / 2);
    drawPicture(row, flag, 80, height / 2 + 12, 16)->name = "rankFlag";
    drawTypeMark(row, params["zovraType"], 50, height / 2 + 12);
}

void drawGroupRow(ListScreen& s, eng::RowEvent& e, bool highlight) {
    const TableSpec* spec = s.groupSpec();
    if (!spec || !e.row.view) return;
    eng::Group* g = e.row.view.get();
    const eng::Value p = e.row.params;
    // Half of the left screen inset moves the contents clear of the edge.
    const double h = e.row.height, inset = SX().leftInset / 2;
    // With nothing chosen yet, the first row drawn settles the selection. It happens before the
    // highlight test so that this very row is highlighted; an id that is no number leaves the
    // choice open.
    if (s.groupStatus() == kNotChosen) s.setGroupStatus(p["groupId"].asInt(kNotChosen));
    // Ids may be numbers or numeric texts, so a strict comparison could miss the chosen row.
    if (highlight && eng::looseEquals(p["groupId"], static_cast<double>(s.groupStatus()))) {
        const eng::Color dark{0, 0, 0, 0.2f};
        e.table->setRowColor(e.row.index, dark, dark);
    }
    const RowSpec& row = spec->row;
    eng::TextPtr title = drawRowText(g, FX::languageText(p["groupTitle"], language()), 60 + inset, 16, 162,
                                     row.fontSize("groupTitle", 12), row.color("groupTitle"));
    title->name = "groupTitle";
    eng::TextPtr obs = drawRowText(g, FX::languageText(p["obs"], language()), 60 + inset, h / 2 + 8, 162,
                                   row.fontSize("obs", 9), row.color("obs"));
    obs->name = "groupObs";
    eng::ShapePtr pic = eng::newRect(g, 32 + inset, h / 2, 32, 32);
    pic->name = "groupPicture";
    if (!fill(pic, p["image"].asString())) {
        overload::paintDocDir().filename = overload::kPlaceholder;
        overload::paintDocDir().baseDir = eng::fs::Folder::Resource;
        if (eng::Paint paint = overload::paintDocDir().paint(); paint.type != eng::Paint::Type::None) pic->fill = paint;
        // Has to be put back: the painter is shared, and the next fill() would otherwise look for
        // a documents picture in the resource folder.
        overload::paintDocDir().baseDir = eng::fs::Folder::Documents;
    }
    const eng::Value team = p["teamImage"];
    if (team.isNil()) return;
    if (!bareName(team)) return;
    const std::string file = team.asString();
    if (emake::doesFileExist(file)) {
        fill(pic, file);
        return;
    }
    // The true ties the wait to the group rows, so the next loadGroups drops it together with
    // them.
    fetchInto(s, pic, file, p["imageUrl"], true);
}

// ---- the controller ----

std::shared_ptr<ListScreen> ListScreen::make(ScreenSpec spec, Hooks hooks) {
    // The screen has to be owned by a shared_ptr, because its callbacks come from
    // weak_from_this(), which is empty for an object that nothing shares.
    return std::shared_ptr<ListScreen>(new ListScreen(std::move(spec), std::move(hooks)));
}

ListScreen::ListScreen(ScreenSpec spec, Hooks hooks) : spec_(std::move(spec)), hooks_(std::move(hooks)) {
    groupStatus_ = spec_.firstSelection;
}

// Harmless after an explicit leave(), which marks the screen as left. The callbacks' weak pointers
// have expired by now and do nothing.
ListScreen::~ListScreen() { leave(); }

void ListScreen::diag(const std::string& line) {
    diagnostics_.push_back(line);
    eng::log::print(spec_.scene + ": " + line);
}

const TableSpec* ListScreen::groupSpec() const {
    // Null until a template has been accepted. The pointer goes into tpl_, so it must not outlive
    // the template.
    return tpl_ && spec_.groupEntry < tpl_->tableView.size() ? &tpl_->tableView[spec_.groupEntry] : nullptr;
}

const TableSpec* ListScreen::listSpec() const {
    return tpl_ && spec_.twoTables && spec_.listEntry < tpl_->tableView.size() ? &tpl_->tableView[spec_.listEntry]
                                                                              : nullptr;
}

eng::ButtonPtr ListScreen::button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second;
}

eng::TableViewPtr ListScreen::table(const std::string& name) const {
    auto it = tables_.find(name);
    return it == tables_.end() ? nullptr : it->second;
}

// The template names handlers as plain text; a name is acted on just when the screen lists it in
// its spec.
bool ListScreen::offers(const std::string& handler) const {
    return std::find(spec_.handlers.begin(), spec_.handlers.end(), handler) != spec_.handlers.end();
}

// The same rule for backend functions: the template chooses among the names the screen permits and
// cannot add one.
bool ListScreen::allowed(const std::string& fn, const std::vector<std::string>& names) const {
    return std::find(names.begin(), names.end(), fn) != names.end();
}

Bruvant::Ptr ListScreen::role(const std::string& name) {
    // Made at first use and kept, so listeners and emitters that name the same role share one
    // object until leave().
    auto& r = roles_[name];
    if (!r) r = Bruvant::new_();
    return r;
}

bool ListScreen::build(eng::Group* view, const std::string& title, const std::string& subTitle) {
    view_ = view;
    built_ = true;
    left_ = false;
    groups_ = eng::Value::table();
    list_ = eng::Value::table();
    groupStatus_ = spec_.firstSelection;
    awaited_.clear();
    // Loaded before anything is drawn, but acted on after the background, so the fallback also has
    // a background to draw on.
    Loaded loaded = loadTemplate(spec_);
    if (hooks_.background) hooks_.background(*this, view);
    else if (view) view->insert(qarn().sceneBack());
    if (!loaded.tpl) {
        diag("the template " + spec_.templateFile + " cannot be used: " + loaded.problem);
        if (hooks_.fallback) hooks_.fallback(*this, view);
        return false;
    }
    tpl_ = std::move(loaded.tpl);
    const double oy = SX().offsetY;
    auto heading = [&](const TextPlace& p, const std::string& text, const char* name) {
        eng::TextOptions o;
        o.text = text;
        o.fontSize = p.fontSize;
        o.align = "center";
        eng::TextPtr t = eng::newText(view, o);
        t->anchorX = t->anchorY = 0.5;
        t->x = p.x;
        t->y = p.y + oy;
        if (auto c = namedColour(p.color)) t->fill = eng::Paint::rgb(c->r, c->g, c->b, c->a);
        t->name = name;
    };
    heading(tpl_->pageTitle, title, "pageTitle");
    heading(tpl_->pageSubTitle, subTitle, "pageSubTitle");
    // The listeners, buttons and spinner must exist before the two events below: the refresh event
    // hides a button, disables two others and shows the spinner.
    makeRoles();
    makeButtons(view);
    makeSpinner(view);
    // The start event goes first so that the tables stand before any groups arrive. An event
    // emitted by one role reaches the listeners of the others.
    role("tablesView")->emit(spec_.startEvent);
    role("touchRefresh")->emit(spec_.refreshEvent);
    return true;
}

void ListScreen::makeRoles() {
    std::weak_ptr<ListScreen> weak = weak_from_this();
    // Wraps a handler so that it runs just while the screen exists and is alive; an event that
    // comes after the player has left does nothing.
    auto guard = [weak](auto fn) {
        return [weak, fn](const eng::Value&) {
            if (auto s = weak.lock(); s && s->alive()) fn(*s);
        };
    };
    role("tablesView")->on(spec_.startEvent, guard([](ListScreen& s) { s.makeTables(); }));
    role("groups")->on(spec_.refreshEvent, guard([](ListScreen& s) { s.loadGroups(); }));
    role("refreshButton")->on(spec_.refreshEvent, guard([](ListScreen& s) {
        if (auto b = s.button("refreshButton")) b->hide();
    }));
    role("refreshButton")->on("refreshGroup", guard([](ListScreen& s) {
        if (auto b = s.button("refreshButton")) b->show();
    }));
    // These two are disabled from the refresh event until "refreshGroup". loadGroups emits that
    // one after failures too, so an error does not leave them disabled.
    for (const char* name : {"homeButton", "keyButton"}) {
        const std::string n = name;
        role(n)->on(spec_.refreshEvent, guard([n](ListScreen& s) {
            if (auto b = s.button(n)) b->setEnabled(false);
        }));
        role(n)->on("refreshGroup", guard([n](ListScreen& s) {
            if (auto b = s.button(n)) b->setEnabled(true);
        }));
    }
    role("refresh")->on(spec_.refreshEvent, guard([](ListScreen& s) { s.startSpinner(); }));
    role("refresh")->on("refreshGroup", guard([](ListScreen& s) { s.stopSpinner(); }));
    role("groupTable")->on("refreshGroup", guard([](ListScreen& s) { s.rebuildGroups(); }));
    if (spec_.twoTables) {
        // Passes on to "list_refresh", the event that select() and reloadList() also emit, so the
        // entries are loaded by one path whatever the cause.
        role("list")->on("refreshGroup", guard([](ListScreen& s) { s.role("list")->emit("list_refresh"); }));
        role("list")->on("list_refresh", guard([](ListScreen& s) { s.loadList(); }));
        role("listTable")->on("refreshList", guard([](ListScreen& s) { s.rebuildList(); }));
    }
    // Has no listeners yet; awaitFile adds one for each file it waits for.
    role("pictures");
}

void ListScreen::makeButtons(eng::Group* view) {
    const double ox = SX().offsetX, oy = SX().offsetY;
    std::weak_ptr<ListScreen> weak = weak_from_this();
    for (const ButtonSpec& b : tpl_->buttons) {
        eng::ButtonOptions o;
        o.id = b.name;
        const Point c = buttonCentre(b, ox, oy);
        o.x = c.x;
        o.y = c.y;
        o.width = b.width;
        o.height = b.height;
        o.defaultFile = b.defaultFile;
        o.overFile = b.overFile;
        const std::string handler = b.onRelease;
        // Just reported: the button is still drawn, and run() ignores the unknown name when it is
        // pressed.
        if (!offers(handler)) diag("the button \"" + b.name + "\" names no handler of the screen: \"" + handler + "\"");
        o.onRelease = [weak, handler](const eng::ButtonEvent&) {
            if (auto s = weak.lock(); s && s->alive()) s->run(handler, nullptr);
            return true;
        };
        eng::ButtonPtr button = eng::newButton(view, std::move(o));
        button->view->name = b.name;
        // A button without a name is drawn and works, but button() cannot find it.
        if (!b.name.empty()) buttons_[b.name] = button;
    }
}

void ListScreen::makeSpinner(eng::Group* view) {
    spinner_ = eng::newImageRect(view, kSpinnerFile, eng::fs::Folder::Resource, 32, 32);
    spinner_->name = "spinner";
    // spinnerButton is a position in the template's buttons, counted from 0. When it lies outside,
    // the spinner stays where it was created and a line is logged.
    if (spec_.spinnerButton < tpl_->buttons.size()) {
        const Point c = buttonCentre(tpl_->buttons[spec_.spinnerButton], SX().offsetX, SX().offsetY);
        spinner_->x = c.x;
        spinner_->y = c.y;
    } else {
        diag("no button stands where the spinner turns");
    }
    spinner_->isVisible = false;
}

void ListScreen::makeTables() {
    const double ox = SX().offsetX, oy = SX().offsetY;
    std::weak_ptr<ListScreen> weak = weak_from_this();
    std::vector<const TableSpec*> specs = {groupSpec()};
    if (spec_.twoTables) specs.push_back(listSpec());
    for (const TableSpec* t : specs) {
        // A table already made under this name is kept, so a second start event does not put
        // another on top of it.
        if (!t || tables_.count(t->name)) continue;
        eng::TableOptions o;
        o.id = t->name;
        const Frame f = tableFrame(*t, ox, oy);
        o.left = f.left;
        o.top = f.top;
        o.width = f.width;
        o.height = f.height;
        o.backgroundColor = tableBackground(*t);
        o.hideBackground = t->hideBackground;
        o.noLines = t->noLines;
        o.hideScrollBar = spec_.scrollBarFromTemplate ? t->hideScrollBar : true;
        o.topPadding = t->topPadding;
        o.bottomPadding = t->bottomPadding;
        if (offers(t->onRowRender)) {
            // The handler's name is copied into the callback, which therefore does not depend on
            // the template staying in place.
            o.onRowRender = [weak, h = t->onRowRender](eng::RowEvent& e) {
                if (auto s = weak.lock(); s && s->alive()) s->run(h, &e);
            };
        } else {
            diag("the table \"" + t->name + "\" names no row drawing of the screen: \"" + t->onRowRender + "\"");
        }
        if (offers(t->onRowTouch)) {
            o.onRowTouch = [weak, h = t->onRowTouch](eng::RowEvent& e) {
                if (auto s = weak.lock(); s && s->alive()) s->run(h, &e);
            };
        } else {
            diag("the table \"" + t->name + "\" names no row touch of the screen: \"" + t->onRowTouch + "\"");
        }
        eng::TableViewPtr table = eng::newTableView(view_, std::move(o));
        table->view->name = t->name;
        tables_[t->name] = table;
    }
    // The spinner and the buttons stay above the tables.
    for (auto& [name, b] : buttons_) b->view->toFront();
    if (spinner_) spinner_->toFront();
}

void ListScreen::run(const std::string& handler, eng::RowEvent* e) {
    // The one gate for names that come from the template; buttons and rows both pass through it.
    if (!offers(handler)) return;
    if (handler == "touchRefresh") return refresh();
    if (handler == "touchHome") {
        if (hooks_.touchHome) hooks_.touchHome(*this);
        return;
    }
    if (handler == "touchKey") {
        if (hooks_.touchKey) hooks_.touchKey(*this);
        return;
    }
    // The handlers below need a row, so a button that names one of them does nothing.
    if (!e) return;
    if (handler == "onRowRenderGroup") {
        if (hooks_.renderGroup) hooks_.renderGroup(*this, *e);
        else drawGroupRow(*this, *e);
    } else if (handler == "onRowTouchGroup") {
        // A row touch comes in phases, and without a hook the choice is made at "release" alone.
        if (hooks_.touchGroup) hooks_.touchGroup(*this, *e);
        else if (e->phase == "release") select(e->row.params["groupId"].asInt(kNotChosen));
    } else if (handler == "onRowRenderList") {
        if (hooks_.renderList) hooks_.renderList(*this, *e);
    } else if (handler == "onRowTouchList") {
        if (hooks_.touchList) hooks_.touchList(*this, *e);
    }
}

void ListScreen::refresh() {
    if (alive()) role("touchRefresh")->emit(spec_.refreshEvent);
}

void ListScreen::reloadList() {
    if (alive() && spec_.twoTables) role("list")->emit("list_refresh");
}

bool ListScreen::select(int64_t id) {
    // Returns false when the screen has been left or the group is already chosen, which also saves
    // loading the same entries again.
    if (!alive() || id == groupStatus_) return false;
    // Set before the event, because loadList reads it for the request and the cache name, and
    // drawGroupRow reads it for the highlight.
    groupStatus_ = id;
    if (spec_.twoTables) role("list")->emit("list_refresh");
    if (auto t = table(kGroupTable)) {
        // Rows drawn again repaint their fills from the template first.
        const TableSpec* g = groupSpec();
        for (size_t i = 1; g && i <= t->numRows(); ++i) {
            eng::Color def = namedColour(g->row.colorDefault).value_or(eng::Color{1, 1, 1, 1});
            eng::Color over = namedColour(g->row.colorOver).value_or(eng::Color{0.12f, 0.56f, 1, 1});
            t->setRowColor(i, def, over);
        }
        t->reloadData();
    }
    return true;
}

void ListScreen::loadGroups() {
    // The rows these pictures were meant for are about to be replaced, so both the listeners and
    // the waiting callbacks go.
    for (const std::string& f : awaited_) {
        role("pictures")->off(f);
        waiters_.erase(f);
    }
    awaited_.clear();
    loadingGroups_ = true;
    // Two quick refreshes get the numbers 1 and 2. When the reply to 1 arrives, groupsSeq_ is 2,
    // so it is dropped and cannot cover the newer answer.
    const uint64_t seq = ++groupsSeq_;
    std::weak_ptr<ListScreen> weak = weak_from_this();
    auto done = [weak, seq](const eng::Value& reply) {
        auto s = weak.lock();
        if (!s || !s->alive()) return;
        if (seq != s->groupsSeq_) return s->diag("an older groups reply arrived after a newer request; dropped");
        const std::string cache = s->tpl_->goGroups;
        if (reply["error"].isNil()) {
            eng::Value result = reply["result"];
            // A successful reply without a list counts as an empty one, and it replaces the cached
            // copy as well.
            s->groups_ = result.isTable() ? result : eng::Value::table();
            if (!cache.empty()) static_::save(cache, s->groups_);
        } else {
            toast(game_quiz_mod().info["interneterror"].asString());
            // On an error the last stored groups are shown after the notice, or an empty list,
            // which is then stored too.
            s->groups_ = cachedOrEmpty(cache, true);
        }
        s->loadingGroups_ = false;
        s->role("groups")->emit("refreshGroup");
    };
    const std::string fn = tpl_->groups;
    // No request is sent for a name outside the screen's list; the cached groups are shown
    // instead, and the same event ends the spinner.
    if (!allowed(fn, spec_.groupsFunctions)) {
        diag("the template names the function \"" + fn + "\", which this screen does not call");
        // Settled on a later event, as a reply would be, never inside the refresh itself.
        later([weak, seq] {
            auto s = weak.lock();
            if (!s || !s->alive() || seq != s->groupsSeq_) return;
            s->groups_ = cachedOrEmpty(s->tpl_->goGroups, false);
            s->loadingGroups_ = false;
            s->role("groups")->emit("refreshGroup");
        });
        return;
    }
    eng::Value request = hooks_.groupsRequest ? hooks_.groupsRequest(*this)
                                              : eng::Value::table({{"playerId", PLAYER()["playerId"]}});
    SERVER().runOcean(fn, request, 0, done);
}

std::string ListScreen::listCacheName() {
    // The name holds one list per group: goList "entries" with group 7 gives "entries.7". Without
    // goList nothing is cached.
    if (tpl_->goList.empty()) return "";
    return tpl_->goList + "." + (hooks_.listCacheKey ? hooks_.listCacheKey(*this) : std::to_string(groupStatus_));
}

void ListScreen::loadList() {
    // With no choice made yet, the first group's idTeam is taken, or kNoGroup when it has none.
    // drawGroupRow may settle the same open choice, and whichever runs first wins.
    if (groupStatus_ == kNotChosen) {
        const eng::Value first = groups_[1];
        const eng::Value id = first["idTeam"];
        groupStatus_ = id.isNumeric() ? id.asInt(kNoGroup) : kNoGroup;
    }
    const uint64_t seq = ++listSeq_;
    // Fixed when the request is made, so the reply is stored under the group it was asked for.
    const std::string cache = listCacheName();
    std::weak_ptr<ListScreen> weak = weak_from_this();
    auto done = [weak, seq, cache](const eng::Value& reply) {
        auto s = weak.lock();
        if (!s || !s->alive()) return;
        if (seq != s->listSeq_) return s->diag("an older entries reply arrived after a newer request; dropped");
        if (reply["error"].isNil()) {
            eng::Value result = reply["result"];
            s->list_ = result.isTable() ? result : eng::Value::table();
            // Unless the screen caches empty lists, an empty reply leaves the older stored list in
            // place, and a later failure can show that one again.
            if (!cache.empty() && (s->spec_.cacheEmptyList || s->list_.length() > 0)) static_::save(cache, s->list_);
        } else {
            toast(game_quiz_mod().info["interneterror"].asString());
            s->list_ = cachedOrEmpty(cache, s->spec_.cacheEmptyList);
        }
        s->role("list")->emit("refreshList");
    };
    const std::string fn = tpl_->list;
    if (!allowed(fn, spec_.listFunctions)) {
        diag("the template names the function \"" + fn + "\", which this screen does not call");
        // The number is tested here as well, since a newer request may have been made before this
        // later frame.
        later([weak, seq, cache] {
            auto s = weak.lock();
            if (!s || !s->alive() || seq != s->listSeq_) return;
            s->list_ = cachedOrEmpty(cache, false);
            s->role("list")->emit("refreshList");
        });
        return;
    }
    eng::Value request = hooks_.listRequest ? hooks_.listRequest(*this)
                                            : eng::Value::table({{"idTeam", static_cast<double>(groupStatus_)}});
    SERVER().runOcean(fn, request, 0, done);
}

void ListScreen::rebuild(const eng::TableViewPtr& t, const TableSpec& spec, const eng::Value& records, bool group) {
    if (!t) return;
    t->deleteAllRows();
    const RowSpec& r = spec.row;
    // Looked up once for all rows; a name that is empty or unknown leaves the table's own colour.
    const std::optional<eng::Color> def = namedColour(r.colorDefault), over = namedColour(r.colorOver);
    const int64_t n = std::min<int64_t>(records.length(), kMaxRows);
    if (records.length() > n) diag("more than " + std::to_string(kMaxRows) + " rows; the rest are left out");
    size_t inserted = 0;
    for (int64_t i = 1; i <= n; ++i) {
        const eng::Value rec = records[i];
        eng::RowOptions o;
        o.isCategory = r.isCategory;
        o.rowHeight = r.rowHeight;
        o.rowColorDefault = def;
        o.rowColorOver = over;
        o.lineColor = r.lineColor;
        // Rows are numbered by the rows shown, so a record a hook leaves out leaves no gap.
        const size_t pos = inserted + 1;
        // A hook replaces the standard values, and a nil from it leaves the record out. If it
        // drops the second of three records, the third is inserted at position 2.
        if (group) o.params = hooks_.groupRow ? hooks_.groupRow(*this, rec, pos) : standardGroupRow(rec, r.params, pos);
        else o.params = hooks_.listRow ? hooks_.listRow(*this, rec, pos) : mappedRow(rec, r.params, pos);
        if (o.params.isNil()) continue;
        ++inserted;
        t->insertRow(std::move(o));
    }
}

void ListScreen::rebuildGroups() {
    if (const TableSpec* g = groupSpec()) rebuild(table(kGroupTable), *g, groups_, true);
}

void ListScreen::rebuildList() {
    if (const TableSpec* l = listSpec()) rebuild(table(kListTable), *l, list_, false);
}

void ListScreen::startSpinner() {
    if (!spinner_) return;
    spinner_->rotation = 0;
    spinner_->isVisible = true;
    eng::Runtime* rt = runtime();
    if (!rt) return;
    // A second refresh would otherwise leave two timers turning the same picture, at double speed.
    if (spinTimer_) rt->cancelTimer(spinTimer_);
    // The timer repeats until it is cancelled, so it holds the picture weakly and does nothing
    // once that is gone.
    std::weak_ptr<eng::DisplayObject> weak = spinner_;
    spinTimer_ = rt->performWithDelay(
        kSpinPeriod,
        [weak](const eng::TimerEvent&) {
            if (auto s = weak.lock()) s->rotation += kSpinStep;
        },
        0);
}

void ListScreen::stopSpinner() {
    if (spinner_) spinner_->isVisible = false;
    if (spinTimer_) {
        if (eng::Runtime* rt = runtime()) rt->cancelTimer(spinTimer_);
        spinTimer_ = 0;
    }
}

void ListScreen::awaitFile(const std::string& file, std::function<void()> ready, bool group) {
    if (!alive() || file.empty()) return;
    auto& list = waiters_[file];
    list.push_back(std::move(ready));
    if (group && std::find(awaited_.begin(), awaited_.end(), file) == awaited_.end()) awaited_.push_back(file);
    // The first wait for a file registers the listener and later ones join its list, so one
    // announcement serves all the shapes that show the same picture.
    if (list.size() > 1) return;
    std::weak_ptr<ListScreen> weak = weak_from_this();
    role("pictures")->on(file, [weak, file](const eng::Value&) {
        auto s = weak.lock();
        if (!s || !s->alive()) return;
        auto it = s->waiters_.find(file);
        if (it == s->waiters_.end()) return;
        // The callbacks are taken out and the entry erased before any of them runs, so one that
        // waits for the same file again starts a new list instead of changing the one in use.
        std::vector<std::function<void()>> run = std::move(it->second);
        s->waiters_.erase(it);
        s->role("pictures")->off(file);
        std::erase(s->awaited_, file);
        for (auto& fn : run) fn();
    });
}

void ListScreen::leave() {
    // A second call, or one on a screen that was never built, just marks it as left; there are no
    // roles to release.
    if (left_ || !built_) {
        left_ = true;
        return;
    }
    left_ = true;
    stopSpinner();
    for (auto& [name, r] : roles_) {
        // Listeners are removed before the role is released, and the maps are cleared last, which
        // also drops the callbacks still waiting for pictures.
        r->allOff();
        Bruvant::release(r);
    }
    roles_.clear();
    waiters_.clear();
    awaited_.clear();
}

}  // namespace kex::lists
