// The desktop's file manager, notification service and tray host take their calls and never
// answer: the GTK main loop goes on turning while those calls are pending, never held for
// anything near their time-outs.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "linux/notices_linux.hpp"
#include "linux/opener_linux.hpp"
#include "linux/tray_linux.hpp"
#include "support/linux/hung_bus_peer.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// The longest gap between two turns of the main loop while it is watched.
class LoopWatch {
public:
    LoopWatch() { m_source = g_timeout_add_full(G_PRIORITY_HIGH, 1, on_tick, this, nullptr); }
    ~LoopWatch() { g_source_remove(m_source); }
    LoopWatch(LoopWatch const&) = delete;
    LoopWatch& operator=(LoopWatch const&) = delete;

    Milliseconds longest() const { return m_longest; }
    int ticks() const { return m_ticks; }

private:
    static gboolean on_tick(gpointer data)
    {
        auto& watch = *static_cast<LoopWatch*>(data);
        auto const now = Clock::now();
        watch.m_longest = std::max(watch.m_longest, Milliseconds(now - watch.m_last));
        watch.m_last = now;
        ++watch.m_ticks;
        return G_SOURCE_CONTINUE;
    }

    guint m_source = 0;
    Clock::time_point m_last = Clock::now();
    Milliseconds m_longest{0};
    int m_ticks = 0;
};

TEST(HungDesktopServicesTest, MainLoopGoesOnWhileTheirCallsArePending)
{
    // A bus of the test's own: the session's real services keep their names.
    // The test bus takes the display away, which GTK needs here.
    char const* display = std::getenv("DISPLAY");
    std::string const kept_display = display ? display : "";
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    if (!kept_display.empty())
        ::setenv("DISPLAY", kept_display.c_str(), 1);
    if (!gtk_init_check(nullptr, nullptr)) {
        g_test_dbus_down(bus);
        g_object_unref(bus);
        GTEST_SKIP() << "no display";
    }
    std::string pattern = (fs::temp_directory_path() / "vensilor-hung-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    fs::path const folder(pattern);
    fs::path const file = folder / "Working copy.pdf";
    std::ofstream(file) << "%PDF";

    {
        testing::HungBusPeer peer(testing::desktop_service_names());
        ASSERT_TRUE(peer.ready());
        LinuxNotices notices("Vensilor", "");
        LinuxOpener opener;
        LinuxTray tray(folder / "tray");
        // As in the program, a window is up before the tray: GTK has loaded its theme by then.
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_show_all(window);
        for (int i = 0; i < 10; ++i)
            g_main_context_iteration(nullptr, FALSE);
        LoopWatch watch;
        g_main_context_iteration(nullptr, FALSE);

        EXPECT_TRUE(notices.show({"Upload failed", "Ledger.pdf could not be uploaded.", std::nullopt},
                                 [](ActivationToken const&) {}));
        std::optional<bool> shown;
        opener.reveal(file, [&](bool result) { shown = result; });
        TrayIcon icon;
        icon.id = "vensilor";
        icon.tooltip = "Vensilor";
        icon.png = {0x89, 'P', 'N', 'G'};
        icon.entries = {{"open", "Open"}, {"quit", "Quit"}};
        EXPECT_TRUE(tray.show(std::move(icon)));

        // The tray's library registers in its own time, once it has looked at the host; the test
        // waits for the two calls it makes itself (main_loop_bench waits for all three).
        std::vector<std::string> const calls{"org.freedesktop.FileManager1.ShowItems",
                                             "org.freedesktop.Notifications."};
        auto const deadline = Clock::now() + std::chrono::seconds(20);
        while (!peer.wait_for_calls(calls, std::chrono::milliseconds(0)) && Clock::now() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        EXPECT_TRUE(peer.wait_for_calls(calls, std::chrono::milliseconds(0)))
            << "calls taken: " << ::testing::PrintToString(peer.calls());
        // The loop turns on while they wait: its timer keeps firing.
        auto const ticks = watch.ticks();
        while (watch.ticks() < ticks + 20 && Clock::now() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        EXPECT_GE(watch.ticks(), ticks + 20);
        // Well inside the file manager's time-out: the show still waits for its answer.
        EXPECT_EQ(shown, std::nullopt);
        // A call made in place would hold the loop for its whole time-out (10 s for the file
        // manager, 25 s for the others); the 50 ms goal itself is measured by main_loop_bench,
        // away from a test machine's load.
        EXPECT_LT(watch.longest().count(), 2000.0);
        tray.close();
        gtk_widget_destroy(window);
    }
    fs::remove_all(folder);
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

} // namespace
} // namespace vensilor::platform::linux_desktop
