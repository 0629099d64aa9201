// Whether what the program opens for the user comes to the front, in GNOME Shell as Debian's
// users have it: a browser stand-in already runs, behind the program's window; the user clicks
// "Sign in with your browser" there, and the stand-in, handed the launch's token, presents its
// window. The shell is asked what it did; scripts/test-gnome-session runs this on Wayland and on
// X11.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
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

constexpr char browser_title[] = "Browser stand-in";

std::string program_path()
{
    char const* other = std::getenv("VENSILOR_PRESENTED_PROGRAM");
    return other && *other ? other : VENSILOR_BINARY_DIR "/vensilor";
}

// One argument of a desktop entry's Exec line, quoted as the Desktop Entry specification has it.
std::string exec_argument(std::string const& text)
{
    std::string out = "\"";
    for (char const c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += "\\\\";
        out += c;
    }
    return out + "\"";
}

// What the stand-in was handed at each launch: the token and what it was to open.
std::vector<json> handed(fs::path const& record)
{
    std::ifstream in(record);
    std::vector<json> launches;
    // A line still being written is not read yet.
    for (std::string line; std::getline(in, line);)
        if (auto launch = json::parse(line, nullptr, false); launch.is_object())
            launches.push_back(std::move(launch));
    return launches;
}

class LaunchForTheUser : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char const* display = std::getenv("VENSILOR_GNOME_SHELL");
        if (!display)
            return;
        s_home = fs::temp_directory_path() / ("vensilor-launch-" + std::to_string(::getpid()));
        fs::remove_all(s_home);
        fs::create_directories(s_home / "share" / "applications");
        fs::create_directories(s_home / "config");
        // The desktop of this suite alone: GIO finds the stand-in as the default browser here.
        ::setenv("XDG_DATA_HOME", (s_home / "share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (s_home / "config").c_str(), 1);
        s_record = s_home / "browser-record.txt";
        std::string const script = VENSILOR_SOURCE_DIR "/tests/support/linux/launch_target.js";
        std::ofstream(s_home / "share" / "applications" / "vensilor-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Browser stand-in\nExec=/usr/bin/gjs " << exec_argument(script)
            << " com.vensilor.test.BrowserStandIn " << exec_argument(browser_title) << " "
            << exec_argument(s_record.string()) << " %U\nMimeType=x-scheme-handler/https;\nStartupNotify=true\n";
        std::ofstream(s_home / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=vensilor-test-browser.desktop\n";

        s_shell = std::make_unique<GnomeShell>();
        if (!s_shell->ready())
            return;
        s_browser = std::make_unique<ProgramProcess>(
            s_home, std::vector<std::string>{script, "com.vensilor.test.BrowserStandIn", browser_title, s_record.string()},
            "/usr/bin/gjs");
        s_program = std::make_unique<WebDriverSession>(program_path(), std::vector<std::string>{"--automation"});
    }
    static void TearDownTestSuite()
    {
        s_program.reset();
        s_browser.reset();
        s_shell.reset();
        if (!s_home.empty())
            fs::remove_all(s_home);
    }

    void SetUp() override
    {
        if (!std::getenv("VENSILOR_GNOME_SHELL"))
            GTEST_SKIP() << "runs inside GNOME Shell (scripts/test-gnome-session)";
        ASSERT_TRUE(s_shell && s_shell->ready()) << "GNOME Shell does not answer on its session bus";
        ASSERT_TRUE(s_browser->started());
        ASSERT_TRUE(s_program->started()) << s_program->failure();
        ASSERT_TRUE(s_program->wait_for(
            "return document.readyState === 'complete' && document.getElementById('app').childElementCount > 0", 60))
            << "the page did not mount";
        ASSERT_TRUE(eventually([] { return window_is(browser_title); })) << "the browser stand-in never showed";
        ASSERT_TRUE(eventually([] { return window_is("Vensilor"); })) << "the program's window never showed";
    }

    static bool window_is(std::string const& title)
    {
        return s_shell->eval("T.window('" + title + "') !== null") == json(true);
    }
    static std::string focused()
    {
        return s_shell->eval("global.display.focus_window?.get_title() ?? ''").value_or(json("")).get<std::string>();
    }

    // What the desktop shows of the stand-in's window.
    static std::string browser_outcome()
    {
        return s_shell
            ->eval(std::string("const w = T.window('") + browser_title + "'); "
                   + "if (!w) 'not shown'; else if (global.display.focus_window === w) 'in front'; "
                     "else if (w.demands_attention || Main.messageTray.getSources().some(s => s.notifications.some("
                     "n => n.title.endsWith('is ready')))) 'behind, \"is ready\"'; else 'behind';")
            .value_or(json(""))
            .get<std::string>();
    }

    // The centre on the screen of the page's button with this text: the view fills the window's
    // frame below its title bar.
    static std::optional<std::pair<int, int>> button_on_screen(std::string const& text)
    {
        json const box = s_program->execute(
            "const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === arguments[0]);"
            "if (!b) return null; const r = b.getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2, window.innerWidth, window.innerHeight];",
            json::array({text}));
        json const frame
            = s_shell->eval("const r = T.window('Vensilor').get_frame_rect(); [r.x, r.y, r.width, r.height]")
                  .value_or(json());
        if (!box.is_array() || !frame.is_array())
            return std::nullopt;
        double const left = frame[0].get<double>() + (frame[2].get<double>() - box[2].get<double>()) / 2;
        double const top = frame[1].get<double>() + frame[3].get<double>() - box[3].get<double>();
        return std::pair{static_cast<int>(left + box[0].get<double>()), static_cast<int>(top + box[1].get<double>())};
    }

    static inline fs::path s_home;
    static inline fs::path s_record;
    static inline std::unique_ptr<GnomeShell> s_shell;
    static inline std::unique_ptr<ProgramProcess> s_browser;
    static inline std::unique_ptr<WebDriverSession> s_program;
};

TEST_F(LaunchForTheUser, TheBrowserComesToTheFrontForSignIn)
{
    // Side by side, the browser behind and the program in front, as after the user last used it.
    s_shell->eval(std::string("const b = T.window('") + browser_title + "'), v = T.window('Vensilor'); "
                  + "b.move_frame(true, 20, 60); v.move_frame(true, 480, 60); Main.activateWindow(b); "
                    "Main.activateWindow(v)");
    ASSERT_TRUE(eventually([] { return focused() == "Vensilor"; })) << "the program's window never took the focus";

    std::optional<std::pair<int, int>> button;
    ASSERT_TRUE(eventually([&] { return !!(button = button_on_screen("Sign in with your browser")); }))
        << "the sign-in page shows no sign-in button";
    ASSERT_TRUE(s_shell->click(button->first, button->second));
    ASSERT_TRUE(eventually([] { return !handed(s_record).empty(); }, 30s))
        << "the browser stand-in was never launched; the program shows: "
        << s_program->execute("return document.body.innerText").dump();

    json const launch = handed(s_record).front();
    std::string const token = launch.value("token", "");
    json const opened = launch.value("opened", json::array());
    ASSERT_EQ(opened.size(), 1u) << launch.dump();
    EXPECT_TRUE(opened[0].get<std::string>().starts_with("https://")) << launch.dump();
    eventually([] { return browser_outcome() == "in front"; }, 15s);
    std::string const seen = browser_outcome();
    std::printf("%s: the browser stand-in was handed %s and is %s\n", s_shell->wayland() ? "Wayland" : "X11",
                token.empty() ? "no token" : ("the token " + token).c_str(), seen.c_str());
    EXPECT_FALSE(token.empty()) << "the launch carried no token";
    EXPECT_EQ(seen, "in front");
}

} // namespace
