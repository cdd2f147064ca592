// Golden: what goes to the peers: the device-claim request, the uploaded avatar's object
// name and the Facebook feed dialog's parameters.
#include <gtest/gtest.h>

#include <ctime>

#include "core/emake_player.h"
#include "core/emake.h"
#include "engine/net/facebook.h"
#include "tests/app_srv/srv_support.h"
#include "tests/golden/golden_support.h"

using eng::Value;
using golden::fixture;
using golden::toJson;

namespace {

class GoldenRequests : public srvtest::SrvFixture {};

TEST_F(GoldenRequests, TheDeviceClaimRequestHoldsExactlyItsFields) {
    const golden::json f = fixture("update_player_device.json");
    const golden::json& given = f["given"];
    kex::DeviceInfo dev = kextest::testDevice();
    dev.deviceId = given["device"]["deviceId"];
    dev.platformName = given["device"]["platformName"];
    dev.platformVersion = given["device"]["platformVersion"];
    dev.uiLanguage = given["device"]["uiLanguage"];
    dev.localIdentifier = given["device"]["localIdentifier"];
    dev.localeLanguage = given["device"]["localeLanguage"];
    kex::initGlobals(dev);
    // Set after initGlobals(), so that the globals it prepares cannot replace the fixture's player
    // and app name.
    kex::PLAYER().set("playerId", given["playerId"].get<int>());
    kex::PLATFORM().set("appName", given["appName"].get<std::string>());
    kex::appName() = given["appName"].get<std::string>();
    std::string name;
    int mode = -1;
    Value sent;
    // Records the request and never replies, as only the outgoing side is compared. If no call is
    // made, name stays empty and the checks below fail.
    kex::services().call = [&](const std::string& n, Value request, int m, kex::Services::Reply) {
        name = n;
        mode = m;
        sent = request;
    };
    kex::FX::updatePlayerDevice();
    EXPECT_EQ(name, f["name"].get<std::string>());
    EXPECT_EQ(mode, f["mode"].get<int>());
    // The differences come back as text, one line per path, so an empty string means that no field
    // is missing, extra or changed.
    EXPECT_EQ(golden::differences(f["request"], toJson(sent)), "");
}

TEST_F(GoldenRequests, TheAvatarObjectIsNamedByTheDeviceAndTheSeconds) {
    const golden::json f = fixture("avatar_object.json");
    usePlatform();
    kex::DeviceInfo dev = kextest::testDevice();
    dev.deviceId = f["given"]["deviceId"];
    kex::initGlobals(dev);
    const std::string file = f["given"]["file"];
    eng::fs::writeFileAtomic(docs + "/" + file, "jpeg");
    // The object name carries the time in seconds from the real clock, so the time is read on both
    // sides of the call. The second reading comes before the wait, which means the name must be
    // settled within uploadAvatar() itself.
    const long long before = static_cast<long long>(std::time(nullptr));
    bool done = false;
    // Replies that carry progress are passed over; the first one without it ends the wait, and
    // done then stays true.
    kex::SRV().uploadAvatar(file, [&](const Value& r) { done = done || r["progress"].isNil(); });
    const long long after = static_cast<long long>(std::time(nullptr));
    ASSERT_TRUE(pump([&] { return done; }));
    // The fixture's form with the device id and the file put in; the seconds lie between.
    std::string form = f["name"];
    // The placeholder must occur in the form, because replace() throws when find() comes back with
    // npos.
    auto put = [&](const std::string& from, const std::string& to) { form.replace(form.find(from), from.size(), to); };
    put("<deviceId>", f["given"]["deviceId"].get<std::string>());
    put("<file>", file);
    bool matched = false;
    // Tries every second in the span: if the clock ticks from 100 to 101 during the call, either
    // name is accepted.
    for (long long s = before; s <= after && !matched; ++s) {
        std::string want = form;
        // 9 is the length of "<seconds>".
        want.replace(want.find("<seconds>"), 9, std::to_string(s));
        matched = kex::SRV().filename == want;
    }
    EXPECT_TRUE(matched) << kex::SRV().filename << " against " << form;
    bool put_ = false;
    for (const auto& r : storage->requests) {
        // Passes over storage requests of other kinds; put_ then makes sure that at least one
        // upload was really checked.
        if (r.op.rfind("put", 0) != 0) continue;
        put_ = true;
        EXPECT_EQ(r.key, kex::SRV().filename) << "the object goes up under that name";
        EXPECT_EQ(r.op, "put:" + f["storageClass"].get<std::string>() + ":" + f["acl"].get<std::string>());
    }
    EXPECT_TRUE(put_);
}

TEST_F(GoldenRequests, TheFeedDialogGetsExactlyItsParameters) {
    const golden::json f = fixture("facebook_feed.json");
    const golden::json& given = f["given"];
    auto fb = std::make_shared<eng::FacebookClient>(rt);
    kex::services().facebook = fb;
    kex::appFacebookID() = given["appFacebookID"].get<std::string>();
    kex::emake::makerSite() = given["makerSite"].get<std::string>();
    kex::language() = given["language"].get<std::string>();
    // The app texts of the language in force, where the packages put them.
    eng::fs::makeFolders(docs + "/data/" + given["language"].get<std::string>());
    // Written before the share call, so the texts are in place when the dialog's parameters are
    // put together.
    eng::fs::writeFileAtomic(docs + "/data/" + given["language"].get<std::string>() + "/zovra.json",
                             golden::json{{"sharetitleapp", given["sharetitleapp"]}, {"sharemsnapp", given["sharemsnapp"]}}.dump());
    // The dialog is opened only once the login has gone through, which the settle and the
    // assertion after it make certain.
    fb->login({"email"}, [](const Value&) {});
    settle(3);
    ASSERT_TRUE(fb->isLoggedIn());
    kex::emake::shareFacebookApp();
    settle(3);
    EXPECT_EQ(fb->lastDialogAction(), f["action"].get<std::string>());
    golden::json want = f["params"];
    // Walks a copy of the expected parameters by reference, so the filled text goes back into
    // want. A value without a marker stays as the fixture has it.
    for (auto& [key, value] : want.items()) {
        std::string v = value;
        for (const char* field : {"appFacebookID", "makerSite", "sharetitleapp", "sharemsnapp"}) {
            const std::string mark = std::string("<") + field + ">";
            if (auto at = v.find(mark); at != std::string::npos) v.replace(at, mark.size(), given[field].get<std::string>());
        }
        value = v;
    }
    EXPECT_EQ(golden::differences(want, toJson(fb->lastDialogParams())), "");
    // Takes the client out of the global services, so it does not stay there after the test.
    kex::services().facebook = nullptr;
}

}  // namespace
