// The list-screen templates "tpl/tpl_<name>.json" (core/list_screen.*): they come with
// the content packages, so a package decides what they hold. Input: one byte picks the
// screen the template is read for, the rest is the file. A template is refused with a
// reason or taken within its bounds, never a crash.
#include <cmath>
#include <string>

#include "core/list_screen.h"
#include "engine/core/json.h"
#include "fuzz/support.h"

namespace lists = kex::lists;

namespace {

lists::ScreenSpec spec(int which) {
    lists::ScreenSpec s;
    s.scene = "fuzz";
    s.templateFile = "tpl_fuzz.json";
    s.handlers = {"touchHome", "touchRefresh", "onRowRenderGroup", "onRowTouchGroup", "onRowRenderList",
                  "onRowTouchList"};
    s.groupsFunctions = {"xApp_get_teams"};
    s.listFunctions = {"xApp_get_battle_rank", "xApp_get_team_members"};
    switch (which % 3) {
        case 0: break;                                           // two tables: list, then groups
        case 1: s.twoTables = false; s.groupEntry = 0; break;    // one table
        default: s.listEntry = 1; s.groupEntry = 0; s.spinnerButton = 0; break;
    }
    return s;
}

bool bounded(double v) { return std::isfinite(v) && std::fabs(v) <= 4096; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kexfuzz::Input in;
    if (!kexfuzz::split(data, size, in)) return 0;
    eng::json::ParseResult r = eng::json::parse(in.rest);
    const eng::Value doc = r.ok() ? r.value : eng::Value();
    lists::Loaded got = lists::parseTemplate(doc, spec(in.mode));
    if (!got.tpl) {
        kexfuzz::check(!got.problem.empty(), "a template refused without a reason");
        return 0;
    }
    const lists::ListTemplate& t = *got.tpl;
    kexfuzz::check(t.buttons.size() <= lists::kMaxButtons, "more buttons than the bound");
    kexfuzz::check(t.tableView.size() <= lists::kMaxTables, "more tables than the bound");
    for (const lists::TextPlace* p : {&t.pageTitle, &t.pageSubTitle})
        kexfuzz::check(bounded(p->x) && bounded(p->y) && bounded(p->fontSize), "a text placed out of bounds");
    kexfuzz::touch(t.doc);
    return 0;
}
