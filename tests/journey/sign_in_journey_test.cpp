// A first start, signed out: signing in through the browser, whose answer comes back as a link
// handed to a second launch, and the workspace with the demo Clients.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "journey/journey_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vensilor::testing::eventually;
using vensilor::testing::visible_window;

// Walks one test through three screens in order, the sign-in page, the wait for the browser and
// the workspace, with a screenshot of each. The home folder's opened.txt and redirected.txt tell
// what happened outside the page. Steps that later ones rest on use ASSERT and end the test; the
// others use EXPECT, so one run can report several missing items.
class SignInJourney : public vensilor::testing::Journey<vensilor::testing::WorkspaceDesktopFixture> { };

TEST_F(SignInJourney, FirstStartSignsInThroughTheBrowserAndShowsTheDemoClients)
{
    ASSERT_FALSE(program().element("//h1[normalize-space()='Sign in to Vensilor']", 30).empty())
        << "the first start did not ask to sign in";
    EXPECT_TRUE(visible_window()) << "the window is not shown";
    screenshot("first-start");

    // An empty string counts as success; any other text ends the test and appears in the failure.
    ASSERT_EQ(press_sign_in(), "");
    EXPECT_FALSE(program().element("//*[normalize-space()='Finish signing in in your browser.']").empty());
    screenshot("browser-opened");

    // The browser's answer reaches the running program through a later launch of the link.
    fs::path const home = s_home;
    // Sign-in completes outside the page, so its result is awaited for up to 60 seconds before
    // redirected.txt is read.
    ASSERT_TRUE(eventually([] { return signed_in().has_value(); }, std::chrono::seconds(60)))
        << "not signed in; the browser opened: " << testing::PrintToString(lines(home / "opened.txt"))
        << ", redirected to: " << testing::PrintToString(lines(home / "redirected.txt"));
    auto const redirected = lines(home / "redirected.txt");
    // Exactly one redirect must be recorded; stopping here also keeps redirected[0] from indexing
    // an empty vector.
    ASSERT_EQ(redirected.size(), 1u);
    EXPECT_TRUE(redirected[0].starts_with("vensilor-desktop://login/exchange?")) << redirected[0];

    EXPECT_FALSE(program().element("//aside//span[normalize-space()='Whitfield & Marsh Accountants']", 30).empty())
        << "the workspace did not show; the page showed " << shown_page();
    // Each name must equal the whole text of a span, apart from surrounding or repeated spaces.
    for (char const* client :
         {"Harbour Street Bakery Ltd", "Okafor & Lind Architects LLP", "Meadowgate Veterinary Practice",
          "Priya Raman (sole trader)", "Northfield Community Trust", "Smith & Sons Plumbing", "Brightwater Dental Ltd"})
        EXPECT_FALSE(
            program().element("//aside//button[.//span[normalize-space()=\"" + std::string(client) + "\"]]").empty())
            << client << " is not listed";
    EXPECT_FALSE(program().element("//*[normalize-space()='Choose a Client']").empty());
    EXPECT_FALSE(
        program().element("//button[@data-test='account'][.//span[normalize-space()='Dana Whitfield']]").empty());
    screenshot("workspace");
}

} // namespace
