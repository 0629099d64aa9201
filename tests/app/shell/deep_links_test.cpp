/*
 * Follows a sign-in URL from a launch's arguments to the completion it starts, one stage at a
 * time. DeepLinks picks the URL out of the arguments, remembers it and passes listeners a JSON
 * array as text; on_deep_link takes text of that same form and starts one completion per URL.
 * on_second_instance handles a later launch and also brings the window forward. Completions run on
 * the app's run time, so those tests wait for it to become idle before they look at the events.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/events.hpp"
#include "app/core/setup.hpp"
#include "app/shell/deep_links.hpp"
#include "support/test_app.hpp"

namespace {

using namespace std::chrono_literals;
using vensilor::shell::DeepLinks;

// Listens from construction on, so it hears everything its links announce later. The listener
// holds this object's address, so a Heard must stay where it was created.
struct Heard {
    std::vector<std::string> payloads;
    DeepLinks links{{"vensilor-desktop"}};
    Heard()
    {
        // The payload arrives as a view and is copied, since it is compared only after the call
        // has returned.
        links.listen([this](std::string_view payload) { payloads.emplace_back(payload); });
    }
};

TEST(DeepLinks, OnlyOneArgumentThatIsAUrlOfTheSchemeIsAnnounced)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> heard;
    };
    // The first element is the program itself and doesn't count as an argument. Exactly one more
    // is allowed, so "--background" after a good URL silences it. Parsing lowers the scheme but
    // keeps the case of "Login". The bare word "vensilor-desktop" is no URL, and
    // "vensilor-desktops" is a different scheme. An empty list must be accepted as well.
    std::vector<Case> const cases{
        {{"/usr/bin/vensilor", "vensilor-desktop://login/exchange?code=a&state=b"},
         {R"(["vensilor-desktop://login/exchange?code=a&state=b"])"}},
        // The parser's form is what goes on.
        {{"vensilor", "VENSILOR-DESKTOP://Login/exchange?x=1"}, {R"(["vensilor-desktop://Login/exchange?x=1"])"}},
        {{"vensilor"}, {}},
        {{"vensilor", "vensilor-desktop://login/exchange", "--background"}, {}},
        // Two arguments, whatever the first of them is.
        {{"vensilor", "--", "vensilor-desktop://login/exchange?code=a&state=b"}, {}},
        {{"vensilor", "--gapplication-service", "vensilor-desktop://login/exchange"}, {}},
        {{"vensilor", "--background"}, {}},
        {{"vensilor", "https://workspace.example/login"}, {}},
        {{"vensilor", "vensilor-desktop"}, {}},
        {{"vensilor", "vensilor-desktops://login"}, {}},
        {{}, {}},
    };
    for (auto const& c : cases) {
        // A new object per case, so a URL kept from an earlier row can't show up in current().
        Heard heard;
        heard.links.handle_arguments(c.arguments);
        EXPECT_EQ(heard.payloads, c.heard) << (c.arguments.size() > 1 ? c.arguments[1] : "(none)");
        EXPECT_EQ(heard.links.current().has_value(), !c.heard.empty());
    }
}

// Listening doesn't replay what came before; a late listener has to ask current(). That gives the
// bare URL, while listeners get it wrapped in a JSON array.
TEST(DeepLinks, AUrlBeforeAnyListenerIsKeptButReachesNobody)
{
    DeepLinks links{{"vensilor-desktop"}};
    links.handle_arguments({"vensilor", "vensilor-desktop://login/exchange?code=a"});
    std::vector<std::string> payloads;
    links.listen([&](std::string_view payload) { payloads.emplace_back(payload); });
    EXPECT_TRUE(payloads.empty());
    EXPECT_EQ(links.current(), "vensilor-desktop://login/exchange?code=a");
}

TEST(DeepLinks, LaterLaunchShowsTheWindowWhateverItsArguments)
{
    for (std::vector<std::string> const& arguments :
         {std::vector<std::string>{"vensilor"}, {"vensilor", "--background"}, {"vensilor", "mailto:a@b.example"}}) {
        // A new app each time, so focus gained in one round can't satisfy the check in the next.
        vensilor::testing::TestApp test;
        auto window = test.platform().windows->main();
        // Hidden first, so that being visible afterwards is the work of the call.
        window->hide();
        DeepLinks links{{"vensilor-desktop"}};
        vensilor::shell::on_second_instance(test.app(), links, arguments, "/");
        EXPECT_TRUE(window->visible());
        EXPECT_TRUE(window->focused());
        EXPECT_FALSE(links.current());
    }
}

TEST(DeepLinks, LaterLaunchFocusesTheWindowWithItsLaunchersToken)
{
    vensilor::testing::TestApp test;
    auto window = test.platform().windows->main();
    DeepLinks links{{"vensilor-desktop"}};
    // The second launch brings no token, and the window must then be focused with none instead of
    // with the one from before.
    vensilor::shell::on_second_instance(test.app(), links, {"vensilor"}, "/", "token-of-the-launch");
    vensilor::shell::on_second_instance(test.app(), links, {"vensilor"}, "/");
    EXPECT_EQ(window->focus_tokens(),
              (std::vector<vensilor::platform::ActivationToken>{"token-of-the-launch", std::nullopt}));
}

TEST(DeepLinks, EachUrlOfTheEventStartsOneSignInCompletion)
{
    vensilor::testing::TestApp test;
    test.manage_state();
    // No sign-in is pending, so each completion ends in the failure event.
    vensilor::shell::on_deep_link(test.app(),
                                  R"(["vensilor-desktop://login/exchange?code=a&state=b","vensilor-desktop://x"])");
    // Fatal on a timeout, since the events would be incomplete while completions are still
    // running.
    ASSERT_TRUE(test.app().run_time().wait_until_idle(10s));
    auto const events = test.platform().page_events->events();
    ASSERT_EQ(events.size(), 2u);
    for (auto const& event : events)
        EXPECT_EQ(event.name, vensilor::core::sign_in_failed_event);
}

TEST(DeepLinks, AnEventThatIsNotAListOfUrlsIsIgnoredWhole)
{
    vensilor::testing::TestApp test;
    test.manage_state();
    // One bad entry spoils the list: where a good URL stands before 1 or "not a url", it starts
    // nothing either. The set-up equals that of the test above, in which good URLs do give events,
    // so silence here is due to the payloads.
    for (char const* payload : {"", "null", R"("vensilor-desktop://x")", R"(["vensilor-desktop://x", 1])",
                                R"(["vensilor-desktop://x", "not a url"])", R"({"url":"vensilor-desktop://x"})"})
        vensilor::shell::on_deep_link(test.app(), payload);
    ASSERT_TRUE(test.app().run_time().wait_until_idle(10s));
    EXPECT_TRUE(test.platform().page_events->events().empty());
}

TEST(StartedForTray, OnlyTheExactArgumentAnywhereCounts)
{
    using vensilor::core::started_for_tray;
    // The first element is searched like the others. Comparison is by whole string and case, so a
    // leading space or "=1" makes it a different argument.
    EXPECT_TRUE(started_for_tray({"vensilor", "--background"}));
    EXPECT_TRUE(started_for_tray({"vensilor", "a", "--background", "b"}));
    EXPECT_TRUE(started_for_tray({"--background"}));
    EXPECT_FALSE(started_for_tray({"vensilor"}));
    EXPECT_FALSE(started_for_tray({"vensilor", "--Background"}));
    EXPECT_FALSE(started_for_tray({"vensilor", "--background=1"}));
    EXPECT_FALSE(started_for_tray({"vensilor", " --background"}));
}

} // namespace
