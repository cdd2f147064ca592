// The Facebook stand-in answers as the profile form and the shares expect.

#include <gtest/gtest.h>

#include "engine/core/runtime.h"
#include "engine/net/facebook.h"

namespace {

using eng::Value;

// Walks one client through a request without login, a cancelled login, a good login, three
// requests, a dialog and a logout. Replies are queued and arrive when the runtime advances, so
// each stage clears the events and advances once.
TEST(Facebook, LoginGraphDialogAndLogout) {
    eng::Runtime rt(true);
    eng::FacebookClient fb(rt);
    fb.setProfile(Value::table({{"id", "10"}, {"name", "Ana"}, {"email", "ana@example.org"},
                                {"picture", "https://127.0.0.1:1/p.jpg"}}));
    std::vector<Value> events;
    auto keep = [&](const Value& e) { events.push_back(e); };

    fb.request("me", "GET", Value::table({{"fields", "picture"}}), keep);
    // Chooses how the following login ends; the cancelled outcome leaves the client logged out.
    fb.setLoginOutcome("loginCancelled");
    fb.login({"publish_actions"}, keep);
    EXPECT_TRUE(events.empty());  // never inside the call
    rt.advance(20);
    ASSERT_EQ(events.size(), 2u);
    // The request came first and was made without a login, so its error is the first event:
    // replies keep the order of the calls.
    EXPECT_TRUE(events[0]["isError"].asBool());
    EXPECT_EQ(events[1]["phase"].asString(), "loginCancelled");
    EXPECT_FALSE(fb.isLoggedIn());

    events.clear();
    fb.setLoginOutcome("login");
    fb.login({"publish_actions", "email"}, keep);
    rt.advance(20);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["phase"].asString(), "login");
    EXPECT_EQ(events[0]["token"].asString(), fb.accessToken());
    EXPECT_TRUE(events[0]["expiration"].isNumber());
    EXPECT_TRUE(fb.isLoggedIn());

    events.clear();
    fb.request("me", "GET", Value::table({{"fields", "picture"}}), keep);
    // The path may start with a slash. This form puts the picture under data, while asking "me"
    // for the picture field nests it under picture.data.
    fb.request("/me/picture", "GET", Value::table({{"redirect", "0"}, {"height", "300"}}), keep);
    fb.request("me", "GET", Value::table({{"fields", "id,name,email"}}), keep);
    fb.showDialog("feed", Value::table({{"name", "x"}}), keep);
    rt.advance(20);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].path("response.picture.data.url").asString(), "https://127.0.0.1:1/p.jpg");
    EXPECT_EQ(events[1].path("response.data.url").asString(), "https://127.0.0.1:1/p.jpg");
    EXPECT_EQ(events[2].path("response.name").asString(), "Ana");
    EXPECT_EQ(events[2].path("response.email").asString(), "ana@example.org");
    EXPECT_EQ(events[3]["response"].asString(), "shared");

    // Takes effect at once, with no advance of the runtime.
    fb.logout();
    EXPECT_FALSE(fb.isLoggedIn());
}

}  // namespace
