// Watches an X display for the first top-level window that maps, then grabs its pixels until
// they have held still, and prints (CLOCK_MONOTONIC seconds):
//   mapped <t>     the window was mapped
//   drawn <t>      the first grab that already shows the picture it settles on, one that is
//                  not of one colour (an empty window is not a drawn page)
// "ready" comes first, once the watch is set, so that the program can be started after it.
//
//   frame_watch [--settle=SECONDS] [--timeout=SECONDS]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

namespace {

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Grab {
    std::uint64_t hash = 0;
    bool uniform = true;
    bool ok = false;
};

// The picture's hash; whether it is one colour only when asked, as that costs a pass per pixel.
Grab grab(Display* display, Window window, bool check_uniform)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return {};
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return {};
    Grab result{.hash = 1469598103934665603ULL, .uniform = true, .ok = true};
    for (int y = 0; y < image->height; ++y) {
        auto const* row = reinterpret_cast<unsigned char const*>(image->data) + y * image->bytes_per_line;
        for (int x = 0; x < image->width * image->bits_per_pixel / 8; ++x)
            result.hash = (result.hash ^ row[x]) * 1099511628211ULL;
    }
    unsigned long const first = XGetPixel(image, 0, 0);
    for (int y = 0; check_uniform && result.uniform && y < image->height; ++y)
        for (int x = 0; result.uniform && x < image->width; ++x)
            result.uniform = XGetPixel(image, x, y) == first;
    XDestroyImage(image);
    return result;
}

// Errors about windows that went away between the event and the grab are expected.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

} // namespace

int main(int argc, char** argv)
{
    double settle = 1.5;
    double timeout = 60;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        if (arg.starts_with("--settle="))
            settle = std::atof(argv[i] + 9);
        else if (arg.starts_with("--timeout="))
            timeout = std::atof(argv[i] + 10);
        else {
            std::fprintf(stderr, "usage: frame_watch [--settle=SECONDS] [--timeout=SECONDS]\n");
            return 2;
        }
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "frame_watch: no X display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    double const deadline = now() + timeout;
    Window window = 0;
    while (!window) {
        if (now() > deadline) {
            std::fprintf(stderr, "frame_watch: no window was mapped\n");
            return 1;
        }
        if (!XPending(display)) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect) {
            window = event.xmap.window;
            std::printf("mapped %.6f\n", now());
            std::fflush(stdout);
        }
    }

    // The earliest grab that already equals the picture the window settles on; a picture that
    // comes back (a blink) counts from its first showing.
    std::unordered_map<std::uint64_t, double> first_seen;
    Grab settled;
    double last_change = now();
    while (now() < deadline) {
        double const taken = now();
        Grab frame = grab(display, window, false);
        if (frame.ok) {
            first_seen.emplace(frame.hash, taken);
            if (!settled.ok || frame.hash != settled.hash) {
                settled = frame;
                last_change = taken;
            }
        }
        if (settled.ok && now() - last_change >= settle) {
            // A window of one colour is still waiting for its page, however long it stays so.
            if (!grab(display, window, true).uniform) {
                std::printf("drawn %.6f\n", first_seen[settled.hash]);
                return 0;
            }
            last_change = now();
        }
        timespec pause{0, 2'000'000};
        nanosleep(&pause, nullptr);
    }
    std::fprintf(stderr, "frame_watch: the window did not settle\n");
    return 1;
}
