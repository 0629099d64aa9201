#pragma once

#include <gtk/gtk.h>

namespace vensilor::platform::linux_desktop {

// Moves the window from the page's window-drag areas. The page asks only after a primary press
// on such an area; the move needs that press's button, position and time, which only the
// native press event carries, so the last one is kept here.
class WindowDrag {
public:
    WindowDrag() = default;
    ~WindowDrag();
    WindowDrag(WindowDrag const&) = delete;
    WindowDrag& operator=(WindowDrag const&) = delete;

    // On the GTK thread; null detaches.
    void attach(GtkWidget* view);

    // Starts the move when the primary button is still down after a single press on the view;
    // otherwise nothing moves (a stale press would leave the window following the pointer, and
    // the second press of a double click moves nothing).
    void begin();

private:
    static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer);
    static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer);

    struct Press {
        guint button = 0;
        gdouble root_x = 0;
        gdouble root_y = 0;
        guint32 time = 0;
    };

    GtkWidget* m_view = nullptr;
    gulong m_press_signal = 0;
    gulong m_release_signal = 0;
    bool m_held = false;
    bool m_pressed_before = false;
    Press m_press;
};

} // namespace vensilor::platform::linux_desktop
