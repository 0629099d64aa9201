// The GTK main loop's longest stall while a desktop notice, a "show in folder" and the tray icon
// wait on desktop services that never answer (they own their names on the session bus, take
// every call and never reply). Target: under 50 ms.
//
//   main_loop_bench [--folder=PATH] [--hold-ms=1000]
//
// Runs on a display and a private session bus: scripts/bench starts it under xvfb-run and
// dbus-run-session. The loop is watched by a 1 ms timer; a stall is the longest gap between two
// of its ticks, from the first request until `hold-ms` after every service has taken its call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "bench_tools.hpp"
#include "linux/notices_linux.hpp"
#include "linux/opener_linux.hpp"
#include "linux/tray_linux.hpp"
#include "support/linux/hung_bus_peer.hpp"

namespace {

using namespace vensilor;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

struct Watch {
    Clock::time_point last = Clock::now();
    Milliseconds longest{0};
    bool counting = false;
};

gboolean on_tick(gpointer data)
{
    auto& watch = *static_cast<Watch*>(data);
    auto const now = Clock::now();
    if (watch.counting)
        watch.longest = std::max(watch.longest, Milliseconds(now - watch.last));
    watch.last = now;
    return G_SOURCE_CONTINUE;
}

void run_loop_for(std::chrono::milliseconds duration)
{
    auto const until = Clock::now() + duration;
    while (Clock::now() < until)
        g_main_context_iteration(nullptr, TRUE);
}

} // namespace

int main(int argc, char** argv)
{
    bench::Count hold_given{"hold-ms", 1000};
    auto const base = bench::read_arguments(argc, argv, "main_loop_bench", {&hold_given});
    if (!base)
        return 1;
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display: run it under xvfb-run and dbus-run-session\n");
        return 1;
    }
    auto const made = bench::make_scratch_folder(*base, "vensilor-main-loop-bench");
    if (!made)
        return 1;
    auto const file = made->path() / "Working copy.pdf";
    std::ofstream(file) << "%PDF";

    testing::HungBusPeer peer(testing::desktop_service_names());
    if (!peer.ready()) {
        std::fprintf(stderr, "the hung services could not take their names on the session bus\n");
        return 1;
    }
    platform::linux_desktop::LinuxNotices notices("Vensilor", "");
    platform::linux_desktop::LinuxOpener opener;
    platform::linux_desktop::LinuxTray tray(made->path() / "tray");

    // As in the program, a window is up before the tray: GTK has loaded its theme by then.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show_all(window);
    Watch watch;
    g_timeout_add_full(G_PRIORITY_HIGH, 1, on_tick, &watch, nullptr);
    run_loop_for(std::chrono::milliseconds(200));

    std::optional<bool> revealed;
    watch.counting = true;
    watch.last = Clock::now();
    auto const start = Clock::now();
    // How long each request holds the loop itself, and the longest stall soon after it.
    auto const timed = [&](char const* what, auto&& request) {
        auto const before = Clock::now();
        request();
        auto const held = Milliseconds(Clock::now() - before);
        watch.longest = Milliseconds(0);
        run_loop_for(std::chrono::milliseconds(100));
        std::printf("%s: %.1f ms in the call, then a stall of at most %.1f ms\n", what, held.count(),
                    watch.longest.count());
        return std::max(held, watch.longest);
    };
    Milliseconds longest{0};
    longest = std::max(longest, timed("notice", [&] {
                           (void)notices.show(
                               {"Vensilor is still running", "It keeps uploading in the tray.", std::nullopt},
                               [](platform::ActivationToken const&) {});
                       }));
    longest = std::max(longest, timed("show", [&] { opener.reveal(file, [&](bool shown) { revealed = shown; }); }));
    longest = std::max(longest, timed("tray", [&] {
                           platform::TrayIcon icon;
                           icon.id = "vensilor";
                           icon.tooltip = "Vensilor";
                           icon.png = {0x89, 'P', 'N', 'G'};
                           icon.entries = {{"open", "Open"}, {"quit", "Quit"}};
                           (void)tray.show(std::move(icon));
                       }));
    watch.longest = longest;

    auto const members = testing::HungBusPeer::desktop_calls();
    auto const deadline = Clock::now() + std::chrono::seconds(60);
    while (!peer.wait_for_calls(members, std::chrono::milliseconds(0)) && Clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    bool const all_taken = peer.wait_for_calls(members, std::chrono::milliseconds(0));
    auto const taken = Clock::now();
    run_loop_for(std::chrono::milliseconds(hold_given.value));
    watch.counting = false;

    std::printf("calls taken by the hung services:");
    for (auto const& call : peer.calls())
        std::printf(" %s", call.c_str());
    std::printf("\nall taken %.0f ms after the first request; the show %s\n", Milliseconds(taken - start).count(),
                revealed ? (*revealed ? "reported shown" : "reported a failure") : "still waits for its answer");
    tray.close();
    gtk_widget_destroy(window);
    bool const within = watch.longest.count() < 50;
    std::printf("main loop longest stall %.1f ms with a notice, a show and the tray pending (under 50 ms): %s\n",
                watch.longest.count(), within ? "ok" : "TOO LONG");
    if (!all_taken) {
        std::fprintf(stderr, "not every service was called\n");
        return 1;
    }
    return within ? 0 : 2;
}
