#include "linux/window_drag_linux.hpp"

#include <cmath>

namespace vensilor::platform::linux_desktop {

WindowDrag::~WindowDrag() { attach(nullptr); }

void WindowDrag::attach(GtkWidget* view)
{
    if (m_view) {
        g_signal_handler_disconnect(m_view, m_press_signal);
        g_signal_handler_disconnect(m_view, m_release_signal);
        g_object_unref(m_view);
    }
    m_view = view ? GTK_WIDGET(g_object_ref(view)) : nullptr;
    m_held = false;
    if (!m_view)
        return;
    gtk_widget_add_events(m_view, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    m_press_signal = g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_press), this);
    m_release_signal = g_signal_connect(m_view, "button-release-event", G_CALLBACK(on_release), this);
}

namespace {

// Whether a press follows the one before it closely enough to be the second of a double click,
// by the rule the toolkit itself counts clicks with.
bool continues_a_click(GtkWidget* view, GdkEventButton const* event, guint32 last_time, gdouble last_x, gdouble last_y)
{
    gint time = 400;
    gint distance = 5;
    g_object_get(gtk_widget_get_settings(view), "gtk-double-click-time", &time, "gtk-double-click-distance", &distance,
                 nullptr);
    return event->time - last_time <= static_cast<guint32>(time) && std::abs(event->x_root - last_x) <= distance
        && std::abs(event->y_root - last_y) <= distance;
}

} // namespace

gboolean WindowDrag::on_press(GtkWidget* view, GdkEventButton* event, gpointer data)
{
    auto* self = static_cast<WindowDrag*>(data);
    if (event->button != GDK_BUTTON_PRIMARY)
        return FALSE;
    // A double click on a drag area neither moves nor maximises the window. Its second press
    // comes as a plain press before the toolkit marks it as the second (GDK_2BUTTON_PRESS), and
    // the page's request for the first press may arrive only then, on a busy machine: so a press
    // that continues a click arms nothing.
    if (event->type == GDK_BUTTON_PRESS) {
        bool const second = self->m_pressed_before
            && continues_a_click(view, event, self->m_press.time, self->m_press.root_x, self->m_press.root_y);
        self->m_held = !second;
        self->m_pressed_before = true;
        self->m_press = {event->button, event->x_root, event->y_root, event->time};
    } else {
        self->m_held = false;
    }
    return FALSE; // the page still gets its press
}

gboolean WindowDrag::on_release(GtkWidget*, GdkEventButton* event, gpointer data)
{
    if (event->button == GDK_BUTTON_PRIMARY)
        static_cast<WindowDrag*>(data)->m_held = false;
    return FALSE;
}

void WindowDrag::begin()
{
    if (!m_view || !m_held)
        return;
    GtkWidget* toplevel = gtk_widget_get_toplevel(m_view);
    if (!GTK_IS_WINDOW(toplevel))
        return;
    m_held = false;
    gtk_window_begin_move_drag(GTK_WINDOW(toplevel), static_cast<gint>(m_press.button),
                               static_cast<gint>(m_press.root_x), static_cast<gint>(m_press.root_y), m_press.time);
}

} // namespace vensilor::platform::linux_desktop
