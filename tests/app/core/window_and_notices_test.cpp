/*
 * Checks how the main window is brought to the front and how desktop notices are sent and
 * answered. Showing the window takes three steps, show, unminimize and focus, each tried whatever
 * became of the one before. A notice carries a desktop entry only when the executable does not
 * look like a build, and activating it shows the window through the same three steps. Failures and
 * missing pieces are passed over quietly, so the tests look at the recorded calls rather than at
 * results.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/main_window.hpp"
#include "app/core/notifications.hpp"
#include "support/test_app.hpp"

namespace {

using vensilor::core::notice_sender;
using vensilor::core::NoticeSender;
using vensilor::core::show_main_window;
using vensilor::core::show_notification;
using vensilor::testing::TestApp;

using Steps = std::vector<std::string>;

TEST(ShowMainWindow, ShowsRestoresAndFocusesAHiddenMinimisedWindow)
{
    TestApp test;
    auto window = test.platform().windows->main();
    // Recorded like any other call, which is why the expected list begins with hide.
    window->hide();
    window->set_minimized(true);
    show_main_window(test.app());
    EXPECT_EQ(window->calls(), (Steps{"hide", "show", "unminimize", "focus"}));
    EXPECT_TRUE(window->visible());
    EXPECT_FALSE(window->minimized());
    EXPECT_TRUE(window->focused());
}

TEST(ShowMainWindow, AFailedStepDoesNotStopTheNext)
{
    TestApp test;
    auto window = test.platform().windows->main();
    // A failing call is still recorded, so the list shows that each step was tried.
    window->fail("show");
    window->fail("unminimize");
    show_main_window(test.app());
    EXPECT_EQ(window->calls(), (Steps{"show", "unminimize", "focus"}));
    EXPECT_TRUE(window->focused());
}

TEST(ShowMainWindow, NoWindowNothingHappens)
{
    TestApp test;
    // Fetched before the removal; afterwards the test could no longer ask for it to see that
    // nothing was called.
    auto window = test.platform().windows->main();
    test.platform().windows->remove_main();
    show_main_window(test.app());
    EXPECT_TRUE(window->calls().empty());
}

TEST(Notices, SenderIsTheProgramUnlessRunFromABuildFolder)
{
    struct Case {
        std::optional<std::filesystem::path> executable;
        NoticeSender sender;
    };
    // A build folder means the executable lies directly in target/debug or target/release. A
    // doubled slash changes nothing, but a folder in between, other letter case or a missing
    // target does. With no path, or a bare file name without a folder, the sender counts as a
    // build.
    Case const cases[] = {
        {"/opt/vensilor/vensilor", NoticeSender::Program},
        {"/home/u/src/target/release/vensilor", NoticeSender::BuildTree},
        {"/home/u/src/target/debug/vensilor", NoticeSender::BuildTree},
        {"/home/u/src/target//debug/vensilor", NoticeSender::BuildTree},
        {"/home/u/target/debug/x/vensilor", NoticeSender::Program},
        {"/home/u/Target/Debug/vensilor", NoticeSender::Program},
        {"/home/u/debug/vensilor", NoticeSender::Program},
        {"/home/u/target\\debug/vensilor", NoticeSender::Program}, // "\" is part of a name
        {std::nullopt, NoticeSender::BuildTree},
        {"vensilor", NoticeSender::BuildTree},
    };
    for (auto const& c : cases)
        EXPECT_EQ(notice_sender(c.executable), c.sender) << (c.executable ? c.executable->string() : "none");
}

TEST(Notices, NoticeNamesTheDesktopEntryAndItsActivationShowsTheWindow)
{
    TestApp test;
    auto window = test.platform().windows->main();
    window->hide();
    show_notification(test.app(), "Vensilor 0.2.0 is ready", "It installs the next time you quit or restart Vensilor.");
    auto notices = test.platform().notices->notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Vensilor 0.2.0 is ready");
    EXPECT_EQ(notices[0].body, "It installs the next time you quit or restart Vensilor.");
    EXPECT_EQ(notices[0].desktop_entry, "com.vensilor.desktop");
    // Sending the notice alone must not bring the window up; only the activation below does.
    EXPECT_FALSE(window->visible());

    // The token given with the click has to reach the focus step unchanged.
    test.platform().notices->activate(0, "token-of-the-click");
    EXPECT_EQ(window->calls(), (Steps{"hide", "show", "unminimize", "focus"}));
    EXPECT_EQ(window->focus_tokens(), (std::vector<vensilor::platform::ActivationToken>{"token-of-the-click"}));
}

TEST(Notices, BuildTreeNoticeNamesNoEntryAndAFailureIsDropped)
{
    TestApp test;
    test.platform().paths->set_executable_path("/w/target/debug/vensilor");
    show_notification(test.app(), "t", "b");
    EXPECT_EQ(test.platform().notices->notices().at(0).desktop_entry, std::nullopt);
    // The first notice stays recorded, so a count of 1 at the end means the second was dropped.
    test.platform().notices->set_showing(false);
    show_notification(test.app(), "t", "b"); // nothing to see, nothing thrown
    EXPECT_EQ(test.platform().notices->notices().size(), 1u);
}

TEST(Notices, ActivationAfterTheApplicationEndedDoesNothing)
{
    // Notices and window are held outside the block, so both can still be used once the
    // application is gone.
    auto notices = std::make_shared<vensilor::testing::MemoryNotices>();
    std::shared_ptr<vensilor::testing::MemoryWindow> window;
    {
        TestApp test;
        test.platform().notices = notices;
        // A fresh handle over the replaced notices; the TestApp's own one is not used.
        auto app = vensilor::core::App::create(test.platform().platform(), test.app().info());
        window = test.platform().windows->main();
        show_notification(app, "t", "b");
        app.stop();
    }
    // The notice still has its activation handler, which must find the application ended and leave
    // the window untouched.
    notices->activate(0);
    EXPECT_TRUE(window->calls().empty());
}

} // namespace
