/*
 * Gives list-screen tests a fixture that stands in for the cloud, the record store and the toasts.
 * A test opens a screen over template text, finds the requests it made in `calls`, and answers
 * them one at a time with `ok` or `failure` values. What the screen then does can be read back
 * from its drawn rows, from `store`, or from the recorded toasts and events. Nothing here answers
 * a request by itself, so a test controls the order of replies.
 */
#pragma once
// The list-screen tests' set-up: a headless stage on the virtual clock, fresh records over a
// documents folder of their own, a per-player store kept as JSON texts, every cloud call
// held until the test answers it, toasts and bus events recorded.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/services.h"
#include "core/list_screen.h"
#include "engine/core/json.h"
#include "engine/gfx/testing/harness.h"
#include "engine/io/files.h"
#include "game/game_quiz_mod.h"
#include "libs/Bruvant.h"
#include "tests/support/app_fixture.h"
#include "utils/screen.h"

namespace liststest {

using eng::Value;

// The check is an EXPECT, so text that does not parse marks the test failed but still returns the
// nil value and lets the test run on.
inline Value json(const std::string& text) {
    Value v = eng::json::parseOrNil(text);
    EXPECT_FALSE(v.isNil()) << "fixture does not parse: " << text;
    return v;
}

// Replies come in two shapes: this one holds its payload under "result", while `failure` has
// "error" and "errorCode" and no "result" key.
inline Value ok(Value result) { return Value::table({{"result", result}}); }
inline Value failure() { return Value::table({{"error", "Timed out"}, {"errorCode", -1}}); }

// A two-table template written by hand: the list table first, the group table second.
inline const char* kTwoTables = R"({
 "groups": "fn_groups", "list": "fn_list", "goGroups": "cache_groups", "goList": "cache_list",
 "pageTitle": {"x": 240, "y": 20, "fontSize": 18, "color": "white"},
 "pageSubTitle": {"x": 240, "y": 40, "fontSize": 11, "color": "whitesmoke"},
 "buttons": [
  {"name": "homeButton", "width": 40, "height": 40, "defaultFile": "b.png", "overFile": "b.png",
   "onRelease": "touchHome", "x": 32, "y": 32, "offsetX": "+", "offsetY": "+"},
  {"name": "refreshButton", "width": 40, "height": 40, "defaultFile": "r.png", "overFile": "r.png",
   "onRelease": "touchRefresh", "x": 448, "y": 32, "offsetX": "-", "offsetY": "+"}],
 "tableView": [
  {"name": "listTable", "top": 64, "left": 200, "width": 280, "height": 256, "offsetY": "-", "hOffsetY": "+",
   "onRowRender": "onRowRenderList", "onRowTouch": "onRowTouchList",
   "row": {"rowHeight": 56, "rowColor": {"default": "white", "over": "lightskyblue"},
           "params": {"groupTitle": "name", "groupId": "playerId", "countryImage": "country"},
           "tpl": {"groupTitle": {"fontSize": 12, "color": "black"}, "obs": {"fontSize": 9, "color": "grey"}}}},
  {"name": "groupTable", "top": 64, "left": 0, "width": 200, "height": 256, "offsetY": "-", "hOffsetY": "+",
   "onRowRender": "onRowRenderGroup", "onRowTouch": "onRowTouchGroup",
   "row": {"rowHeight": 46, "rowColor": {"default": "white", "over": "lightskyblue"},
           "params": {"groupTitle": "groupTitle", "obs": "obs", "groupId": "idTeam", "image": "flag"},
           "tpl": {"groupTitle": {"fontSize": 12, "color": "black"}, "obs": {"fontSize": 9, "color": "grey"}}}}]
})";

class ListScreenTest : public ::testing::Test {
protected:
    struct Call {
        std::string name;
        Value table;
        int mode = 0;
        kex::Services::Reply reply;
        bool answered = false;
    };

    // Declaration order matters: `scope` is built from this harness's runtime, so `h` must come
    // first. Members are destroyed in reverse, so `view` and `ear` go while the runtime scope is
    // still in place.
    eng::testing::Harness h{false};
    eng::Runtime::Scope scope{h.runtime()};
    std::string docs = kextest::freshFolder("kex_social_lists");
    std::map<std::string, std::string> store;  // record name -> JSON text
    // Requests in the order they were made. Entries stay after being answered, so an index keeps
    // meaning the same request for the whole test.
    std::vector<Call> calls;
    std::vector<std::string> toasts;
    std::vector<std::string> events;
    kex::Bruvant::Ptr ear = kex::Bruvant::new_();
    eng::GroupPtr view;

    void SetUp() override {
        kextest::freshGlobals(docs, Value::table());
        kex::SX().load();
        kex::game_quiz_mod() = kex::GameQuizMod{};
        kex::game_quiz_mod().info = Value::table({{"interneterror", "No connection"}});
        kex::language() = "en";
        kex::Services& sv = kex::services();
        // Each load parses the stored text anew, so changes to a loaded value do not reach `store`
        // until it is saved. An unknown name gives nil.
        sv.loadRecord = [this](const std::string& n) {
            auto it = store.find(n);
            return it == store.end() ? Value() : eng::json::parseOrNil(it->second);
        };
        sv.saveRecord = [this](const std::string& n, const Value& v) { store[n] = eng::json::stringify(v); };
        sv.call = [this](const std::string& name, Value table, int mode, kex::Services::Reply reply) {
            // The reply is kept, not run, which leaves the request pending until `answer` is
            // called with its index.
            calls.push_back({name, table, mode, std::move(reply)});
        };
        sv.toast = [this](const std::string& t) { toasts.push_back(t); };
        kex::PLAYER().set("playerId", 5);
        view = eng::newGroup(h.stage().scenesLayer().get());
        // Capturing `n` by value is enough, as it points to a string literal that outlives the
        // handler. Only the event's name is recorded; its payload is dropped.
        for (const char* n : {"start", "refresh", "refreshGroup", "list_refresh", "refreshList"})
            ear->on(n, [this, n](const Value&) { events.push_back(n); });
    }
    void TearDown() override {
        kex::Bruvant::release(ear);
        std::filesystem::remove_all(docs);
    }

    // `rel` may contain folders, which are created first. A failed ASSERT returns from this helper
    // only, so the calling test carries on.
    void write(const std::string& rel, const std::string& text) {
        auto p = std::filesystem::path(docs) / rel;
        std::filesystem::create_directories(p.parent_path());
        ASSERT_TRUE(eng::fs::writeFileAtomic(p.string(), text));
    }
    // Each request can be answered once; a second answer, or an index past the end, fails the test
    // without running a reply.
    void answer(size_t i, const Value& reply) {
        ASSERT_LT(i, calls.size());
        ASSERT_FALSE(calls[i].answered);
        calls[i].answered = true;
        calls[i].reply(reply);
    }
    // With no requests yet, `size() - 1` wraps to the largest size_t, which the range check in
    // `answer` turns into a test failure.
    void answerLast(const Value& reply) { answer(calls.size() - 1, reply); }
    Value stored(const std::string& name) const {
        auto it = store.find(name);
        return it == store.end() ? Value() : eng::json::parseOrNil(it->second);
    }

    // The handler and function names must match those in `kTwoTables`, for example "touchHome" for
    // its home button and "fn_groups" for its "groups" entry.
    static kex::lists::ScreenSpec twoTableSpec() {
        kex::lists::ScreenSpec s;
        s.scene = "test_list";
        s.templateFile = "tpl_test.json";
        s.firstSelection = 0;
        s.handlers = {"touchHome", "touchRefresh", "onRowRenderGroup", "onRowTouchGroup", "onRowRenderList",
                      "onRowTouchList"};
        s.groupsFunctions = {"fn_groups"};
        s.listFunctions = {"fn_list"};
        return s;
    }
    // A screen built over the template text (written as tpl/tpl_test.json).
    kex::lists::ListScreenPtr open(const std::string& tplText, kex::lists::ScreenSpec spec = twoTableSpec(),
                                   kex::lists::Hooks hooks = {}) {
        // The file name has to be read here, before `spec` is moved from on the next line. The
        // default spec writes tpl/tpl_test.json under `docs`.
        write("tpl/" + spec.templateFile, tplText);
        auto s = kex::lists::ListScreen::make(std::move(spec), std::move(hooks));
        s->build(view.get(), "Title", "Sub");
        return s;
    }
    // The texts drawn in a row of a table, after a frame has drawn it.
    std::vector<std::string> rowTexts(const eng::TableViewPtr& t, size_t index) {
        // Rows get their view when drawn, so the clock moves before the row is looked up. A
        // missing table, a missing row and an undrawn row all give an empty list, the same as a
        // row without texts.
        h.advance(20);
        std::vector<std::string> out;
        eng::Row* r = t ? t->row(index) : nullptr;
        if (!r || !r->view) return out;
        for (size_t i = 0; i < r->view->numChildren(); ++i)
            if (auto txt = std::dynamic_pointer_cast<eng::Text>(r->view->child(i))) out.push_back(txt->text());
        return out;
    }
};

}  // namespace liststest
