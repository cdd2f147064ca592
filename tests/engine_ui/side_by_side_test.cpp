// Two phones in one test: what one app shows (alerts, toast, indicator, photo picker,
// keyboard focus) is its own, and the other's screen and state are untouched.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <string>
#include <vector>

#include "engine/gfx/testing/harness.h"
#include "engine/ui/media.h"
#include "engine/ui/native.h"
#include "engine/ui/text_field.h"

using namespace eng;
using eng::testing::Phones;

TEST(SideBySideUi, AlertsBelongToThePhoneThatShowedThem) {
    Phones phones(2);
    std::vector<std::string> answered;
    {
        // The alert, toast and indicator calls name no phone; they act on the one whose scope is
        // alive. Each block closes its scope before the next phone's opens.
        auto scope = phones[0].scope();
        showAlert("Ana's", "", {"OK"}, [&](const AlertEvent&) { answered.push_back("Ana"); });
    }
    {
        auto scope = phones[1].scope();
        showAlert("Bruno's", "", {"No", "Yes"}, [&](const AlertEvent& e) {
            // Button indexes start at 1, so "Yes" is recorded as "Bruno 2".
            answered.push_back("Bruno " + std::to_string(e.index));
        });
        showToast("Saved", 500);
        setActivityIndicator(true);
    }
    struct Expect {
        size_t alerts;
        const char* title;
        bool toast, indicator;
    };
    // One row for each phone, in order. Ana's expects no toast or indicator although Bruno's has
    // both.
    const Expect expect[] = {{1, "Ana's", false, false}, {1, "Bruno's", true, true}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto scope = phones[i].scope();
        EXPECT_EQ(alertCount(), expect[i].alerts);
        EXPECT_EQ(topAlertTitle(), expect[i].title);
        EXPECT_EQ(toastShowing(), expect[i].toast);
        EXPECT_EQ(activityIndicatorShowing(), expect[i].indicator);
        EXPECT_TRUE(phones[i].findText(expect[i].title));
    }
    {
        auto scope = phones[1].scope();
        setActivityIndicator(false);
    }
    // A real tap on Bruno's second button answers Bruno's alert alone.
    EXPECT_TRUE(phones[1].tapName("alertButton2"));
    EXPECT_EQ(answered, std::vector<std::string>{"Bruno 2"});
    // Takes both phones past the toast's 500 ms, so it has gone by the next check.
    phones.advance(600);
    {
        auto scope = phones[1].scope();
        EXPECT_EQ(alertCount(), 0u);
        EXPECT_FALSE(toastShowing());
    }
    auto scope = phones[0].scope();
    EXPECT_EQ(alertCount(), 1u);
    // Ana's alert is still open after Bruno's was answered, and only now does her callback run.
    EXPECT_TRUE(pressAlertButton(1));
    EXPECT_EQ(answered, (std::vector<std::string>{"Bruno 2", "Ana"}));
}

TEST(SideBySideUi, EachPhoneHasItsOwnKeyboardFocusAndPhotoLibrary) {
    Phones phones(2);
    std::shared_ptr<TextField> fields[2];
    for (int i = 0; i < 2; ++i) {
        auto scope = phones[i].scope();
        fields[i] = newTextField(phones[i].stage().scenesLayer().get(), {.id = "name", .x = 240, .y = 160});
        setPhotoLibraryFolder(i == 0 ? "/pictures/ana" : "/pictures/bruno");
    }
    // Both fields have the same id, yet each tap is looked up on its own phone. If focus were
    // shared, the second tap would take it from the first field.
    EXPECT_TRUE(phones[0].tapName("name"));
    EXPECT_TRUE(phones[1].tapName("name"));
    EXPECT_TRUE(fields[0]->hasFocus()) << "focus on the other phone leaves this one's alone";
    EXPECT_TRUE(fields[1]->hasFocus());
    {
        auto scope = phones[0].scope();
        EXPECT_EQ(keyboardFocus(), fields[0]);
        EXPECT_EQ(photoLibraryFolder(), "/pictures/ana");
        // Drops the focus of the phone in scope only, so the second field must keep its own.
        setKeyboardFocus(nullptr);
    }
    EXPECT_FALSE(fields[0]->hasFocus());
    EXPECT_TRUE(fields[1]->hasFocus());
    auto scope = phones[1].scope();
    EXPECT_EQ(photoLibraryFolder(), "/pictures/bruno");
    // The second phone's focus is cleared too, under its own scope, so neither field ends the test
    // focused.
    setKeyboardFocus(nullptr);
}
