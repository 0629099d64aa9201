#include "linux/window_drag_linux.hpp"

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

gboolean WindowDrag::on_press(GtkWidget*, GdkEventButton* event, gpointer data)
{
    auto* self = static_cast<WindowDrag*>(data);
    // The second press of a double click (GDK_2BUTTON_PRESS) starts nothing: a double click
    // on a drag area neither moves nor maximises the window.
    if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS) {
        self->m_held = true;
        self->m_press = {event->button, event->x_root, event->y_root, event->time};
    } else if (event->button == GDK_BUTTON_PRIMARY) {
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
