/*
 * Covers what the user does outside the page: choosing tray entries, closing the window and
 * dropping files on it. The tests drive a TestApp and read back what its in-memory window, tray,
 * notices, page events and process recorded. Closing hides the window and explains itself once,
 * with a flag in the settings table remembering that across starts. Close and drop handling need
 * the application state, so those tests put it in place without running the whole setup.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/app_state.hpp"
#include "app/core/tray_menu.hpp"
#include "app/core/window_events.hpp"
#include "store/settings_table.hpp"
#include "store/store.hpp"
#include "support/test_app.hpp"

namespace {

using vensilor::core::on_close_requested;
using vensilor::core::setup_tray;
using vensilor::testing::EmittedEvent;
using vensilor::testing::TestApp;

// The tests only compare these bytes or hand them on, so they need not form a whole image.
std::vector<unsigned char> const png{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

TEST(Tray, IsBuiltWithItsIdTooltipIconAndEntriesInMenuOrder)
{
    TestApp test;
    ASSERT_TRUE(setup_tray(test.app(), png));
    auto icon = test.platform().tray->icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->id, "vensilor");
    EXPECT_EQ(icon->tooltip, "Vensilor");
    EXPECT_EQ(icon->png, png);
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto const& entry : icon->entries)
        entries.emplace_back(entry.id, entry.label);
    EXPECT_EQ(entries,
              (std::vector<std::pair<std::string, std::string>>{
                  {"open", "Open"}, {"settings", "Settings"}, {"quit", "Quit"}}));
}

TEST(Tray, ThatCannotBeMadeFailsTheStep)
{
    TestApp test;
    test.platform().tray->set_succeeding(false);
    EXPECT_FALSE(setup_tray(test.app(), png));
}

TEST(TrayDeathTest, WithoutTheIconTheProgramStops)
{
    TestApp test;
    // The statement runs in a child process, whose error output must match the text. A missing
    // icon therefore ends the program, while a tray that cannot be made is an ordinary failed
    // result.
    EXPECT_DEATH((void)setup_tray(test.app(), std::nullopt), "The application icon is bundled");
}

TEST(TrayMenu, EachEntryDoesWhatItSays)
{
    struct Case {
        std::string id;
        std::vector<std::string> window_calls;
        std::vector<EmittedEvent> events;
        std::vector<int> exits;
    };
    // The order counts: the recorded calls are compared as a sequence.
    std::vector<std::string> const shown{"show", "unminimize", "focus"};
    // Settings does all that open does and also sends a signal. Quit leaves the window alone and
    // exits with code 0. An unknown id, even one that differs only in case or by a trailing space,
    // does nothing.
    std::vector<Case> const cases{
        {"open", shown, {}, {}},
        {"settings", shown, {{"desktop:settings", "null"}}, {}},
        {"quit", {}, {}, {0}},
        // Ids are compared exactly.
        {"Open", {}, {}, {}},
        {"quit ", {}, {}, {}},
        {"", {}, {}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("entry \"" + c.id + "\"");
        // A new application for each entry, so that the records hold the effects of one click
        // only.
        TestApp test;
        ASSERT_TRUE(setup_tray(test.app(), png));
        test.platform().tray->select(c.id);
        EXPECT_EQ(test.platform().windows->main()->calls(), c.window_calls);
        EXPECT_EQ(test.platform().page_events->events(), c.events);
        EXPECT_EQ(test.platform().process->exits(), c.exits);
    }
}

TEST(TrayMenu, SettingsBringsAHiddenMinimisedWindowBackEvenWhenNoPageListens)
{
    TestApp test;
    ASSERT_TRUE(setup_tray(test.app(), png));
    auto window = test.platform().windows->main();
    window->hide();
    window->set_minimized(true);
    // The signal for the page now fails, and the window must come back all the same.
    test.platform().page_events->set_delivering(false);
    test.platform().tray->select("settings");
    EXPECT_TRUE(window->visible());
    EXPECT_FALSE(window->minimized());
    EXPECT_TRUE(window->focused());
}

TEST(TrayMenu, TheHostsTokenForTheClickIsWhatTheWindowIsFocusedWith)
{
    using Tokens = std::vector<vensilor::platform::ActivationToken>;
    for (std::string const id : {"open", "settings"}) {
        SCOPED_TRACE(id);
        TestApp test;
        ASSERT_TRUE(setup_tray(test.app(), png));
        test.platform().tray->select(id, "token-of-the-click");
        // The second click brings no token and must focus with none, so a token is not kept from
        // one click to the next.
        test.platform().tray->select(id);
        EXPECT_EQ(test.platform().windows->main()->focus_tokens(), (Tokens{"token-of-the-click", std::nullopt}));
    }
}

TEST(TrayMenu, OutlivingTheApplicationDoesNothing)
{
    // Held outside the block so that the menu can still be clicked after the application has
    // ended.
    auto tray = std::make_shared<vensilor::testing::MemoryTray>();
    {
        TestApp test;
        test.platform().tray = tray; // not the one the handle holds
        // Created only after the tray was replaced, so that this handle is built over the tray
        // kept outside.
        auto app = vensilor::core::App::create(test.platform().platform(), vensilor::testing::test_info());
        ASSERT_TRUE(setup_tray(app, png));
        app.stop();
    }
    tray->select("quit"); // the application is gone: no crash, nothing to do
}

// Gives each test an application whose state holds a fresh store, with no close hint recorded yet.
class CloseWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto store = vensilor::store::init_store(test.data_dir());
        ASSERT_TRUE(store) << store.error().debug_text();
        // The store moves into the state; from here on it is reached through store().
        test.app().manage(std::make_unique<vensilor::core::AppState>(std::move(*store)));
    }

    // Keeps only title and body, so that a whole list can be compared with one EXPECT_EQ.
    std::vector<std::pair<std::string, std::string>> notices()
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto const& notice : test.platform().notices->notices())
            out.emplace_back(notice.title, notice.body);
        return out;
    }

    vensilor::store::Store const& store() { return test.app().state().store; }

    TestApp test;
};

using Notices = std::vector<std::pair<std::string, std::string>>;
Notices const once{{"Vensilor is still running", "Uploads and edits keep saving. Open Vensilor from the system tray."}};

TEST_F(CloseWindow, HidesTheWindowAndSaysSoOnlyTheFirstTime)
{
    auto window = test.platform().windows->main();
    on_close_requested(test.app());
    EXPECT_FALSE(window->visible());
    EXPECT_EQ(notices(), once);
    // Loading can fail, and the flag can be absent, hence a result around an optional.
    auto shown = vensilor::store::load_close_hint_shown(store());
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, std::optional<bool>(true));

    // The window is shown again so that the second close has something to hide; the third close
    // meets a window that is already hidden.
    window->show();
    on_close_requested(test.app());
    on_close_requested(test.app());
    EXPECT_FALSE(window->visible());
    EXPECT_EQ(notices(), once);
    EXPECT_TRUE(test.platform().process->exits().empty()) << "closing never ends the program";
}

TEST_F(CloseWindow, ARecordedNoticeHoldsForEveryLaterStart)
{
    // Stands for an earlier run that has already shown the notice.
    ASSERT_TRUE(vensilor::store::save_close_hint_shown(store(), true));
    on_close_requested(test.app());
    EXPECT_FALSE(test.platform().windows->main()->visible());
    EXPECT_TRUE(notices().empty());
}

TEST_F(CloseWindow, FlagThatIsFalseOrUnreadableShowsTheNoticeAndIsRepaired)
{
    // One proper false, one JSON value of the wrong type and one text that is not JSON; all three
    // count as not yet shown.
    for (char const* stored : {"false", "\"yes\"", "{"}) {
        SCOPED_TRACE(stored);
        auto connection = vensilor::store::open_store(store());
        ASSERT_TRUE(connection);
        // Replaces the row, because the previous round left the flag set to true. The samples go
        // into the SQL unescaped, so a new one must not contain a single quote.
        std::string const sql
            = std::string("INSERT OR REPLACE INTO settings (key, payload) VALUES ('close_hint_shown', '") + stored
            + "')";
        ASSERT_TRUE(connection->execute(sql.c_str()));
        // All rounds share one application, so notices add up: 0 becomes 1, then 2, then 3.
        auto const before = notices().size();
        on_close_requested(test.app());
        EXPECT_EQ(notices().size(), before + 1);
        // Only a flag rewritten as true keeps this second close quiet.
        on_close_requested(test.app());
        EXPECT_EQ(notices().size(), before + 1);
    }
}

TEST_F(CloseWindow, ANoticeIsShownWhenHidingFailsAndNothingBreaksWithoutAWindow)
{
    // The notice does not depend on the window having really been hidden.
    test.platform().windows->main()->fail("hide");
    on_close_requested(test.app());
    EXPECT_EQ(notices(), once);

    // A second application, separate from the fixture's, with neither a window nor working
    // notices.
    TestApp other;
    auto store = vensilor::store::init_store(other.data_dir());
    ASSERT_TRUE(store);
    other.app().manage(std::make_unique<vensilor::core::AppState>(std::move(*store)));
    other.platform().windows->remove_main();
    other.platform().notices->set_showing(false);
    on_close_requested(other.app()); // a notice that cannot be shown is dropped
    EXPECT_TRUE(other.platform().notices->notices().empty());
}

} // namespace

namespace {

using vensilor::core::on_files_dropped;
using Paths = std::vector<std::filesystem::path>;

TEST(FilesDropped, EachPathIsKeptOnceAcrossDropsAndNothingElseHappens)
{
    TestApp test;
    auto& state = test.manage_state();
    on_files_dropped(test.app(), {"/home/u/a.pdf", "/home/u/b.pdf", "/home/u/a.pdf"});
    on_files_dropped(test.app(), {});
    // The first drop leaves a.pdf and b.pdf. Here ./b.pdf counts as the b.pdf already kept, so
    // only c.pdf is added. Plain comparison of std::filesystem::path would not do, as it treats
    // the dot as an element of its own.
    on_files_dropped(test.app(), {"/home/u/./b.pdf", "/home/u/c.pdf"});
    EXPECT_EQ(state.dropped_paths.lock()->paths(), (Paths{"/home/u/a.pdf", "/home/u/b.pdf", "/home/u/c.pdf"}));
    EXPECT_TRUE(test.platform().windows->main()->calls().empty());
    EXPECT_TRUE(test.platform().page_events->events().empty());
    EXPECT_TRUE(test.platform().notices->notices().empty());
}

TEST(FilesDropped, APoisonedLockIgnoresTheDrop)
{
    TestApp test;
    auto& state = test.manage_state();
    on_files_dropped(test.app(), {"/home/u/a.pdf"});
    // Poisoned only after one path is in, so the test can tell ignoring the new drop from clearing
    // the list.
    vensilor::testing::poison(state.dropped_paths);
    on_files_dropped(test.app(), {"/home/u/b.pdf"});
    EXPECT_EQ(state.dropped_paths.lock()->paths(), (Paths{"/home/u/a.pdf"}));
}

} // namespace
