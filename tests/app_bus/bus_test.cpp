// The event bus: scripted scenarios over three emitters, the start-up chain on
// EVENT, the registry, FX::offEvents and the diagnostic listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>

#include "app/globals.h"
#include "engine/core/log.h"
#include "libs/Bruvant.h"

using eng::Value;
using kex::Bruvant;

namespace {

std::vector<std::string> split(const std::string& s, const std::string& sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        std::string piece = s.substr(start, at == std::string::npos ? std::string::npos : at - start);
        size_t a = piece.find_first_not_of(' '), b = piece.find_last_not_of(' ');
        out.push_back(a == std::string::npos ? "" : piece.substr(a, b - a + 1));
        if (at == std::string::npos) return out;
        start = at + sep.size();
    }
}

// Runs a script of bus steps over emitters A, B and C. Handlers log their runs
// as "<holder>.<name><<caller>", with "!" when the emission carried the mark.
//   E.on name [=> step; step]   E.once name [=> ...]   E.off name   E.allOff
//   E.mute   E.unmute   E.emit name   E.throw name (a handler that fails)
//   ran r1 r2 ...  (the runs since the last check, in any order; "ran -" for none)
//   has E.name   lacks E.name   marked E   unmarked E
class Script {
public:
    // The label sits in the emitter's own table, which handlers receive as the record's caller;
    // that is how a run can be logged with the name of its emitter.
    Script() {
        for (const char* n : {"A", "B", "C"}) {
            auto e = Bruvant::new_();
            e->object().set("label", n);
            em_[n] = e;
        }
    }
    // Release takes the emitters off the registry. Without it their handlers, which hold this
    // Script's address, could still be reached by emissions of later tests.
    ~Script() {
        for (auto& [n, e] : em_) Bruvant::release(e);
    }

    void run(const std::vector<std::string>& steps) {
        for (const std::string& s : steps) step(s);
    }

private:
    std::string label(const Value& obj) { return obj["label"].asString(); }

    // A misspelt emitter throws and so ends the test, where a skipped step might let it pass.
    Bruvant& E(const std::string& n) {
        auto it = em_.find(n);
        if (it == em_.end()) throw std::runtime_error("no emitter " + n);
        return *it->second;
    }

    // Runs one step of the script. Handlers call it again for the steps after "=>", so it is
    // re-entered while an outer emit is still on the stack.
    void step(const std::string& s) {
        // Traces nest with the calls, so a failure inside a handler's step also shows the step
        // whose emission led there.
        SCOPED_TRACE(s);
        std::string head = s, body;
        if (size_t arrow = s.find("=>"); arrow != std::string::npos) {
            head = s.substr(0, arrow);
            body = s.substr(arrow + 2);
        }
        std::vector<std::string> w = split(head, " ");
        // Splitting at single spaces leaves empty words, such as the one before "=>", and they
        // would shift the positions read below.
        w.erase(std::remove(w.begin(), w.end(), ""), w.end());
        if (w[0] == "ran") {
            std::vector<std::string> want(w.begin() + 1, w.end());
            if (want == std::vector<std::string>{"-"}) want.clear();
            // Both sides are sorted because the order among receivers is not part of the check.
            // Repeated runs still count, as equal entries stay side by side and the lengths must
            // agree.
            std::sort(want.begin(), want.end());
            std::sort(runs_.begin(), runs_.end());
            EXPECT_EQ(runs_, want);
            // Cleared so that the next "ran" covers only the emissions after this one.
            runs_.clear();
            return;
        }
        if (w[0] == "has" || w[0] == "lacks") {
            // The first dot parts emitter and event: "A.x" asks emitter A about "x".
            auto dot = w[1].find('.');
            bool has = E(w[1].substr(0, dot)).hasHandler(w[1].substr(dot + 1));
            EXPECT_EQ(has, w[0] == "has");
            return;
        }
        if (w[0] == "marked" || w[0] == "unmarked") {
            EXPECT_EQ(E(w[1]).isOnceMarked(), w[0] == "marked");
            return;
        }
        // "A.emit x" gives who "A" and op "emit", with the event name left in w[1].
        auto dot = w[0].find('.');
        std::string who = w[0].substr(0, dot), op = w[0].substr(dot + 1);
        Bruvant& e = E(who);
        if (op == "on" || op == "once") {
            std::string name = w.at(1);
            std::vector<std::string> actions;
            if (!body.empty()) actions = split(body, ";");
            // The handler runs long after this call has returned, so name, owner and actions are
            // captured by value. Only this is held by address, which the destructor's release
            // accounts for.
            Bruvant::Handler h = [this, who, name, actions](const Value& ev, const Bruvant::Args&) {
                // Logged before the actions, so that a nested emission finds the outer run already
                // recorded. The caller is the emitter of the event, not the holder: "B.y<A!" is
                // B's handler run by A's marked emission.
                runs_.push_back(who + "." + name + "<" + label(ev["caller"]) + (ev["isOnce"].truthy() ? "!" : ""));
                for (const std::string& a : actions) step(a);
            };
            if (op == "on") e.on(name, h);
            else e.once(name, h);
        } else if (op == "throw") {
            std::string name = w.at(1);
            // The run is noted before the throw, since nothing after it would execute. Its entry
            // carries neither caller nor mark.
            e.on(name, [this, who, name](const Value&, const Bruvant::Args&) {
                runs_.push_back(who + "." + name + "(failed)");
                throw std::runtime_error("handler failure");
            });
        } else if (op == "off") {
            e.off(w.at(1));
        } else if (op == "allOff") {
            e.allOff();
        } else if (op == "mute") {
            e.mute(true);
        } else if (op == "unmute") {
            e.mute(false);
        } else if (op == "emit") {
            e.emit(w.at(1));
        } else {
            ADD_FAILURE() << "unknown step " << s;
        }
    }

    // Keeps the emitters alive by name; their place on the bus is a separate matter, ended by
    // release.
    std::map<std::string, Bruvant::Ptr> em_;
    // The handler runs since the last "ran" step, nested ones included.
    std::vector<std::string> runs_;
};

// One row of the table below: a name for the test and the steps it runs.
struct Scenario {
    const char* name;
    std::vector<std::string> steps;
};

// GoogleTest finds this through the argument's type and prints the name in its reports instead of
// the bytes of the struct.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class BusScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(BusScenario, Runs) {
    // Other tests' emitters (EVENT among them) hold no handlers of these names.
    Script script;
    script.run(GetParam().steps);
}

// The rule behind these rows: once marks the emitter, not the handler. The emitter's next
// emission, of whatever name, carries the mark, drops the handlers it reaches and clears the mark
// at its end. In NestedEmissionsUntilTheFirstEnds, "outer" starts marked and "q" inside it is
// still marked; the end of "q" clears the mark, so "r" runs plain and C keeps its handler. "outer"
// is dropped all the same, as its own delivery began with the mark.
const Scenario kScenarios[] = {
    {"BothEmittersHearOneEmission",
     {"A.on x", "B.on x", "B.emit x", "ran A.x<B B.x<B", "has A.x", "has B.x"}},
    {"SecondRegistrationReplacesFirst",
     {"A.on x => B.on marker", "A.on x", "A.emit x", "ran A.x<A", "lacks B.marker"}},
    {"MarkReachesOtherNamesAndReceivers",
     {"A.once x", "B.on y", "marked A", "A.emit y", "ran B.y<A!", "lacks B.y", "unmarked A",
      "A.emit x", "ran A.x<A", "has A.x"}},
    {"OnceHandlerSurvivesAnotherEmittersEmission",
     {"A.once x", "B.emit x", "ran A.x<B", "has A.x", "marked A"}},
    {"MarkClearedWhenNoHandlerRuns",
     {"A.once x", "A.emit nobody", "ran -", "unmarked A", "A.emit x", "ran A.x<A", "has A.x"}},
    {"NestedEmissionsUntilTheFirstEnds",
     {"B.on q", "C.on r", "A.once outer => A.emit q; A.emit r", "A.emit outer",
      "ran A.outer<A! B.q<A! C.r<A", "lacks A.outer", "lacks B.q", "has C.r", "unmarked A"}},
    {"OnceInsideOwnEmissionIsClearedByIt",
     {"A.on go => A.once later", "A.emit go", "ran A.go<A", "unmarked A", "A.emit later", "ran A.later<A",
      "has A.later", "has A.go"}},
    {"MutedEmitterHearsNothingAndKeepsHandlers",
     {"A.on x", "B.on x", "A.mute", "B.emit x", "ran B.x<B", "has A.x", "A.emit x", "ran B.x<A",
      "A.allOff", "lacks A.x", "B.emit x", "ran B.x<B", "A.on x", "B.emit x", "ran A.x<B B.x<B"}},
    {"HandlerReplacedDuringMarkedDeliveryIsLost",
     {"A.once x => A.on x", "A.emit x", "ran A.x<A!", "lacks A.x"}},
    {"OffOfUnknownNameDoesNothing", {"A.on x", "A.off nothing", "has A.x", "A.off x", "lacks A.x"}},
    {"FailingHandlerLeavesTheRestRunning",
     {"A.throw x", "B.once x", "B.emit x", "ran A.x(failed) B.x<B!", "lacks A.x", "lacks B.x", "unmarked B"}},
    {"MarkOfReceiverPlaysNoPart", {"A.once y", "B.on x", "A.on x", "B.emit x", "ran A.x<B B.x<B", "has A.x",
                                   "has B.x", "marked A"}},
};

// The scenario's name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Bus, BusScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Bus, ArgumentsAndRecordReachHandlers) {
    auto a = Bruvant::new_();
    // Copied out of the handler so the checks can follow the emission; they rely on emit having
    // delivered before it returns.
    std::vector<Value> seen;
    Value record;
    a->on("args", [&](const Value& ev, const Bruvant::Args& args) {
        record = ev;
        seen = args;
    });
    Value payload = Value::table({{"k", 1}});
    a->emit("args", 7, "text", payload);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].asNumber(), 7);
    EXPECT_EQ(seen[1].asString(), "text");
    EXPECT_TRUE(seen[2] == payload);  // the same table, not a copy
    EXPECT_EQ(record["name"].asString(), "args");
    EXPECT_TRUE(record["caller"] == a->object());
    // The fallback is true so that a record without the field fails here rather than passing as
    // false.
    EXPECT_FALSE(record["isOnce"].asBool(true));
    Bruvant::release(a);
}

TEST(Bus, NewKeepsObjectFieldsAndResetsState) {
    // The emitter is built upon this existing table, and the fields already in it have to survive.
    Value srv = Value::table({{"install", 2}});
    auto e = Bruvant::new_(srv);
    EXPECT_EQ(e->object()["install"].asNumber(), 2);
    // Handler, mark and mute are all set first, so that the second new_ has something of each to
    // reset.
    e->once("x", [](const Value&) {});
    e->mute(true);
    size_t before = Bruvant::count();
    // A table has one emitter at most: new_ on the same table gives back the registered one,
    // reset, and the count does not grow.
    auto again = Bruvant::new_(srv);
    EXPECT_EQ(again.get(), e.get());
    EXPECT_EQ(Bruvant::count(), before);
    EXPECT_FALSE(e->hasHandler("x"));
    EXPECT_FALSE(e->isMuted());
    EXPECT_FALSE(e->isOnceMarked());
    // The table leads back to its emitter only while that is registered, although e still holds
    // the object after the release.
    EXPECT_EQ(Bruvant::fromObject(srv).get(), e.get());
    Bruvant::release(e);
    EXPECT_EQ(Bruvant::fromObject(srv), nullptr);
}

TEST(Bus, RegistryCountAndRelease) {
    // EVENT and other emitters may be registered already, so the counts are taken relative to this
    // one.
    size_t before = Bruvant::count();
    auto a = Bruvant::new_(), b = Bruvant::new_(), c = Bruvant::new_();
    Bruvant::release(b);
    EXPECT_EQ(Bruvant::count(), before + 2);
    Bruvant::release(b);  // no longer registered: nothing
    Bruvant::release(nullptr);
    EXPECT_EQ(Bruvant::count(), before + 2);

    int heard = 0;
    // The pointer b is still valid and accepts handlers; release ended only its part in receiving.
    b->on("ping", [&](const Value&) { ++heard; });
    a->emit("ping");
    EXPECT_EQ(heard, 0);  // a released emitter receives nothing
    b->emit("ping");      // but may still emit to the registered ones
    Bruvant::release(a);
    Bruvant::release(c);
    EXPECT_EQ(Bruvant::count(), before);
}

TEST(Bus, EmitterMadeDuringEmissionDoesNotReceiveIt) {
    auto a = Bruvant::new_();
    Bruvant::Ptr late;
    int lateHeard = 0;
    a->on("x", [&](const Value&) {
        // Keeps the second emission from making another emitter and replacing the one under test.
        if (late) return;
        late = Bruvant::new_();
        late->on("x", [&](const Value&) { ++lateHeard; });
    });
    // The new emitter is registered with a handler for "x" while "x" is being delivered, yet hears
    // nothing of it. The next emission reaches it, which shows that the registration itself
    // worked.
    a->emit("x");
    EXPECT_EQ(lateHeard, 0);
    a->emit("x");
    EXPECT_EQ(lateHeard, 1);
    Bruvant::release(a);
    Bruvant::release(late);
}

TEST(Bus, ReleasedAndDroppedWhileItsOwnHandlerRuns) {
    auto a = Bruvant::new_();
    int after = 0;
    a->on("bye", [&](const Value&) {
        // After these two statements no owner is left outside the bus, yet the handler goes on to
        // use its captures. The bus therefore has to keep emitter and handler alive until the call
        // returns.
        Bruvant::release(a);
        a.reset();  // the last outside reference
        ++after;
    });
    // The variable a is emptied during the call; a raw pointer names the emitter without adding an
    // owner that would hide a too early destruction.
    Bruvant* raw = a.get();
    raw->emit("bye");
    EXPECT_EQ(after, 1);
    EXPECT_EQ(a, nullptr);
}

// The main module's first registration on EVENT is a once, so "setup" and the
// chain it starts are one-shot, and a second platform reply's "setup" finds
// no handler.
TEST(Bus, StartUpChainRunsOnce) {
    // EVENT is one emitter for the whole process, so what this test registers has to be taken off
    // again at its end.
    auto& EVENT = kex::EVENT();
    ASSERT_TRUE(EVENT);
    std::vector<std::string> ran;
    const std::vector<std::string> chain = {"install_did", "setup", "goUnzip", "bucket", "goSplashOrMenu"};
    // This once sets the mark on EVENT. The test never emits "install_did", so the mark is left
    // for whatever EVENT emits first, and this handler outlives the chain.
    EVENT->once("install_did", [&](const Value&) { ran.push_back("install_did"); });
    EVENT->on("setup", [&](const Value&) {
        ran.push_back("setup");
        EVENT->emit("goUnzip");
    });
    EVENT->on("goUnzip", [&](const Value&) {
        ran.push_back("goUnzip");
        EVENT->emit("bucket");
    });
    EVENT->on("bucket", [&](const Value&) { ran.push_back("bucket"); });
    EVENT->on("goSplashOrMenu", [&](const Value&) { ran.push_back("goSplashOrMenu"); });

    // "setup" carries the mark, and "goUnzip" and "bucket" are emitted from inside it before any
    // emission has ended, so all three run marked. "goSplashOrMenu" is not emitted and keeps its
    // handler.
    EVENT->emit("setup");
    EXPECT_EQ(ran, (std::vector<std::string>{"setup", "goUnzip", "bucket"}));
    EXPECT_FALSE(EVENT->hasHandler("setup"));
    EXPECT_FALSE(EVENT->hasHandler("goUnzip"));
    // "bucket" was emitted inside "goUnzip", which was still running: dropped too.
    EXPECT_FALSE(EVENT->hasHandler("bucket"));
    EXPECT_TRUE(EVENT->hasHandler("install_did"));
    EXPECT_TRUE(EVENT->hasHandler("goSplashOrMenu"));

    ran.clear();
    EVENT->emit("setup");
    // With the handler of "setup" gone the chain cannot start, so nothing is added even though
    // later links may be registered.
    EXPECT_TRUE(ran.empty());
    kex::FX::offEvents(*EVENT, chain);
}

// Pinned as it stands: a screen's once on EVENT makes the next EVENT emission
// one-shot everywhere, so a lasting handler of whatever comes next (a hub
// invitation) is dropped after one run while the screen's once handler stays.
TEST(Bus, OnceMarkDropsTheNextLastingHandler) {
    auto& EVENT = kex::EVENT();
    auto screen = Bruvant::new_();
    int invites = 0, fileReady = 0;
    screen->on("insertInvite", [&](const Value&) { ++invites; });
    // Sets the mark on EVENT for the next emission, which here is not the file's but the
    // invitation's.
    EVENT->once("images/avatars/2.png", [&](const Value&) { ++fileReady; });

    // The first emission uses up the mark: the screen's handler runs, making invites 1, and is
    // dropped. The second finds no handler, so the count stays.
    EVENT->emit("insertInvite");
    EVENT->emit("insertInvite");
    EXPECT_EQ(invites, 1);
    EXPECT_FALSE(screen->hasHandler("insertInvite"));
    EXPECT_TRUE(EVENT->hasHandler("images/avatars/2.png"));

    EVENT->emit("images/avatars/2.png");
    EXPECT_EQ(fileReady, 1);
    EXPECT_TRUE(EVENT->hasHandler("images/avatars/2.png"));  // no mark any more: it stays
    // The handler captures a local counter of this test and would otherwise remain on the shared
    // EVENT after that counter is gone.
    kex::FX::offEvents(*EVENT, std::vector<std::string>{"images/avatars/2.png"});
    Bruvant::release(screen);
}

// Collects what the engine logs, as the listings under test have no other output.
class BusLog : public ::testing::Test {
protected:
    void SetUp() override {
        eng::log::setEnabled(true);
        // Each line is copied into a string, since a string_view need not stay valid after the
        // sink returns.
        eng::log::setSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    void TearDown() override {
        // The sink holds the address of this fixture, so it has to go before the fixture does.
        eng::log::setSink(nullptr);
        eng::log::setEnabled(false);
    }
    std::vector<std::string> lines;
};

TEST_F(BusLog, OffEventsTakesTheListedNamesOnly) {
    auto& EVENT = kex::EVENT();
    auto noop = [](const Value&) {};
    EVENT->on("start", noop);
    EVENT->on("refresh", noop);
    EVENT->on("list_refresh", noop);

    kex::FX::offEvents(*EVENT, Value());  // no list: nothing goes
    EXPECT_TRUE(EVENT->hasHandler("start") && EVENT->hasHandler("refresh") && EVENT->hasHandler("list_refresh"));

    // The unknown name stands in the middle on purpose: "refresh" after it must still be taken
    // off.
    Value names = Value::array({"start", "neverRegistered", "refresh"});
    // Forgets what was logged so far, so that the listing found below can only come from this
    // offEvents.
    lines.clear();
    kex::FX::offEvents(*EVENT, names);
    EXPECT_FALSE(EVENT->hasHandler("start"));
    EXPECT_FALSE(EVENT->hasHandler("refresh"));
    EXPECT_TRUE(EVENT->hasHandler("list_refresh"));
    EXPECT_EQ(names.length(), 3);  // the caller's list is left as it was
    // The registry listing follows, one line per handler name.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "list_refresh()"), lines.end());
    kex::FX::offEvents(Bruvant::Ptr(), names);  // no emitter: nothing
    // Takes the remaining handler off the shared EVENT for the tests that follow.
    EVENT->off("list_refresh");
}

TEST_F(BusLog, PrintsTablesSortedAndIndented) {
    Value t = Value::table({{"name", "kex"}, {"on", true}, {"n", 3}});
    t.set("inner", Value::table({{"b", 2}, {"a", "x"}}));
    // The table holds itself, so a printer that simply descended would never end.
    t.set("self", t);
    Value loop = Value::table();
    loop.set("back", t);  // a cycle that does not pass through the table itself
    t.set("loop", loop);
    Bruvant::p(t, "> ");
    // Keys come out in sorted order, not in the order they were set, and a nested table is
    // indented by three spaces behind the prefix. A table that is still being printed further out
    // shows as "<-", whether it is met directly, as in self, or through loop.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "> inner:", ">    a: x", ">    b: 2", "> loop:", ">    back: <-", "> n: 3", "> name: kex",
                         "> on: true", "> self: <-"}));
    // Both ways back to t are cut, so no cycle is left among the tables when the test ends.
    t.set("self", Value());
    t.set("loop", Value());
}

}  // namespace
