// Whether the window comes to the front, in GNOME Shell as Debian's users have it, for each user
// action that asks for it: a click on a notice, the tray's Open and Settings, a second launch
// with each kind of token and with none. Each starts with another window that took the focus by
// a real click, and the program's window behind it, minimised or closed to the tray. The shell
// is asked what it did; scripts/test-gnome-session runs this on Wayland and on X11.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/linux/gnome_shell.hpp"
#include "support/program_process.hpp"
#include "support/shell_command.hpp"
#include "support/webdriver_client.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vensilor::testing::eventually;
using vensilor::testing::GnomeShell;
using vensilor::testing::ProgramProcess;
using vensilor::testing::WebDriverSession;
using namespace std::chrono_literals;

enum class Action { NoticeClick, TrayOpen, TraySettings, LaunchWithActivationToken, LaunchWithStartupId, LaunchBare };
enum class Before { Behind, Minimised, ClosedToTray };

char const* action_name(Action action)
{
    switch (action) {
    case Action::NoticeClick:
        return "NoticeClick";
    case Action::TrayOpen:
        return "TrayOpen";
    case Action::TraySettings:
        return "TraySettings";
    case Action::LaunchWithActivationToken:
        return "LaunchWithActivationToken";
    case Action::LaunchWithStartupId:
        return "LaunchWithStartupId";
    case Action::LaunchBare:
        return "LaunchWithoutToken";
    }
    return "";
}

char const* before_name(Before before)
{
    switch (before) {
    case Before::Behind:
        return "Behind";
    case Before::Minimised:
        return "Minimised";
    case Before::ClosedToTray:
        return "ClosedToTray";
    }
    return "";
}

constexpr char raised[] = "raised";
// With or without the desktop's "… is ready".
constexpr char not_raised[] = "not raised";
constexpr char stays_minimised[] = "stays minimised";

// What the desktop shows of the program's window, in the words of the table in the notes.
constexpr char outcome_expression[] = R"JS(
const w = T.window('Vensilor');
if (!w) 'not shown';
else {
    const stack = global.display.sort_windows_by_stacking(T.windows().filter(x => !x.minimized));
    if (w.minimized) 'stays minimised';
    else if (global.display.focus_window === w && stack[stack.length - 1] === w) 'raised';
    else if (w.demands_attention || Main.messageTray.getSources().some(
            source => source.notifications.some(n => n.title.endsWith('is ready')))) 'not raised, "is ready"';
    else 'not raised';
}
)JS";

// A launch without a token cannot take the focus on Wayland, as no program can there; a window
// that was closed to the tray is mapped anew, which mutter focuses. Everything else comes to the
// front.
std::string expected_outcome(Action action, Before before, bool wayland)
{
    if (!wayland || action != Action::LaunchBare || before == Before::ClosedToTray)
        return raised;
    return before == Before::Behind ? not_raised : stays_minimised;
}

bool matches(std::string const& seen, std::string const& expected) { return seen.starts_with(expected); }

std::string program_path()
{
    // The executable may be another build's, to see how it fares.
    char const* other = std::getenv("VENSILOR_PRESENTED_PROGRAM");
    return other && *other ? other : VENSILOR_BINARY_DIR "/vensilor";
}

class Presentation : public ::testing::TestWithParam<std::tuple<Action, Before>> {
protected:
    static void SetUpTestSuite()
    {
        char const* display = std::getenv("VENSILOR_GNOME_SHELL");
        if (!display)
            return;
        s_display = display;
        s_home = fs::temp_directory_path() / ("vensilor-presentation-" + std::to_string(::getpid()));
        fs::remove_all(s_home);
        fs::create_directories(s_home);
        s_shell = std::make_unique<GnomeShell>();
        if (!s_shell->ready())
            return;
        s_peer = std::make_unique<ProgramProcess>(
            s_home, std::vector<std::string>{VENSILOR_SOURCE_DIR "/tests/support/linux/peer_window.js", "Peer window"},
            "/usr/bin/gjs");
        s_program = std::make_unique<WebDriverSession>(program_path(), std::vector<std::string>{"--automation"});
    }
    static void TearDownTestSuite()
    {
        s_program.reset();
        s_peer.reset();
        s_shell.reset();
        if (!s_home.empty())
            fs::remove_all(s_home);
        write_table();
    }

    void SetUp() override
    {
        if (s_display.empty())
            GTEST_SKIP() << "runs inside GNOME Shell (scripts/test-gnome-session)";
        ASSERT_TRUE(s_shell && s_shell->ready()) << "GNOME Shell does not answer on its session bus";
        ASSERT_TRUE(s_peer->started());
        ASSERT_TRUE(s_program->started()) << s_program->failure();
        ASSERT_TRUE(s_program->wait_for(
            "return document.readyState === 'complete' && document.getElementById('app').childElementCount > 0", 60))
            << "the page did not mount";
        ASSERT_TRUE(eventually([] { return window_is("Peer window"); })) << "the other window never showed";
        ASSERT_TRUE(eventually([] { return !!indicator_centre(); })) << "the tray shows no icon of the program";
    }

    static bool window_is(std::string const& title)
    {
        return s_shell->eval("T.window('" + title + "') !== null") == json(true);
    }
    static std::string outcome() { return s_shell->eval(outcome_expression).value_or(json("")).get<std::string>(); }
    static bool focused(std::string const& title)
    {
        return s_shell->eval("global.display.focus_window?.get_title() === '" + title + "'") == json(true);
    }
    static std::optional<std::pair<int, int>> indicator_centre()
    {
        return s_shell->centre_of(
            "Object.entries(Main.panel.statusArea).find(([key]) => key.startsWith('appindicator-'))?.[1]");
    }

    // A later launch of the program with these changes to its environment; whether it handed over.
    static bool launch_again(std::vector<std::string> changes)
    {
        for (char const* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
            if (std::none_of(changes.begin(), changes.end(),
                             [&](std::string const& change) { return change.starts_with(std::string(name) + "="); }))
                changes.push_back(std::string(name) + "=");
        ProgramProcess later(s_home, {}, program_path(), std::move(changes));
        return later.started() && eventually([&] { return later.status().has_value(); }, 60s) && later.status() == 0;
    }

    // The program's window shown and in front, then the other window clicked, so that it holds
    // the focus from the user's own click; then the state the case starts from.
    void arrange(Before before)
    {
        // The first close says once that the program goes on in the tray. Its banner is let come
        // and go here, so that it stands in no case's way.
        if (!s_closed_once) {
            ASSERT_TRUE(eventually([] { return window_is("Vensilor"); })) << "the window never showed";
            s_shell->eval("T.window('Vensilor').delete(T.time())");
            ASSERT_TRUE(eventually([] {
                return s_shell->eval("Main.messageTray.getSources().some(s => s.notifications.some("
                                     "n => n.title === 'Vensilor is still running'))")
                    == json(true);
            })) << "the first close showed no notice";
            s_closed_once = true;
        }
        s_shell->eval("Main.messageTray.getSources().forEach(s => s.destroy()); "
                      "Object.values(Main.panel.statusArea).forEach(i => i.menu?.close?.())");
        if (!window_is("Vensilor")) {
            ASSERT_TRUE(launch_again({})) << "a later launch did not hand over";
        }
        ASSERT_TRUE(eventually([] { return window_is("Vensilor"); })) << "the window did not come back";
        // Side by side, so that a click on the other window lands on it and nothing else.
        s_shell->eval("const w = T.window('Vensilor'); if (w.minimized) w.unminimize(); Main.activateWindow(w); "
                      "w.move_frame(true, 480, 60); T.window('Peer window').move_frame(true, 20, 60)");
        ASSERT_TRUE(eventually([] { return focused("Vensilor"); }))
            << "the program's window took no focus; the shell holds " << s_shell->state();
        auto const peer = s_shell->eval("const r = T.window('Peer window').get_frame_rect(); "
                                        "[r.x + 40, r.y + Math.floor(r.height / 2)]");
        ASSERT_TRUE(peer && peer->is_array());
        int const x = (*peer)[0], y = (*peer)[1];
        // The program's window was just moved off this place (put back from the tray, it is
        // mapped where the desktop places it), and the shell sends a click to what it last
        // painted: until it has painted the move, a click here goes to the program's window.
        ASSERT_TRUE(eventually([&] { return s_shell->window_at(x, y) == "Peer window"; }))
            << "the shell never showed the other window where it was put; it holds " << s_shell->state();
        ASSERT_TRUE(s_shell->click(x, y));
        ASSERT_TRUE(eventually([] { return focused("Peer window"); }))
            << "the click gave the other window no focus; the shell holds " << s_shell->state();
        if (before == Before::Minimised) {
            s_shell->eval("T.window('Vensilor').minimize()");
            ASSERT_TRUE(eventually([] { return outcome() == stays_minimised; }));
        } else if (before == Before::ClosedToTray) {
            // As the close button does: the program hides the window and goes on in the tray.
            s_shell->eval("T.window('Vensilor').delete(T.time())");
            ASSERT_TRUE(eventually([] { return !window_is("Vensilor"); })) << "closing did not hide the window";
        }
        ASSERT_TRUE(focused("Peer window"));
    }

    void click_notice()
    {
        std::string const title = "Notice of " + case_name();
        json const shown = s_program->execute_async(
            "const [title, done] = arguments; window.__vensilor.invoke('automation_notify', {title, body: 'Open it'})"
            ".then(() => done(true), (e) => done(String(e)));",
            json::array({title}));
        ASSERT_EQ(shown, true);
        // The banner hides again after a while: the pointer rests on it until the click.
        std::string const banner = "Main.messageTray._banner";
        ASSERT_TRUE(eventually([&] {
            auto const state = s_shell->eval(
                "const n = Main.messageTray._notification; if (n && n.title !== '" + title
                + "') { n.destroy(); 'other'; } else if (n && Main.messageTray._notificationState === 2) 'shown'; "
                  "else 'waiting';");
            if (state != json("shown"))
                return false;
            auto const centre = s_shell->centre_of(banner);
            return centre && s_shell->move_pointer(centre->first, centre->second);
        })) << "the notice's banner never showed; the shell holds "
            << s_shell
                   ->eval("[Main.messageTray._notificationState, Main.messageTray.getSources().map(s => "
                          "s.notifications.map(n => n.title))]")
                   .value_or(json())
                   .dump();
        auto const centre = s_shell->centre_of(banner);
        ASSERT_TRUE(centre);
        ASSERT_TRUE(s_shell->click(centre->first, centre->second));
    }

    void click_tray_entry(std::string const& label)
    {
        std::string const indicator
            = "Object.entries(Main.panel.statusArea).find(([key]) => key.startsWith('appindicator-'))?.[1]";
        auto const menu_open = [&] { return s_shell->eval("(" + indicator + ")?.menu.isOpen === true") == json(true); };
        // The tray host takes a click on the icon within the double-click time of its last one as
        // a double click, which activates the program instead of opening the menu: the cases
        // follow each other faster than that.
        ASSERT_TRUE(eventually([&] {
            return s_shell->eval("(" + indicator
                                 + ")._lastClickTime + imports.gi.Clutter.Settings.get_default().double_click_time "
                                   "< T.time()")
                == json(true);
        })) << "the tray shows no icon";
        std::optional<std::pair<int, int>> icon;
        ASSERT_TRUE(eventually([&] { return !!(icon = indicator_centre()); })) << "the tray shows no icon";
        ASSERT_TRUE(s_shell->click(icon->first, icon->second));
        // Until it has finished opening, the menu drops every click on it.
        ASSERT_TRUE(eventually([&] {
            return s_shell->eval("(" + indicator + ")?.menu._boxPointer._muteInput === false") == json(true);
        })) << "the tray menu did not open; the shell holds "
            << s_shell->state();
        std::string const entry
            = "(" + indicator + ")?.menu._getMenuItems().find(i => i.label?.text === '" + label + "')";
        std::optional<std::pair<int, int>> centre;
        ASSERT_TRUE(eventually([&] { return !!(centre = s_shell->centre_of(entry)); }))
            << "the tray menu did not open with \"" << label << "\"";
        ASSERT_TRUE(s_shell->click(centre->first, centre->second));
        // An entry's click closes the menu.
        ASSERT_TRUE(eventually([&] { return !menu_open(); }))
            << "the click on \"" << label << "\" did not reach the tray menu; the shell holds " << s_shell->state();
    }

    void act(Action action)
    {
        switch (action) {
        case Action::NoticeClick:
            return click_notice();
        case Action::TrayOpen:
            return click_tray_entry("Open");
        case Action::TraySettings:
            return click_tray_entry("Settings");
        case Action::LaunchWithActivationToken:
        case Action::LaunchWithStartupId: {
            auto const token = s_shell->launch_token();
            ASSERT_TRUE(token) << "the shell made no launch token";
            std::string const name
                = action == Action::LaunchWithActivationToken ? "XDG_ACTIVATION_TOKEN" : "DESKTOP_STARTUP_ID";
            ASSERT_TRUE(launch_again({name + "=" + *token})) << "a later launch did not hand over";
            return;
        }
        case Action::LaunchBare:
            ASSERT_TRUE(launch_again({})) << "a later launch did not hand over";
            return;
        }
    }

    static std::string case_name()
    {
        auto const [action, before] = GetParam();
        return std::string(action_name(action)) + "/" + before_name(before);
    }

    // The outcome of every case, as a table of actions by starting state, beside the test log.
    static void write_table()
    {
        if (s_outcomes.empty())
            return;
        std::string text
            = "| action (" + s_display + ") | behind | minimised | closed to the tray |\n|---|---|---|---|\n";
        for (Action action : {Action::NoticeClick, Action::TrayOpen, Action::TraySettings,
                              Action::LaunchWithActivationToken, Action::LaunchWithStartupId, Action::LaunchBare}) {
            text += std::string("| ") + action_name(action);
            for (Before before : {Before::Behind, Before::Minimised, Before::ClosedToTray}) {
                auto const found = s_outcomes.find({action, before});
                text += " | " + (found == s_outcomes.end() ? std::string("–") : found->second);
            }
            text += " |\n";
        }
        std::ofstream(fs::path(VENSILOR_BINARY_DIR) / ("presentation-" + s_display + ".md")) << text;
        std::printf("%s", text.c_str());
    }

    static inline std::string s_display;
    static inline fs::path s_home;
    static inline std::unique_ptr<GnomeShell> s_shell;
    static inline std::unique_ptr<ProgramProcess> s_peer;
    static inline std::unique_ptr<WebDriverSession> s_program;
    static inline bool s_closed_once = false;
    static inline std::map<std::tuple<Action, Before>, std::string> s_outcomes;
};

TEST_P(Presentation, TheWindowEndsAsTheDesktopShouldShowIt)
{
    auto const [action, before] = GetParam();
    arrange(before);
    if (HasFatalFailure())
        return;
    act(action);
    if (HasFatalFailure())
        return;
    std::string const expected = expected_outcome(action, before, s_shell->wayland());
    // Past the program's main loop, so that whatever it asked of the desktop is there; then the
    // state is waited for, and a window that does not come forward is seen once the wait is over.
    (void)s_program->execute("return true");
    eventually([&] { return matches(outcome(), expected); }, 15s);
    std::string const seen = outcome();
    s_outcomes[{action, before}] = seen;
    EXPECT_TRUE(matches(seen, expected)) << "seen: " << seen << "; expected: " << expected;
}

INSTANTIATE_TEST_SUITE_P(, Presentation,
                         ::testing::Combine(::testing::Values(Action::NoticeClick, Action::TrayOpen,
                                                              Action::TraySettings, Action::LaunchWithActivationToken,
                                                              Action::LaunchWithStartupId, Action::LaunchBare),
                                            ::testing::Values(Before::Behind, Before::Minimised, Before::ClosedToTray)),
                         [](auto const& info) {
                             return std::string(action_name(std::get<0>(info.param)))
                                 + before_name(std::get<1>(info.param));
                         });

} // namespace
