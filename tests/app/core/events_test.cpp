/*
 * Pins which event names are accepted and what reaches the page when an event is sent. Names are
 * checked directly; the sending tests go through a TestApp, whose page_events records delivered
 * events as pairs of name and JSON text. A bad name and a refused delivery both come back as a
 * failed result, but a bad name must leave the record empty.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/events.hpp"
#include "support/test_app.hpp"

namespace {

using vensilor::core::emit_message;
using vensilor::core::emit_signal;
using vensilor::core::is_valid_event_name;
using vensilor::testing::EmittedEvent;
using vensilor::testing::TestApp;

TEST(EventNames, LettersAndDigitsOfAnyScriptAndFourMarks)
{
    struct Case {
        char const* name;
        bool valid;
    };
    // The marks allowed beside letters and digits are colon, slash, underscore and hyphen. Broken
    // UTF-8 makes the whole name invalid, even after good letters.
    Case const cases[] = {
        {"desktop:changed", true},
        {"desktop:sign-in-failed", true},
        {"a/b_c-9", true},
        {"d\xC3\xA9sktop:\xE5\xA4\x89\xE6\x9B\xB4", true}, // é and CJK letters
        {"\xD9\xA3", true},                                // ARABIC-INDIC DIGIT THREE
        {"desktop changed", false},
        {"desktop.changed", false},
        {"desktop:changed\n", false},
        {"a'b", false},
        {"\xE2\x9C\x93", false}, // CHECK MARK: a symbol
        {"bad\xC3", false},      // truncated UTF-8
        {"\xC0\xAF", false},     // overlong
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.name;
}

TEST(Events, SignalCarriesNullAndMessageAJsonString)
{
    TestApp test;
    EXPECT_TRUE(emit_signal(test.app(), "desktop:changed"));
    EXPECT_TRUE(emit_message(test.app(), "desktop:sign-in-failed", "Start \"sign-in\" again\n\x01"));
    EXPECT_EQ(test.platform().page_events->events(),
              (std::vector<EmittedEvent>{{"desktop:changed", "null"},
                                         {"desktop:sign-in-failed", R"("Start \"sign-in\" again\n\u0001")"}}));
}

TEST(Events, InvalidNameIsRefusedBeforeAnythingIsSent)
{
    TestApp test;
    auto refused = emit_signal(test.app(), "desktop changed");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display_text(), "The event name is invalid");
    EXPECT_TRUE(test.platform().page_events->events().empty());
}

TEST(Events, UndeliverableEventIsAFailureTheCallerMayIgnore)
{
    TestApp test;
    test.platform().page_events->set_delivering(false);
    EXPECT_FALSE(emit_signal(test.app(), "desktop:changed"));
}

TEST(Events, AnyThreadMaySend)
{
    TestApp test;
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i)
        senders.emplace_back([&] {
            for (int j = 0; j < 100; ++j)
                (void)emit_signal(test.app(), "desktop:changed");
        });
    // The threads use test by reference, so they must end before it does and before the count of 8
    // * 100 is read.
    for (auto& sender : senders)
        sender.join();
    EXPECT_EQ(test.platform().page_events->events().size(), 800u);
}

} // namespace
