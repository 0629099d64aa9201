// Whether what the program opens for the user comes to the front, in GNOME Shell as Debian's
// users have it: a browser stand-in already runs, behind the program's window; the user clicks
// "Sign in with your browser" there, and the stand-in, handed the launch's token, presents its
// window. The same for an editing copy that opens in its default program, and the startup id
// that the file manager is handed to show it in its folder. Each launch is tried with the
// stand-in taking its token where GTK and Chromium do, and where Firefox does. The shell is asked
// what it did; scripts/test-gnome-session runs this on Wayland and on X11. On X11 a present
// without a startup id may come to the front as well: there the token handed over is what tells.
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

#include "devservice/service.hpp"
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
using vensilor::testing::run;
using vensilor::testing::WebDriverSession;
using namespace std::chrono_literals;

constexpr char browser_title[] = "Browser stand-in";
constexpr char editor_title[] = "Editor stand-in";
// A text file of the dev service's demo data, in the folder the user opens.
constexpr char client_name[] = "Harbour Street Bakery Ltd";
constexpr char folder_name[] = "2024 Year-end";
constexpr char file_name[] = "Notes for Dana.txt";

// Where a launched program takes the token from: GTK and Chromium from DESKTOP_STARTUP_ID;
// Firefox on Wayland from XDG_ACTIVATION_TOKEN alone, and on X11 from the startup id.
struct Reader {
    char const* name;
    char const* place_on_wayland;
};
constexpr Reader readers[] = {{"GTK and Chromium", "DESKTOP_STARTUP_ID"}, {"Firefox", "XDG_ACTIVATION_TOKEN"}};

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
        // The browser, the default program of text and the file manager: one stand-in each.
        s_browser_record = s_home / "browser.txt";
        s_editor_record = s_home / "editor.txt";
        s_file_manager_record = s_home / "file-manager.txt";
        s_token_place = s_home / "token-place.txt";
        std::ofstream(s_token_place) << "DESKTOP_STARTUP_ID\n";
        write_stand_in("vensilor-test-browser.desktop", browser_title, s_browser_record, "x-scheme-handler/https");
        write_stand_in("vensilor-test-editor.desktop", editor_title, s_editor_record, "text/plain");
        std::ofstream(s_home / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=vensilor-test-browser.desktop\n"
               "text/plain=vensilor-test-editor.desktop\n";

        vensilor::devservice::Settings settings;
        settings.output_dir = VENSILOR_BINARY_DIR "/devservice-keys";
        if (auto started = vensilor::devservice::Service::start(std::move(settings)); started.ok()) {
            s_service = std::move(started.value());
            std::ofstream(s_home / "ca.pem") << s_service->ca_pem();
        }

        s_shell = std::make_unique<GnomeShell>();
        if (!s_shell->ready())
            return;
        s_browser = stand_in(browser_title, s_browser_record);
        s_editor = stand_in(editor_title, s_editor_record);
        s_file_manager = std::make_unique<ProgramProcess>(
            s_home, std::vector<std::string>{stand_in_script, "--file-manager", s_file_manager_record.string()},
            "/usr/bin/gjs");
        s_program = std::make_unique<WebDriverSession>(program_path(), std::vector<std::string>{"--automation"});
    }
    static void TearDownTestSuite()
    {
        s_program.reset();
        s_browser.reset();
        s_editor.reset();
        s_file_manager.reset();
        s_service.reset();
        s_shell.reset();
        if (!s_home.empty())
            fs::remove_all(s_home);
    }

    void SetUp() override
    {
        if (!std::getenv("VENSILOR_GNOME_SHELL"))
            GTEST_SKIP() << "runs inside GNOME Shell (scripts/test-gnome-session)";
        ASSERT_TRUE(s_shell && s_shell->ready()) << "GNOME Shell does not answer on its session bus";
        ASSERT_TRUE(s_browser->started() && s_editor->started() && s_file_manager->started());
        ASSERT_TRUE(s_service) << "the dev service did not start";
        ASSERT_TRUE(s_program->started()) << s_program->failure();
        ASSERT_TRUE(s_program->wait_for(
            "return document.readyState === 'complete' && document.getElementById('app').childElementCount > 0", 60))
            << "the page did not mount";
        ASSERT_TRUE(eventually([] { return window_is(browser_title) && window_is(editor_title); }))
            << "the stand-ins never showed";
        ASSERT_TRUE(eventually([] {
            return run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                       "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.FileManager1")
                .starts_with("(true,)");
        })) << "the file manager stand-in never took its name";
        ASSERT_TRUE(eventually([] { return window_is("Vensilor"); })) << "the program's window never showed";
    }

    static void write_stand_in(std::string const& entry, std::string const& title, fs::path const& record,
                               std::string const& types)
    {
        std::ofstream(s_home / "share" / "applications" / entry)
            << "[Desktop Entry]\nType=Application\nName=" << title << "\nExec=/usr/bin/gjs "
            << exec_argument(stand_in_script) << " --token-from " << exec_argument(s_token_place.string()) << " "
            << application_id(title) << " " << exec_argument(title) << " " << exec_argument(record.string())
            << " %U\nMimeType=" << types << ";\nStartupNotify=true\n";
    }
    static std::string application_id(std::string title)
    {
        std::erase(title, ' ');
        std::erase(title, '-');
        return "com.vensilor.test." + title;
    }
    static std::unique_ptr<ProgramProcess> stand_in(std::string const& title, fs::path const& record)
    {
        return std::make_unique<ProgramProcess>(s_home,
                                                std::vector<std::string>{stand_in_script, "--token-from",
                                                                         s_token_place.string(), application_id(title),
                                                                         title, record.string()},
                                                "/usr/bin/gjs");
    }

    static bool window_is(std::string const& title)
    {
        return s_shell->eval("T.window('" + title + "') !== null") == json(true);
    }
    static std::string focused()
    {
        return s_shell->eval("global.display.focus_window?.get_title() ?? ''").value_or(json("")).get<std::string>();
    }

    // What the desktop shows of a stand-in's window.
    static std::string outcome(std::string const& title)
    {
        return s_shell
            ->eval("const w = T.window('" + title + "'); "
                   + "if (!w) 'not shown'; else if (global.display.focus_window === w) 'in front'; "
                     "else if (w.demands_attention || Main.messageTray.getSources().some(s => s.notifications.some("
                     "n => n.title.endsWith('is ready')))) 'behind, \"is ready\"'; else 'behind';")
            .value_or(json(""))
            .get<std::string>();
    }

    // The centre on the screen of the page's element found by the XPath: the view fills the
    // window's frame below its title bar.
    static std::optional<std::pair<int, int>> on_screen(std::string const& xpath)
    {
        json const box = s_program->execute(
            "const e = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)"
            ".singleNodeValue; if (!e) return null; const r = e.getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2, window.innerWidth, window.innerHeight];",
            json::array({xpath}));
        json const frame
            = s_shell->eval("const r = T.window('Vensilor').get_frame_rect(); [r.x, r.y, r.width, r.height]")
                  .value_or(json());
        if (!box.is_array() || !frame.is_array())
            return std::nullopt;
        double const left = frame[0].get<double>() + (frame[2].get<double>() - box[2].get<double>()) / 2;
        double const top = frame[1].get<double>() + frame[3].get<double>() - box[3].get<double>();
        return std::pair{static_cast<int>(left + box[0].get<double>()), static_cast<int>(top + box[1].get<double>())};
    }

    // A click of the user's on the page's element, once it is there and the shell has painted
    // the window there: it sends a click to what it last painted.
    static bool click_on(std::string const& xpath)
    {
        std::optional<std::pair<int, int>> centre;
        return eventually([&] {
                   return (centre = on_screen(xpath))
                       && s_shell->window_at(centre->first, centre->second) == "Vensilor";
               })
            && s_shell->click(centre->first, centre->second);
    }

    // The program's window in front and focused, the stand-in behind it, side by side.
    static bool program_in_front_of(std::string const& title)
    {
        s_shell->eval("const b = T.window('" + title + "'), v = T.window('Vensilor'); "
                      + "b.move_frame(true, 20, 60); v.move_frame(true, 480, 60); Main.activateWindow(b); "
                        "Main.activateWindow(v)");
        return eventually([] { return focused() == "Vensilor"; });
    }

    // The stand-ins' next starts take their token where this reader does.
    static std::string takes_token_as(Reader const& reader)
    {
        std::string const place = s_shell->wayland() ? reader.place_on_wayland : "DESKTOP_STARTUP_ID";
        std::ofstream(s_token_place) << place << "\n";
        return place;
    }

    // The launch a stand-in was handed after `before` others, once it has been.
    static std::optional<json> launch_after(fs::path const& record, std::size_t before)
    {
        if (!eventually([&] { return handed(record).size() > before; }, 60s))
            return std::nullopt;
        return handed(record)[before];
    }

    // Signed in to the dev service as a user is: the workspace named on the sign-in view, the
    // browser's connect page followed, and its link handed to the program as the desktop does.
    static std::string sign_in()
    {
        if (s_program->execute("return document.body.innerText.includes(arguments[0])", json::array({client_name}))
            == true)
            return {};
        std::string const other = s_program->element("//button[normalize-space()='Use a different workspace']");
        if (!other.empty())
            s_program->click(other);
        std::string const field = s_program->element("//input[@id='workspace-url']");
        if (field.empty() || !s_program->clear(field) || !s_program->type(field, s_service->workspace_origin()))
            return "the workspace address could not be typed";
        auto const before = handed(s_browser_record).size();
        std::string const button = s_program->element("//button[normalize-space()='Sign in with your browser']");
        if (button.empty() || !s_program->click(button))
            return "the sign-in button could not be pressed";
        auto const launch = launch_after(s_browser_record, before);
        if (!launch || launch->value("opened", json::array()).empty())
            return "the browser was not opened";
        std::string const location
            = run("curl -s --noproxy '*' --cacert '" + (s_home / "ca.pem").string() + "' -o /dev/null -D - '"
                  + (*launch)["opened"][0].get<std::string>() + "' | tr -d '\\r' | sed -n 's/^[Ll]ocation: //p'");
        ProgramProcess link(s_home, {location.substr(0, location.find('\n'))}, program_path());
        if (!eventually([&] { return link.status().has_value(); }, 60s) || link.status() != 0)
            return "the sign-in link was not handed over";
        if (!s_program->wait_for("return document.body.innerText.includes('" + std::string(client_name) + "')", 60))
            return "the workspace did not show";
        return {};
    }

    // What the stand-in was handed, checked: one address or file of the kind expected, and a token
    // where it looked, the same one in both places on Wayland; then what the desktop shows of it,
    // printed for the record.
    static void expect_in_front(std::string const& title, Reader const& reader, json const& launch,
                                std::string const& opened_prefix)
    {
        std::string const token = launch.value("token", "");
        json const opened = launch.value("opened", json::array());
        ASSERT_EQ(opened.size(), 1u) << launch.dump();
        EXPECT_TRUE(opened[0].get<std::string>().starts_with(opened_prefix)) << launch.dump();
        eventually([&] { return outcome(title) == "in front"; }, 15s);
        std::string const seen = outcome(title);
        std::printf("%s: the %s, reading %s as %s does, was handed %s and is %s\n",
                    s_shell->wayland() ? "Wayland" : "X11", title.c_str(), launch.value("from", "").c_str(),
                    reader.name, token.empty() ? "no token" : ("the token " + token).c_str(), seen.c_str());
        EXPECT_FALSE(token.empty()) << "the launch carried no token where the stand-in looked: " << launch.dump();
        if (s_shell->wayland()) {
            json const handed = launch.value("handed", json::object());
            EXPECT_EQ(handed.value("XDG_ACTIVATION_TOKEN", ""), handed.value("DESKTOP_STARTUP_ID", ""))
                << "the launch did not hand one token in both places: " << launch.dump();
        }
        EXPECT_EQ(seen, "in front");
    }

    static inline std::string const stand_in_script = VENSILOR_SOURCE_DIR "/tests/support/linux/launch_target.js";
    static inline fs::path s_home;
    static inline fs::path s_browser_record;
    static inline fs::path s_editor_record;
    static inline fs::path s_file_manager_record;
    static inline fs::path s_token_place;
    static inline std::unique_ptr<GnomeShell> s_shell;
    static inline std::unique_ptr<ProgramProcess> s_browser;
    static inline std::unique_ptr<ProgramProcess> s_editor;
    static inline std::unique_ptr<ProgramProcess> s_file_manager;
    static inline std::unique_ptr<vensilor::devservice::Service> s_service;
    static inline std::unique_ptr<WebDriverSession> s_program;
};

TEST_F(LaunchForTheUser, TheBrowserComesToTheFrontForSignIn)
{
    for (Reader const& reader : readers) {
        SCOPED_TRACE(std::string("the browser reads ") + takes_token_as(reader) + " as " + reader.name + " does");
        ASSERT_TRUE(program_in_front_of(browser_title)) << "the program's window never took the focus";
        auto const before = handed(s_browser_record).size();
        ASSERT_TRUE(click_on("//button[normalize-space()='Sign in with your browser']"))
            << "the sign-in page shows no sign-in button";
        auto const launch = launch_after(s_browser_record, before);
        ASSERT_TRUE(launch) << "the browser stand-in was never launched; the program shows: "
                            << s_program->execute("return document.body.innerText").dump();
        expect_in_front(browser_title, reader, *launch, "https://");
    }
}

TEST_F(LaunchForTheUser, TheEditingCopyAndItsFolderComeToTheFront)
{
    ASSERT_EQ(sign_in(), "");
    std::string const client
        = s_program->element("//aside//button[.//span[normalize-space()='" + std::string(client_name) + "']]");
    ASSERT_TRUE(!client.empty() && s_program->click(client)) << "the Client is not listed";
    std::string const folder = s_program->element("//button[normalize-space()='" + std::string(folder_name) + "']");
    ASSERT_TRUE(!folder.empty() && s_program->click(folder)) << "the Client shows no folder " << folder_name;
    std::string const file_button
        = "//div[@data-test='file-row']//button[normalize-space()='" + std::string(file_name) + "']";
    ASSERT_FALSE(s_program->element(file_button, 30).empty()) << "the folder does not list " << file_name;

    // The file's name opens its editing copy in the default program of its type.
    for (Reader const& reader : readers) {
        SCOPED_TRACE(std::string("the editor reads ") + takes_token_as(reader) + " as " + reader.name + " does");
        ASSERT_TRUE(program_in_front_of(editor_title)) << "the program's window never took the focus";
        auto const before = handed(s_editor_record).size();
        ASSERT_TRUE(click_on(file_button));
        auto const launch = launch_after(s_editor_record, before);
        ASSERT_TRUE(launch) << "the editor stand-in was never launched; the program shows: "
                            << s_program->execute("return document.body.innerText").dump();
        expect_in_front(editor_title, reader, *launch, "file://");
    }

    // "Show in folder" from the file's edit menu: the file manager is handed a startup id.
    ASSERT_TRUE(program_in_front_of(editor_title)) << "the program's window never took the focus";
    auto const shown_before = handed(s_file_manager_record).size();
    ASSERT_TRUE(click_on("//button[contains(@aria-label, ', actions for " + std::string(file_name) + "')]"))
        << "the file shows no edit menu";
    ASSERT_TRUE(click_on("//*[@role='menuitem'][normalize-space()='Show in folder']"))
        << "the edit menu shows no \"Show in folder\"";
    auto const shown = launch_after(s_file_manager_record, shown_before);
    ASSERT_TRUE(shown) << "the file manager was never asked to show the file";
    std::printf("%s: the file manager was handed %s\n", s_shell->wayland() ? "Wayland" : "X11", shown->dump().c_str());
    ASSERT_EQ(shown->value("opened", json::array()).size(), 1u) << shown->dump();
    EXPECT_TRUE((*shown)["opened"][0].get<std::string>().ends_with("Notes%20for%20Dana.txt")) << shown->dump();
    EXPECT_FALSE(shown->value("token", "").empty()) << "ShowItems carried no startup id";
}

} // namespace
