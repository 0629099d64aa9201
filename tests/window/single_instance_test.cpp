// One program per session: starting for the tray, a later launch handing over to the running
// program, and signing in through the browser and the deep link, with the real program.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/linux/tray_host.hpp"
#include "support/program_process.hpp"
#include "support/shell_command.hpp"
#include "support/signed_in_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vensilor::testing::eventually;
using vensilor::testing::ProgramProcess;
using vensilor::testing::run;
using vensilor::testing::TrayHost;
using vensilor::testing::TrayItem;
using vensilor::testing::visible_window;

// Launches the built program as real processes and judges it from outside, by exit status, error
// text, tray items, visible windows and files. The SingleInstanceTest cases each get an emptied
// home folder, named by process id, and a tray host that must hold its bus name before any program
// starts; later launches then run against the same home while the first program is watched. The
// sign-in journey uses the shared fixture's program instead, comparing event counts kept in its
// page with the account that signed_in() reports. Processes and windows change on their own time,
// so each step polls for the state the next one relies on.
fs::path scratch_folder(std::string const& name)
{
    fs::path const folder = fs::temp_directory_path() / ("vensilor-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (run through scripts/test)";
        m_home = scratch_folder("instance");
        m_host = std::make_unique<TrayHost>();
        ASSERT_TRUE(m_host->ready()) << "the test's tray host could not take its bus name";
    }
    void TearDown() override
    {
        // This also runs after a skipped SetUp, when no host was made and m_home is still empty;
        // the check below keeps remove_all away from an empty path.
        m_host.reset();
        if (!m_home.empty())
            fs::remove_all(m_home);
    }

    fs::path m_home;
    std::unique_ptr<TrayHost> m_host;
};

TEST_F(SingleInstanceTest, StartedForTheTrayItShowsNoWindowUntilALaterLaunchHandsOver)
{
    ProgramProcess program(m_home, {"--background"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(eventually([&] { return !m_host->items().empty(); })) << "no item registered: " << program.errors();
    // The tray is built after the window would have been shown.
    EXPECT_FALSE(visible_window()) << "the window showed";

    // Each launch must end with 0 and bring up the window, even the one that itself asks for the
    // background. The first element spells out its type because the loop deduces the list's type
    // from it; the bare braces after it have none.
    for (std::vector<std::string> const& arguments :
         {std::vector<std::string>{}, {"--background"}, {"vensilor-desktop://login/exchange?code=a", "extra"}}) {
        ProgramProcess later(m_home, arguments);
        ASSERT_TRUE(later.started());
        ASSERT_TRUE(eventually([&] { return later.status().has_value(); })) << "the later launch kept running";
        EXPECT_EQ(later.status(), 0) << later.errors();
        ASSERT_TRUE(eventually([] { return visible_window().has_value(); })) << "the window did not show";
        EXPECT_EQ(m_host->items().size(), 1u) << "a second tray item";
        EXPECT_EQ(program.status(), std::nullopt) << program.errors();

        // Hidden again before the next round, so that a visible window there can only come from
        // that round's launch.
        run("xdotool windowunmap --sync " + std::to_string(*visible_window()) + " 2>/dev/null");
        ASSERT_TRUE(eventually([] { return !visible_window(); }));
    }

    TrayItem item(m_host->items().front());
    ASSERT_TRUE(item.click("Quit"));
    ASSERT_TRUE(eventually([&] { return program.status().has_value(); }));
    EXPECT_EQ(program.status(), 0) << program.errors();
}

TEST_F(SingleInstanceTest, WithoutItsDisplayTheProgramEndsWithItsText)
{
    ProgramProcess program(m_home, {}, VENSILOR_BINARY_DIR "/vensilor", {"DISPLAY=:7919"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(eventually([&] { return program.status().has_value(); })) << "the program kept running";
    // An empty status also differs from 0, so this check proves something only after the wait
    // above has seen the program end.
    EXPECT_NE(program.status(), 0);
    EXPECT_TRUE(program.errors().starts_with("Vensilor could not start: ")) << program.errors();
    EXPECT_FALSE(fs::exists(m_home / "share" / "com.vensilor.desktop")) << "start-up touched the data folder";
}

// Signing in as a user does: the page's button, the browser, the deep link reaching the running
// program through a later launch.
class SignInJourneyTest : public vensilor::testing::WorkspaceDesktopFixture { };

TEST_F(SignInJourneyTest, TheBrowsersAnswerSignsTheRunningProgramInAndForgedOrLateLinksChangeNothing)
{
    // The counters live on the page's window object, where later scripts can read them. The answer
    // comes only once both listeners are registered, so no event of the steps below is missed; a
    // failed registration answers with its text, which is not true.
    json listening = program().execute_async(R"JS(
        const [done] = arguments;
        window.__failures = [];
        window.__changes = 0;
        Promise.all([
            window.__vensilor.listen('desktop:sign-in-failed', (text) => window.__failures.push(text)),
            window.__vensilor.listen('desktop:changed', () => { window.__changes += 1; }),
        ]).then(() => done(true), (error) => done(String(error)));
    )JS");
    ASSERT_EQ(listening, true);

    // A link nobody asked for: only the failure event.
    ASSERT_EQ(launch_with("vensilor-desktop://login/exchange?code=forged&state=forged"), 0);
    ASSERT_TRUE(program().wait_for("return window.__failures.length === 1", 20)) << "no failure event";
    EXPECT_FALSE(signed_in());

    ASSERT_EQ(press_sign_in(), "");

    fs::path const home = s_home;
    ASSERT_TRUE(eventually([&] { return signed_in().has_value(); }, std::chrono::seconds(60)))
        << "not signed in; the browser opened: " << testing::PrintToString(lines(home / "opened.txt"))
        << ", redirected to: " << testing::PrintToString(lines(home / "redirected.txt"));
    auto const account = signed_in();
    EXPECT_EQ(account->origin, s_service->workspace_origin());
    EXPECT_EQ(account->name, "Dana Whitfield");

    auto const opened = lines(home / "opened.txt");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with(s_service->workspace_origin() + "/desktop/connect?")) << opened[0];
    ASSERT_TRUE(program().wait_for("return window.__changes > 0", 20)) << "the page was not told";
    // Still 1, from the forged link: the genuine sign-in added no failure.
    EXPECT_EQ(program().execute("return window.__failures.length"), 1);
    EXPECT_TRUE(visible_window()) << "the window is not shown";
    // The page reads the new state and shows the workspace with its Clients.
    EXPECT_TRUE(program().wait_for("return document.body.innerText.includes('Harbour Street Bakery Ltd')", 60))
        << "the workspace did not show; the page showed " << shown_page();

    // The same answer again comes too late: the sign-in it belonged to is over.
    auto const redirected = lines(home / "redirected.txt");
    ASSERT_EQ(redirected.size(), 1u);
    // Replays the very link the browser was sent to. The failure count goes from 1 to 2, and the
    // account must equal the copy taken after the first sign-in.
    ASSERT_EQ(launch_with(redirected[0]), 0);
    ASSERT_TRUE(program().wait_for("return window.__failures.length === 2", 20)) << "no failure event";
    EXPECT_EQ(signed_in(), account);
}

} // namespace
