// The tray icon and closing the window, through the real program. A small StatusNotifierWatcher
// on the test's session bus stands in for the desktop's tray host: it records the item that the
// program registers, and the test reads the item and its menu over D-Bus and clicks the entries
// as a host would.
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/linux/tray_host.hpp"
#include "support/program_fixture.hpp"
#include "support/program_process.hpp"
#include "support/shell_command.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vensilor::testing::TrayHost;
using vensilor::testing::TrayItem;

// Asks the window to close, as a window manager does when its close button is pressed.
bool request_close(unsigned long window);

using vensilor::testing::eventually;
using vensilor::testing::run;

using vensilor::testing::visible_window;

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The notices in dunst's history (shown, then closed) with this summary.
std::vector<json> notice_history()
{
    std::vector<json> found;
    json history = json::parse(run("dunstctl history 2>/dev/null"), nullptr, false);
    if (!history.is_object() || !history.contains("data"))
        return found;
    for (auto const& group : history["data"])
        for (auto const& notice : group)
            found.push_back(notice);
    return found;
}

long notice_id(json const& notice) { return notice.value("id", json::object()).value("data", 0L); }

// The daemon's newest notice id: its history cannot be cleared, and other tests leave theirs.
long newest_notice_id()
{
    long newest = 0;
    for (auto const& notice : notice_history())
        newest = std::max(newest, notice_id(notice));
    return newest;
}

// Notices with the summary that arrived after the notice `after`.
std::vector<json> history_with_summary(std::string const& summary, long after)
{
    std::vector<json> found;
    for (auto const& notice : notice_history())
        if (notice_id(notice) > after && notice.value("summary", json::object()).value("data", "") == summary)
            found.push_back(notice);
    return found;
}

using Program = vensilor::testing::ProgramProcess;

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (run through scripts/test)";
        m_home = fs::temp_directory_path() / ("vensilor-tray-" + std::to_string(::getpid()));
        fs::remove_all(m_home);
        fs::create_directories(m_home);
        m_host = std::make_unique<TrayHost>();
        ASSERT_TRUE(m_host->ready()) << "the test's tray host could not take its bus name";
    }
    void TearDown() override
    {
        m_host.reset();
        if (!m_home.empty())
            fs::remove_all(m_home);
    }

    // The one item the program registered, once it has.
    std::unique_ptr<TrayItem> wait_for_item()
    {
        if (!eventually([&] { return !m_host->items().empty(); }))
            return nullptr;
        EXPECT_EQ(m_host->items().size(), 1u);
        return std::make_unique<TrayItem>(m_host->items().front());
    }

    fs::path m_home;
    std::unique_ptr<TrayHost> m_host;
};

TEST_F(TrayTest, RegistersTheItemWithItsIconAndMenuAndQuitEndsTheProgram)
{
    Program program(m_home);
    ASSERT_TRUE(program.started());
    auto item = wait_for_item();
    ASSERT_TRUE(item) << "no item registered: " << program.errors();

    EXPECT_EQ(item->property("Id"), "vensilor");
    EXPECT_EQ(item->property("Title"), "Vensilor");
    EXPECT_EQ(item->property("Status"), "Active");
    std::vector<std::string> labels;
    for (auto const& entry : item->menu())
        labels.push_back(entry.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Open", "Settings", "Quit"}));

    // The image the host is pointed at is the program's own 32 px icon, in a private file.
    fs::path const image = fs::path(item->property("IconThemePath")) / (item->property("IconName") + ".png");
    ASSERT_TRUE(fs::is_regular_file(image)) << image;
    EXPECT_EQ(read_file(image), read_file(VENSILOR_SOURCE_DIR "/resources/icons/icon-32.png"));
    EXPECT_EQ(fs::status(image).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(image.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    ASSERT_TRUE(item->click("Quit"));
    ASSERT_TRUE(eventually([&] { return program.status().has_value(); })) << "Quit did not end the program";
    EXPECT_EQ(program.status(), 0) << program.errors();
}

TEST_F(TrayTest, WindowHasTheIconAndClosingHidesItWithTheNoticeOnlyTheFirstTime)
{
    run("dunstctl close-all");
    long const before = newest_notice_id();
    Program program(m_home);
    ASSERT_TRUE(program.started());
    auto item = wait_for_item();
    ASSERT_TRUE(item) << "no item registered: " << program.errors();
    ASSERT_TRUE(eventually([] { return visible_window().has_value(); })) << "the window never showed";
    unsigned long const window = *visible_window();
    // The window carries the program's icon (X keeps the sizes up to 64 px of it).
    std::string const icons
        = run("xprop -id " + std::to_string(window) + " _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)'");
    EXPECT_EQ(icons, "Icon (16 x 16)\nIcon (24 x 24)\nIcon (32 x 32)\nIcon (48 x 48)\nIcon (64 x 64)\n");

    ASSERT_TRUE(request_close(window));
    ASSERT_TRUE(eventually([] { return !visible_window(); })) << "closing did not hide the window";
    ASSERT_TRUE(eventually([] { return run("dunstctl count displayed").starts_with("1"); }))
        << "the daemon shows no notice";

    ASSERT_TRUE(item->click("Open"));
    ASSERT_TRUE(eventually([] { return visible_window().has_value(); })) << "Open did not show the window";
    ASSERT_TRUE(request_close(*visible_window()));
    ASSERT_TRUE(eventually([] { return !visible_window(); })) << "the second close did not hide the window";
    // The window coming back means the program has handled the second close entirely.
    ASSERT_TRUE(item->click("Open"));
    ASSERT_TRUE(eventually([] { return visible_window().has_value(); }));

    run("dunstctl close-all");
    ASSERT_TRUE(eventually([&] { return !history_with_summary("Vensilor is still running", before).empty(); }));
    auto const notices = history_with_summary("Vensilor is still running", before);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["body"]["data"], "Uploads and edits keep saving. Open Vensilor from the system tray.");
    EXPECT_EQ(program.status(), std::nullopt) << "closing ended the program: " << program.errors();
}

TEST_F(TrayTest, WithoutItsIconTheProgramEndsAtStartWithItsText)
{
    Program program(m_home, {}, VENSILOR_BINARY_DIR "/vensilor_without_icon");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(eventually([&] { return program.status().has_value(); })) << "the program kept running";
    EXPECT_NE(program.status(), 0);
    std::string const errors = program.errors();
    EXPECT_NE(errors.find("failed to load the default window icon from the application icon resource: "),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("The application icon is bundled"), std::string::npos) << errors;
    EXPECT_TRUE(m_host->items().empty()) << "the tray icon showed";
}

// The indicator watches the host's name apart from getting its connection; the name answered
// first must not leave the item unregistered.
TEST_F(TrayTest, RegistersTheItemWhenTheIndicatorsSessionConnectionComesLate)
{
    Program program(m_home, {}, VENSILOR_BINARY_DIR "/vensilor",
                    {"LD_PRELOAD=" VENSILOR_BINARY_DIR "/libvensilor_test_late_session_bus.so"});
    ASSERT_TRUE(program.started());
    auto item = wait_for_item();
    ASSERT_TRUE(item) << "no item registered: " << program.errors();
    EXPECT_EQ(item->property("Id"), "vensilor");
    ASSERT_TRUE(item->click("Quit"));
    ASSERT_TRUE(eventually([&] { return program.status().has_value(); })) << "Quit did not end the program";
    EXPECT_EQ(program.status(), 0) << program.errors();
}

TEST_F(TrayTest, WithoutASessionBusTheProgramEndsAtStartWithItsText)
{
    Program program(m_home, {}, VENSILOR_BINARY_DIR "/vensilor",
                    {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (m_home / "no-bus").string()});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(eventually([&] { return program.status().has_value(); }))
        << "the program runs with no tray item: " << program.errors();
    EXPECT_EQ(program.status(), 1) << program.errors();
    EXPECT_NE(program.errors().find("Vensilor could not start: "), std::string::npos) << program.errors();
}

// Settings through the page: the program is driven by WebDriver so the test can listen there.
class TraySettingsTest : public vensilor::testing::ProgramFixture {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("DISPLAY"))
            return;
        s_host = std::make_unique<TrayHost>();
        ProgramFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ProgramFixture::TearDownTestSuite();
        s_host.reset();
    }

    static inline std::unique_ptr<TrayHost> s_host;
};

TEST_F(TraySettingsTest, SettingsBringsTheHiddenWindowBackAndTellsThePage)
{
    ASSERT_TRUE(s_host && s_host->ready());
    ASSERT_TRUE(eventually([] { return !s_host->items().empty(); })) << "no item registered";
    TrayItem item(s_host->items().front());
    ASSERT_TRUE(eventually([] { return visible_window().has_value(); })) << "the window never showed";

    json listening = s_program->execute_async(R"JS(
        const [done] = arguments;
        window.__settings = [];
        window.__vensilor.listen('desktop:settings', (payload) => window.__settings.push(payload))
            .then(() => window.__vensilor.invoke('automation_hide', {}))
            .then(() => done(true), (error) => done(String(error)));
    )JS");
    ASSERT_EQ(listening, true);
    ASSERT_TRUE(eventually([] { return !visible_window(); })) << "the window did not hide";

    ASSERT_TRUE(item.click("Settings"));
    EXPECT_TRUE(eventually([] { return visible_window().has_value(); })) << "Settings did not show the window";
    ASSERT_TRUE(s_program->wait_for("return window.__settings.length > 0", 20)) << "the page heard nothing";
    EXPECT_EQ(s_program->execute("return window.__settings"), json::array({nullptr}));
}

} // namespace

// Last, because Xlib's macros would clash with the code above.
#include <X11/Xlib.h>

namespace {

bool request_close(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    bool const sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

} // namespace
