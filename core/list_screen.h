#pragma once
// The two-table list screen: a screen laid out and wired by a list-screen template
// "tpl/<file>" of the documents folder, with a group table (teams, lobbies, battles ...)
// and, on most screens, a list table with the entries of the selected group.
//
// Usage (a scene owns one controller while it is shown):
//
//   lists::ScreenSpec spec;                    // what the screen is, fixed per screen
//   spec.scene = "sc_ranking";
//   spec.templateFile = "tpl_ranking.json";
//   spec.firstSelection = 0;                   // groupStatus at build
//   spec.handlers = {"touchHome", "touchRefresh", "onRowRenderGroup", "onRowTouchGroup",
//                    "onRowRenderList", "onRowTouchList"};
//   spec.groupsFunctions = {"xApp_get_game_teams"};   // the only names the template may call
//   spec.listFunctions = {"xApp_get_game_ranking"};
//   lists::Hooks hooks;                        // what differs per screen; all optional
//   hooks.groupsRequest = [] { return Value::table({{"playerId", ...}, {"idGame", ...}}); };
//   hooks.listRequest = [](lists::ListScreen& s) { return Value::table({{"idTeam", s.groupStatus()}}); };
//   hooks.renderList = [](lists::ListScreen& s, eng::RowEvent& e) { ... };
//   hooks.touchHome = [](lists::ListScreen&) { ...hide the overlay... };
//   list_ = lists::ListScreen::make(spec, hooks);
//   list_->build(view.get(), title, subTitle);     // in create: template, drawing, "start", "refresh"
//   list_->leave();                                // in hide (will): timers, handlers, pictures
//
// Flow (bus event names are global; each role of the screen is an emitter of its own):
//   start event ("start")      the tables of the template are made
//   refresh event ("refresh")  the groups function is called; refresh button hidden, home and
//                              key buttons disabled, spinner turning (8 degrees every 50 ms)
//   "refreshGroup"             reply or cache in place: group table rebuilt, buttons back,
//                              spinner stopped; on two-table screens "list_refresh" follows
//   "list_refresh"             selection settled (0 -> the first group's idTeam, 9999 when none)
//                              and the list function called
//   "refreshList"              list table rebuilt
// A failed call shows the toast `interneterror` and the cached copy; with none, an empty list
// is stored under the cache name and shown. The group list is cached under `goGroups`; the
// entries list per group under `goList` "." <listCacheKey> (default: the selection), so a
// group offline never shows another group's list. When a second request of a table is sent
// before the first is answered, only the latest request's reply is taken: an older one
// arriving last is dropped and not cached.
//
// Safety: the template comes from the content bucket and the calls carry the player's
// envelope, so the template's `groups` and `list` must be among the screen's own function
// names (spec.groupsFunctions / listFunctions); another name is refused with a diagnostic and
// the screen falls back to its cache. Handler names resolve only against spec.handlers. A
// template that is missing, not an object, too large, or lacks the tables the screen needs
// builds nothing of the template: hooks.fallback draws the screen's fallback, and
// diagnostics() says why. Picture names from rows (`teamImage`, `profileimage`, flags) are
// bare file names inside the documents folder; anything else shows the placeholder.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/runtime.h"
#include "engine/core/value.h"
#include "engine/gfx/display.h"
#include "engine/ui/button.h"
#include "engine/ui/table_view.h"
#include "libs/Bruvant.h"

namespace kex::lists {

// ---- the template ------------------------------------------------------------------

inline constexpr const char* kGroupTable = "groupTable";
inline constexpr const char* kListTable = "listTable";
inline constexpr int64_t kNotChosen = 0;
inline constexpr int64_t kNoGroup = 9999;
// Bounds on what a template and a reply may bring.
inline constexpr size_t kMaxButtons = 8;
inline constexpr size_t kMaxTables = 4;
inline constexpr size_t kMaxRows = 10000;
inline constexpr size_t kMaxTextBytes = 256;

struct TextPlace {
    double x = 240, y = 20, fontSize = 14;
    std::string color = "white";
};

struct ButtonSpec {
    std::string name, defaultFile, overFile, onRelease;
    double width = 40, height = 40, x = 0, y = 0;
    std::string offsetX, offsetY;  // "+", "-" or anything else (no shift)
};

struct RowSpec {
    bool isCategory = false;
    double rowHeight = 40;
    std::string colorDefault, colorOver;   // colour names; "" when the template gives none
    std::optional<eng::Color> lineColor;   // written as components in the template
    eng::Value params = eng::Value::table();  // row key -> field name of the record
    eng::Value tpl = eng::Value::table();     // element -> {fontSize, color, x, y, width, height}
    // A style of tpl: its font size (def when absent) and colour name ("" when absent).
    double fontSize(const std::string& element, double def) const;
    std::string color(const std::string& element) const;
};

struct TableSpec {
    std::string name, onRowRender, onRowTouch;
    double top = 0, left = 0, width = 480, height = 320;
    std::string offsetX, offsetY, wOffsetX, hOffsetY;
    bool noLines = false;
    std::string backgroundColor;  // as written; the colour itself comes from tableBackground()
    bool hideBackground = false;
    bool hideScrollBar = true;
    double topPadding = 0, bottomPadding = 0;
    RowSpec row;
};

struct ListTemplate {
    std::string groups, list, goGroups, goList;
    TextPlace pageTitle, pageSubTitle;
    std::vector<ButtonSpec> buttons;
    std::vector<TableSpec> tableView;
    eng::Value doc;  // the decoded file, for keys of one screen (imageListPath ...)
};

// ---- what a screen is --------------------------------------------------------------

struct ScreenSpec {
    std::string scene;         // for diagnostics
    std::string templateFile;  // "tpl_ranking.json", read from "tpl/"
    std::string startEvent = "start";
    std::string refreshEvent = "refresh";
    int64_t firstSelection = kNotChosen;
    bool twoTables = true;
    // Which tableView entry (from 0) describes which table; one-table screens use groupEntry.
    size_t listEntry = 0, groupEntry = 1;
    // The button (from 0) whose place the spinner takes.
    size_t spinnerButton = 1;
    // Handler names offered to the template.
    std::vector<std::string> handlers;
    // Cloud functions the template may name for each table.
    std::vector<std::string> groupsFunctions, listFunctions;
    // False: an empty entries reply is shown but not stored (the battle screen).
    bool cacheEmptyList = true;
    // False: the scroll bars stay hidden whatever the template's hideScrollBar says.
    bool scrollBarFromTemplate = true;
};

class ListScreen;

struct Hooks {
    // Request fields besides the envelope. Defaults: {playerId} and {idTeam = selection}.
    std::function<eng::Value(ListScreen&)> groupsRequest, listRequest;
    // The part of the entries cache name after goList "."; default: the selection.
    std::function<std::string(ListScreen&)> listCacheKey;
    // Row params of a record at a position (from 1, counting the rows shown). Defaults:
    // standardGroupRow and mappedRow. Nil leaves the record out.
    std::function<eng::Value(ListScreen&, const eng::Value& record, size_t pos)> groupRow, listRow;
    // Row drawing and touches. Defaults: the standard group row and the group selection;
    // the list table draws nothing and ignores touches unless given.
    std::function<void(ListScreen&, eng::RowEvent&)> renderGroup, touchGroup, renderList, touchList;
    std::function<void(ListScreen&)> touchHome, touchKey;
    // The background under everything (default: the theme's scene background).
    std::function<void(ListScreen&, eng::Group* view)> background;
    // What the screen shows when its template cannot be used.
    std::function<void(ListScreen&, eng::Group* view)> fallback;
};

class ListScreen : public std::enable_shared_from_this<ListScreen> {
public:
    static std::shared_ptr<ListScreen> make(ScreenSpec spec, Hooks hooks = {});
    ~ListScreen();

    // Reads the template and builds into view: background, title, subtitle, buttons,
    // spinner, then emits the start and refresh events. False (nothing of the template
    // built, hooks.fallback drawn) when the template cannot be used.
    bool build(eng::Group* view, const std::string& title, const std::string& subTitle);
    // The screen goes: spinner stopped, every handler of its emitters and its awaited
    // pictures dropped. Replies arriving later change nothing. Safe to call twice.
    void leave();
    bool alive() const { return built_ && !left_; }

    const ScreenSpec& spec() const { return spec_; }
    // Null until build() read a usable template.
    const ListTemplate* tpl() const { return tpl_ ? &*tpl_ : nullptr; }
    const TableSpec* groupSpec() const;
    const TableSpec* listSpec() const;
    const std::vector<std::string>& diagnostics() const { return diagnostics_; }

    const eng::Value& groups() const { return groups_; }
    const eng::Value& list() const { return list_; }
    int64_t groupStatus() const { return groupStatus_; }
    void setGroupStatus(int64_t id) { groupStatus_ = id; }
    // The tap rule: an id other than the selection becomes it, "list_refresh" is emitted and
    // the group table drawn again; the selected id does nothing. True when it changed.
    bool select(int64_t id);
    // Asks for the entries of the selection again ("list_refresh"), as a tap on the selected
    // group does on the battle screen; nothing on one-table screens.
    void reloadList();
    // touchRefresh: emits the refresh event.
    void refresh();
    // Between the refresh event and "refreshGroup".
    bool loadingGroups() const { return loadingGroups_; }

    eng::ButtonPtr button(const std::string& name) const;
    eng::TableViewPtr table(const std::string& name) const;
    const eng::ImagePtr& spinner() const { return spinner_; }
    eng::Group* view() const { return view_; }

    // Picture files whose file-ready event the group rows wait for.
    const std::vector<std::string>& awaitedFiles() const { return awaited_; }
    // Runs ready() once when the file-ready event of file fires (while the screen lives);
    // every waiter of one file runs. With group true the file joins awaitedFiles() and its
    // waiters go at the next refresh.
    void awaitFile(const std::string& file, std::function<void()> ready, bool group);

    // Diagnostic output, also kept in diagnostics().
    void diag(const std::string& line);

private:
    ListScreen(ScreenSpec spec, Hooks hooks);
    void makeRoles();
    void makeButtons(eng::Group* view);
    void makeSpinner(eng::Group* view);
    void makeTables();
    void loadGroups();
    void loadList();
    void rebuildGroups();
    void rebuildList();
    void rebuild(const eng::TableViewPtr& t, const TableSpec& spec, const eng::Value& records, bool group);
    void startSpinner();
    void stopSpinner();
    std::string listCacheName();
    void run(const std::string& handler, eng::RowEvent* e);
    bool offers(const std::string& handler) const;
    bool allowed(const std::string& fn, const std::vector<std::string>& names) const;
    Bruvant::Ptr role(const std::string& name);

    ScreenSpec spec_;
    Hooks hooks_;
    std::optional<ListTemplate> tpl_;
    std::vector<std::string> diagnostics_;
    eng::Group* view_ = nullptr;
    eng::Value groups_ = eng::Value::table(), list_ = eng::Value::table();
    int64_t groupStatus_ = kNotChosen;
    bool built_ = false, left_ = false, loadingGroups_ = false;
    uint64_t groupsSeq_ = 0, listSeq_ = 0;
    std::map<std::string, Bruvant::Ptr> roles_;
    std::map<std::string, eng::ButtonPtr> buttons_;
    std::map<std::string, eng::TableViewPtr> tables_;
    eng::ImagePtr spinner_;
    eng::TimerId spinTimer_ = 0;
    std::vector<std::string> awaited_;
    std::map<std::string, std::vector<std::function<void()>>> waiters_;
};
using ListScreenPtr = std::shared_ptr<ListScreen>;

// ---- template loading --------------------------------------------------------------

struct Loaded {
    std::optional<ListTemplate> tpl;
    std::string problem;  // why there is none
};
// The decoded document checked against the screen: an object whose tables the screen
// needs are there, texts within kMaxTextBytes, at most kMaxButtons buttons and kMaxTables
// tables, numbers finite and within +-4096 (sizes not negative, row heights 8 to 320).
Loaded parseTemplate(const eng::Value& doc, const ScreenSpec& spec);
// "tpl/<spec.templateFile>" of the documents folder (missing or undecodable: no template).
Loaded loadTemplate(const ScreenSpec& spec);

// ---- layout maths ------------------------------------------------------------------

// "+" adds the offset, "-" subtracts it, anything else leaves v.
double shifted(double v, const std::string& sign, double offset);
struct Point {
    double x = 0, y = 0;
};
struct Frame {
    double left = 0, top = 0, width = 0, height = 0;
};
Point buttonCentre(const ButtonSpec& b, double offsetX, double offsetY);
// hOffsetY moves the height by twice offsetY; wOffsetX the width by offsetX once.
Frame tableFrame(const TableSpec& t, double offsetX, double offsetY);
// A table's background: its colour name, white when absent or not in the colour table.
eng::Color tableBackground(const TableSpec& t);
// A colour name through the colour table, nullopt when absent or unknown.
std::optional<eng::Color> namedColour(const std::string& name);

// ---- the shared row pieces ---------------------------------------------------------

// The record's field that params maps key to; nil when the map or the record lacks it.
eng::Value mapped(const eng::Value& record, const eng::Value& params, const std::string& key);
// Group row values: row, groupTitle and obs (""), groupId (1), image (the flag path),
// teamImage and imageUrl when the record has a teamImage.
eng::Value standardGroupRow(const eng::Value& record, const eng::Value& params, size_t pos);
// Entries row values: row and each params key mapped, absent ones nil.
eng::Value mappedRow(const eng::Value& record, const eng::Value& params, size_t pos);
// Player names on entries rows: the first 30 bytes (a cut inside a character moves back to
// its start), A-Z lower-cased, tidied and capitalised; "..." when shorter than the name.
std::string listName(const std::string& name);
// The personality type mark: "1".."9", else "?" (10, not a number, out of range).
std::string typeMark(const eng::Value& type);
// Whether the edition shows the type mark (the platform record's isZovra).
bool showTypeMark();
// A bare picture file name: no folder, no "..", printable, at most 128 bytes.
bool bareName(const eng::Value& name);
// "images/flags/<flag>", "images/flags/globe.png" when absent or not a bare name.
std::string groupFlag(const eng::Value& flag);
// "images/flags/<lower-cased code>.png", "images/flags/eu.png" when absent or not bare.
std::string countryFlag(const eng::Value& code);
// Comma-separated multi-language team names, each in lang, joined by ", ".
std::string teamNames(const eng::Value& team, const std::string& lang);
// Ranking row fills by position: 1 the row's over colour, 2 "whitesmoke", later rows the
// default colour when drawn and white once touched.
eng::Color rankingFill(size_t pos, const RowSpec& row, bool touched);

// Ranking rows (the game ranking and the battle ranking): the row's fills by its position,
// when drawn (touched false) and on every touch (touched true), so a touch never shows a
// highlight of its own; hook-ready as Hooks::touchList.
void fillRankingRow(ListScreen& s, eng::RowEvent& e, bool touched);
void touchRankingRow(ListScreen& s, eng::RowEvent& e);
// What a ranking row's drawing needs, its fills applied; nullopt when the row is not drawn.
struct RankingRow {
    eng::Group* group = nullptr;
    eng::Value params;
    const RowSpec* spec = nullptr;
    size_t pos = 0;
    double height = 0, width = 0;  // the row's, in row-local units
    bool first = false;            // the highlighted first row, whose texts are white
};
std::optional<RankingRow> beginRankingRow(ListScreen& s, eng::RowEvent& e);
// The position of a ranking row (its `row`, else its index).
size_t rankingPosition(const eng::RowEvent& e);
// The position number at (x, half the row height), 20 points, in the title colour.
eng::TextPtr drawRankPosition(eng::Group* row, size_t pos, const RowSpec& spec, double x, double height);
// The player's 46 by 46 circle picture at (64, half the row height), its flag (16 by 16) on
// the lower right and its type mark on the lower left.
void drawRankPicture(ListScreen& s, eng::Group* row, const eng::Value& params, const std::string& flag,
                     double height);

// Drawing pieces of rows, in row-local units.
// The standard group row: title and note 162 wide at 60 + leftInset/2, the picture 32 by 32
// at (32 + leftInset/2, half the row height); with highlight, the selected row black at
// alpha 0.2 (the one-table picker highlights nothing).
void drawGroupRow(ListScreen& s, eng::RowEvent& e, bool highlight = true);
// The 46 by 46 circle picture of an entries row (image, else profileimage, else fetched from
// imageUrl into profileimage and filled on its file-ready event).
eng::ShapePtr drawEntryPicture(ListScreen& s, eng::Group* row, const eng::Value& params, double x, double y,
                               double size = 46);
// The type mark centred at (x, y) when showTypeMark().
void drawTypeMark(eng::Group* row, const eng::Value& type, double x, double y);
// A documents picture (the resource placeholder when missing) of size by size at (x, y).
eng::ImagePtr drawPicture(eng::Group* row, const std::string& path, double x, double y, double size);
// A left-aligned text with its left edge at x, centred on y, shrunk to width (8, step 1).
eng::TextPtr drawRowText(eng::Group* row, const std::string& text, double x, double y, double width,
                         double fontSize, const std::string& colour);

}  // namespace kex::lists
