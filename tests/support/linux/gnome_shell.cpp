/*
 * Drives GNOME Shell by sending it JavaScript over the session bus and reading back JSON. The
 * constructor connects and installs the prelude, which leaves its helpers and virtual devices in a
 * global of the shell, so later scripts find them there. The public calls build a short script,
 * eval puts T in scope, and evaluate makes the blocking D-Bus call and turns the reply into a
 * value or nothing. A missing connection, a failed call and a script that threw all arrive as
 * nothing, which each caller turns into its own false, empty or fallback result.
 */
#include "support/linux/gnome_shell.hpp"

#include <gio/gio.h>

namespace vensilor::testing {
namespace {

// Installed once per shell: the input devices and the few helpers the tests share. Event times
// are the compositor's: microseconds of the monotonic clock on Wayland, the X server's on X11.
constexpr char prelude[] = R"JS(
(() => {
    const {Clutter, GLib, Meta} = imports.gi;
    if (!global._vensilorTest) {
        const seat = Clutter.get_default_backend().get_default_seat();
        global._vensilorTest = {
            // With no keyboard on the seat no client holds the keyboard focus, and mutter then
            // refuses every activation token.
            keyboard: seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE),
            pointer: seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE),
            now_us() { return GLib.get_monotonic_time(); },
            move(x, y) { this.pointer.notify_absolute_motion(this.now_us(), x, y); return true; },
            click(x, y) {
                this.move(x, y);
                this.pointer.notify_button(this.now_us(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);
                this.pointer.notify_button(this.now_us(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);
                return true;
            },
            // The actor that a click at the point goes to: what the shell last painted there.
            shown_at(x, y) { return global.stage.get_actor_at_pos(Clutter.PickMode.REACTIVE, x, y); },
            // The actor or its nearest ancestor that passes the test, or null.
            up_from(a, test) {
                while (a && !test(a))
                    a = a.get_parent();
                return a;
            },
            // The window that a click at the point goes to, or null.
            window_at(x, y) {
                return this.up_from(this.shown_at(x, y), a => a instanceof Meta.WindowActor)?.get_meta_window() ?? null;
            },
            windows() {
                return global.display.list_all_windows().filter(w => w.get_window_type() === Meta.WindowType.NORMAL);
            },
            window(title) { return this.windows().find(w => w.get_title() === title) ?? null; },
            time() {
                return Meta.is_wayland_compositor() ? Math.floor(GLib.get_monotonic_time() / 1000)
                    : global.display.get_current_time_roundtrip();
            },
        };
    }
    return Meta.is_wayland_compositor();
})()
)JS";

} // namespace

// Keeps the GIO type out of the header. The connection stays null when the session bus can't be
// reached, and evaluate then returns nothing without making a call.
struct GnomeShell::Bus {
    GDBusConnection* connection = nullptr;
};

GnomeShell::GnomeShell()
    : m_bus(new Bus)
{
    m_bus->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!m_bus->connection)
        return;
    // Goes through evaluate because the T that eval puts in scope is what this script installs.
    // The boolean it returns serves twice: getting one proves that the script ran to its end, and
    // its value tells Wayland from X11. On X11 the answer is false, so m_ready is true and
    // m_wayland false.
    auto const wayland = evaluate(prelude);
    m_ready = wayland && wayland->is_boolean();
    m_wayland = m_ready && wayland->get<bool>();
}

GnomeShell::~GnomeShell()
{
    // GIO shares the session connection within the process, so only this object's reference is
    // dropped and the connection is not closed.
    if (m_bus->connection)
        g_object_unref(m_bus->connection);
    delete m_bus;
}

std::optional<nlohmann::json> GnomeShell::eval(std::string const& expression)
{
    // The braces give T and any const in the expression a scope of their own, so one call's names
    // can't clash with the next one's. The value of the block is that of its last statement, which
    // is why callers may pass several statements, as centre_of and launch_token do.
    return evaluate("{ const T = global._vensilorTest; " + expression + " }");
}

std::optional<nlohmann::json> GnomeShell::evaluate(std::string const& script)
{
    if (!m_bus->connection)
        return std::nullopt;
    // Blocks the calling thread for up to 30 seconds. The reply pairs a success flag with the
    // result as JSON text, and errors are not collected, so a timeout and a refusal look the same
    // here.
    GVariant* reply = g_dbus_connection_call_sync(
        m_bus->connection, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
        g_variant_new("(s)", script.c_str()), G_VARIANT_TYPE("(bs)"), G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, nullptr);
    if (!reply)
        return std::nullopt;
    gboolean ok = FALSE;
    char const* result = nullptr;
    // The & borrows the text from the reply instead of copying it, so it has to be parsed before
    // the reply is released.
    g_variant_get(reply, "(b&s)", &ok, &result);
    std::optional<nlohmann::json> value;
    // A script that succeeds without giving any text yields a JSON null, which is a value and so
    // differs from the nothing of a failure. Parsing runs with exceptions off: malformed text
    // comes back as a discarded value, which is cleared below.
    if (ok)
        value = *result ? nlohmann::json::parse(result, nullptr, false) : nlohmann::json();
    g_variant_unref(reply);
    if (value && value->is_discarded())
        value.reset();
    return value;
}

// True means that the helper ran to its end, not that a window took the click; window_at can be
// asked first. For 10 and 20 the script is T.click(10, 20). An absent value never equals true, so
// a failed call gives false.
bool GnomeShell::click(int x, int y)
{
    return eval("T.click(" + std::to_string(x) + ", " + std::to_string(y) + ")") == nlohmann::json(true);
}

bool GnomeShell::move_pointer(int x, int y)
{
    return eval("T.move(" + std::to_string(x) + ", " + std::to_string(y) + ")") == nlohmann::json(true);
}

std::string GnomeShell::window_at(int x, int y)
{
    auto const found = eval("T.window_at(" + std::to_string(x) + ", " + std::to_string(y) + ")?.get_title() ?? ''");
    return found && found->is_string() ? found->get<std::string>() : std::string();
}

// The argument must be a single expression, as it becomes the initialiser of a const. An actor at
// (100, 40) that is 31 wide and 20 high has its centre at (115.5, 50), rounded to (116, 50). That
// point counts only if what the shell shows there is the actor or something inside it, such as a
// label in a button; anything else covering it gives nothing.
std::optional<std::pair<int, int>> GnomeShell::centre_of(std::string const& actor_expression)
{
    auto const found
        = eval("const a = " + actor_expression
               + "; if (!a || !a.mapped) null; else { const [x, y] = a.get_transformed_position(); "
                 "const [w, h] = a.get_transformed_size(); const c = [Math.round(x + w / 2), Math.round(y + h / 2)]; "
                 "T.up_from(T.shown_at(c[0], c[1]), s => s === a) ? c : null; }");
    // An actor that is absent, unmapped or covered arrives as JSON null, which fails the array
    // test just as a failed call does.
    if (!found || !found->is_array() || found->size() != 2)
        return std::nullopt;
    return std::pair{(*found)[0].get<int>(), (*found)[1].get<int>()};
}

std::string GnomeShell::state()
{
    auto const found = eval(R"JS(
const {Clutter} = imports.gi;
const name = a => a ? a.constructor.name + (a.style_class ? '.' + a.style_class : '') : null;
const rect = r => [r.x, r.y, r.width, r.height];
const [x, y] = global.get_pointer();
const tray = Main.messageTray;
({
    now: T.time(), focus: global.display.focus_window?.get_title() ?? null,
    stacking: global.display.sort_windows_by_stacking(T.windows()).map(w => ({title: w.get_title(),
        frame: rect(w.get_frame_rect()), actor: (a => a ? [a.x, a.y, a.width, a.height, a.visible] : null)(
            w.get_compositor_private()), minimized: w.minimized, hidden: w.is_hidden(), focus: w.has_focus(),
        attention: w.demands_attention, user_time: w.get_user_time()})),
    pointer: [x, y], shown_under_pointer: name(T.shown_at(x, y)),
    window_under_pointer: T.window_at(x, y)?.get_title() ?? null,
    pointer_over: name(global.stage.get_device_actor(Clutter.get_default_backend().get_default_seat().get_pointer(),
        null)),
    grab: name(global.stage.get_grab_actor()), key_focus: name(global.stage.key_focus), modal: Main.modalCount,
    action_mode: Main.actionMode, overview: Main.overview.visible,
    menus: Object.entries(Main.panel.statusArea).filter(([, i]) => i.menu?.isOpen).map(([key]) => key),
    banner: [tray._notificationState, tray._notification?.title ?? null],
    notices: tray.getSources().map(s => [s.title, s.notifications.map(n => n.title)]),
})
)JS");
    return found ? found->dump() : "(the shell did not say)";
}

std::optional<std::string> GnomeShell::launch_token()
{
    // The application info only describes a command for the launch context to make an identifier
    // for; nothing here launches it. Each call asks for a new token, stamped with the time that
    // T.time() gives for the session's type.
    auto const token = eval("const {Gio} = imports.gi; const context = global.create_app_launch_context(T.time(), -1); "
                            "const info = Gio.AppInfo.create_from_commandline('true', 'launcher', "
                            "Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION); "
                            "context.get_startup_notify_id(info, [])");
    if (!token || !token->is_string())
        return std::nullopt;
    return token->get<std::string>();
}

} // namespace vensilor::testing
