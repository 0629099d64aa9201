/*
 * Shows a small square window that offers a list of file URIs, so that a test can drag them with
 * the real pointer. The constructor stores the settings and starts a thread, which builds the
 * window and runs the main loop until the destructor stops it. GTK callbacks on that thread set a
 * flag and raise counters, all atomic, and the test thread reads or polls them without a lock.
 */
#include "support/linux/drag_source.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtk/gtk.h>

namespace vensilor::testing {

// GTK lives on the source's own thread, the only one of the test process that touches it.
struct DragSource::State {
    int x;
    int y;
    int size;
    std::vector<std::string> uris;
    std::atomic<bool> shown{false};
    std::atomic<int> deliveries{0};
    std::atomic<int> ended{0};
    std::atomic<int> presses{0};
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;

    void run()
    {
        // Without a display the thread ends here and shown stays false, so wait_shown gives false
        // after its time limit.
        if (!gtk_init_check(nullptr, nullptr))
            return;
        // The window manager leaves a popup alone, so the square stays at the x and y asked for.
        GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_move(GTK_WINDOW(window), x, y);
        gtk_window_set_default_size(GTK_WINDOW(window), size, size);
        GtkWidget* area = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(window), area);
        GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
        g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), this);
        g_signal_connect(area, "button-press-event", G_CALLBACK(on_press), this);
        g_signal_connect(area, "drag-end", G_CALLBACK(on_end), this);
        g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), this);
        gtk_widget_show_all(window);
        g_main_loop_run(loop);
        gtk_widget_destroy(window);
        // Nothing runs the loop any more to send it: the square would stay on the screen.
        gdk_display_flush(gdk_display_get_default());
    }

    static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self)
    {
        auto* state = static_cast<State*>(self);
        std::vector<gchar*> list;
        for (auto& uri : state->uris)
            list.push_back(uri.data());
        list.push_back(nullptr);
        gtk_selection_data_set_uris(data, list.data());
        ++state->deliveries;
    }

    static void on_end(GtkWidget*, GdkDragContext*, gpointer self) { ++static_cast<State*>(self)->ended; }

    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self)
    {
        // A double click also sends a GDK_2BUTTON_PRESS event; the type check keeps it from
        // counting as a third press.
        if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS)
            ++static_cast<State*>(self)->presses;
        return FALSE;
    }

    static gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer self)
    {
        static_cast<State*>(self)->shown = true;
        return FALSE;
    }
};

DragSource::DragSource(int x, int y, int size, std::vector<std::string> uris)
    : m_state(std::make_unique<State>())
{
    m_state->x = x;
    m_state->y = y;
    m_state->size = size;
    m_state->uris = std::move(uris);
    // GDK dispatches its events on the default context; the loop runs that one.
    m_state->context = g_main_context_default();
    m_state->loop = g_main_loop_new(m_state->context, FALSE);
    m_state->thread = std::thread([state = m_state.get()] { state->run(); });
}

DragSource::~DragSource()
{
    // The quit call is handed to the thread that runs the context, which also wakes the loop when
    // it is idle.
    g_main_context_invoke(
        m_state->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_state->loop);
    // run() uses the loop and the state until it returns, so both must outlive the join. The
    // default context is borrowed and is not unreferenced.
    m_state->thread.join();
    g_main_loop_unref(m_state->loop);
}

namespace {

template <typename Condition>
bool wait(Condition condition, int seconds)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Asked once more, so that a change during the last sleep still counts.
    return condition();
}

} // namespace

bool DragSource::wait_shown(int seconds)
{
    return wait([this] { return m_state->shown.load(); }, seconds);
}

bool DragSource::wait_ended(int count, int seconds)
{
    // The count is a total since construction: to wait for the end of the second drag, pass 2.
    return wait([this, count] { return m_state->ended.load() >= count; }, seconds);
}

int DragSource::deliveries() const { return m_state->deliveries; }

int DragSource::presses() const { return m_state->presses; }

} // namespace vensilor::testing
