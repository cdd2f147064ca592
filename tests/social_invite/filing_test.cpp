// An invitation on the main channel, as the receiving app files and shows it: once however
// often it comes, only when addressed to this player, and a "cancel" or "playied" for it
// counts only when it comes from the player who sent it.
#include "app/globals.h"
#include "core/FX_notices.h"
#include "core/msn.h"
#include "invite_support.h"
#include "social/bar.h"
#include "social/multiplayer.h"

namespace invitetest {
namespace {

constexpr const char* kAna = "ana-object";

Value invite(const std::string& id, Value to) {
    return Value::table({{"action", "invite"},
                         {"id", id},
                         {"channel", "kex"},
                         {"game", "capitals"},
                         {"idGame", 1},
                         {"player_objectId", kAna},
                         {"playerId", 7},
                         {"player_name", "Ana Souza"},
                         {"player_friend_id", to},
                         {"gameroom", "7capitals" + id}});
}

class FilingTest : public InviteFixture {
protected:
    void SetUp() override {
        InviteFixture::SetUp();
        kex::DT().set("channel", "kex");
        kex::PLAYER().set("objectId", "bruno-object");
        kex::notices::registerHandlers();
        kex::MSN().wire = [this](const std::string&, const Value& m) { published.push_back(m); };
        kex::bar::setupInviteBar();
    }
    void TearDown() override {
        if (kex::bar::group()) kex::bar::group()->removeSelf();
        kex::MSN().wire = nullptr;
        kex::notices::unregisterHandlers();
        InviteFixture::TearDown();
    }
    Value invites() { return kex::NT()["gameInvites"]; }
    std::vector<Value> published;
};

TEST_F(FilingTest, AnInvitationIsFiledOnceAndOnlyWhenAddressedToThisPlayer) {
    kex::multiplayer().callback_main(invite("1", 42));
    kex::multiplayer().callback_main(invite("1", 42));  // the same again (the note's copy)
    kex::multiplayer().callback_main(invite("2", 43));
    kex::multiplayer().callback_main(invite("3", "42"));
    ASSERT_EQ(invites().length(), 2);
    EXPECT_EQ(invites()[1]["id"], Value("1"));
    EXPECT_EQ(invites()[1]["status"], Value("new"));
    EXPECT_EQ(invites()[2]["id"], Value("3"));
    kex::FX::checkGameInvites();
    EXPECT_TRUE(kex::bar::status());
    EXPECT_EQ(kex::bar::message()["id"], Value("1"));
}

TEST_F(FilingTest, CancelAndPlayiedCountOnlyFromTheInvitationsSender) {
    struct Case {
        const char* action;
        const char* sender;
        const char* status;  // of the invitation afterwards
    };
    const Case cases[] = {
        {"cancel", kAna, "cancel"},
        {"cancel", "stranger-object", "new"},
        {"cancel", "", "new"},
        {"playied", kAna, "playied"},
        {"playied", "stranger-object", "new"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " from " + c.sender);
        const std::string id = "9" + std::to_string(++n);
        kex::multiplayer().callback_main(invite(id, 42));
        Value m = invite(id, 42);
        m.set("action", c.action);
        m.set("player_objectId", c.sender);
        kex::multiplayer().callback_main(m);
        const Value filed = invites()[invites().length()];
        EXPECT_EQ(filed["id"], Value(id));
        EXPECT_EQ(filed["status"], Value(c.status));
    }
    // A cancelled invitation is never shown; a stranger's cancel leaves one to be shown.
    kex::FX::checkGameInvites();
    ASSERT_TRUE(kex::bar::status());
    EXPECT_EQ(kex::bar::message()["id"], Value("92"));
}

}  // namespace
}  // namespace invitetest
