/*
 * Takes the XSETTINGS selection of the default screen on its own X connection and serves the
 * window scale as a property on a tiny window that is never mapped. The constructor connects,
 * publishes scale 1, claims the selection and then announces itself. Later scale changes rewrite
 * the whole property under a higher serial. Without a display nothing happens and ready() stays
 * false.
 */
#include "support/linux/xsettings_manager.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace vensilor::testing {

struct XSettingsManager::State {
    Display* display = nullptr;
    Window window = 0;
    Atom selection = 0;
    Atom settings = 0;
    std::uint32_t serial = 0;
    bool owner = false;
};

namespace {

void put32(std::vector<unsigned char>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The settings property in the protocol's own layout, least significant byte first.
std::vector<unsigned char> settings_property(std::uint32_t serial, int scale)
{
    std::string const name = "Gdk/WindowScalingFactor";
    std::vector<unsigned char> out{0, 0, 0, 0}; // byte order LSBFirst, then padding
    put32(out, serial);
    put32(out, 1);    // one setting
    out.push_back(0); // an integer
    out.push_back(0);
    out.push_back(static_cast<unsigned char>(name.size() & 0xff));
    out.push_back(static_cast<unsigned char>(name.size() >> 8));
    out.insert(out.end(), name.begin(), name.end());
    // The value must start on a four-byte boundary. The 12-byte header, 4 bytes of type and length
    // and the 23-byte name make 39, so one zero is added; the two numbers after it bring the total
    // to 48.
    while (out.size() % 4)
        out.push_back(0);
    put32(out, serial);
    put32(out, static_cast<std::uint32_t>(scale));
    return out;
}

} // namespace

XSettingsManager::XSettingsManager()
    : m_state(std::make_unique<State>())
{
    auto& s = *m_state;
    s.display = XOpenDisplay(nullptr);
    if (!s.display)
        return;
    int const screen = DefaultScreen(s.display);
    Window const root = RootWindow(s.display, screen);
    s.window = XCreateSimpleWindow(s.display, root, 0, 0, 1, 1, 0, 0, 0);
    s.selection = XInternAtom(s.display, ("_XSETTINGS_S" + std::to_string(screen)).c_str(), False);
    s.settings = XInternAtom(s.display, "_XSETTINGS_SETTINGS", False);
    // The settings are on the window before anyone learns of it.
    set_window_scale(1);
    XSetSelectionOwner(s.display, s.selection, s.window, CurrentTime);
    // XSetSelectionOwner returns no verdict on the claim, so the owner is read back. ready() keeps
    // reporting this one answer.
    s.owner = XGetSelectionOwner(s.display, s.selection) == s.window;
    if (!s.owner)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = root;
    event.xclient.message_type = XInternAtom(s.display, "MANAGER", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = static_cast<long>(s.selection);
    event.xclient.data.l[2] = static_cast<long>(s.window);
    // Reaches the clients that selected StructureNotify on the root window, where they wait for a
    // manager to appear.
    XSendEvent(s.display, root, False, StructureNotifyMask, &event);
    XFlush(s.display);
}

XSettingsManager::~XSettingsManager()
{
    auto& s = *m_state;
    if (!s.display)
        return;
    // Destroying the owner window also gives up the selection.
    XDestroyWindow(s.display, s.window);
    XCloseDisplay(s.display);
}

bool XSettingsManager::ready() const { return m_state->owner; }

void XSettingsManager::set_window_scale(int scale)
{
    auto& s = *m_state;
    if (!s.display)
        return;
    auto const data = settings_property(++s.serial, scale);
    // Format 8 makes the length a count of bytes and keeps Xlib from swapping the data, whose byte
    // order the first byte declares.
    XChangeProperty(s.display, s.window, s.settings, s.settings, 8, PropModeReplace, data.data(),
                    static_cast<int>(data.size()));
    XFlush(s.display);
}

} // namespace vensilor::testing
