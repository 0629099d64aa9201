/*
 * Turns GTK's drag signals on a widget into drag events sent to the page as JSON. FileDropCapture
 * receives the signals and asks DropSequence, a small state machine, which events each one yields.
 * A drop takes two steps: the drop signal stores the position and requests the address list, and
 * the data signal delivers the list and completes the event. A leave is held back until an idle
 * callback, because GTK also signals one just before a drop.
 */
#include "linux/file_drop_linux.hpp"

#include <cstring>

#include <nlohmann/json.hpp>

namespace vensilor::platform::linux_desktop {
namespace {

char const* kind_name(PageDragEvent::Kind kind)
{
    switch (kind) {
    case PageDragEvent::Kind::Enter:
        return "enter";
    case PageDragEvent::Kind::Over:
        return "over";
    case PageDragEvent::Kind::Drop:
        return "drop";
    case PageDragEvent::Kind::Leave:
        break;
    }
    return "leave";
}

PageDragEvent leave_event() { return {PageDragEvent::Kind::Leave, 0, 0, {}}; }

constexpr char const* uri_list = "text/uri-list";

// A drag from another program that offers an address list; a drag out of the page itself has
// a source widget in this process and is left to WebKit.
bool carries_files(GdkDragContext* context)
{
    if (gtk_drag_get_source_widget(context))
        return false;
    // Only the offered type is known here, as the addresses arrive after the drop. A drag of
    // nothing but web links passes too, and ends as a leave in dropped().
    GdkAtom const wanted = gdk_atom_intern_static_string(uri_list);
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == wanted)
            return true;
    return false;
}

} // namespace

std::string page_drag_json(PageDragEvent const& event)
{
    nlohmann::json paths = nlohmann::json::array();
    for (auto const& path : event.paths)
        paths.push_back(path);
    nlohmann::json const value{{"kind", kind_name(event.kind)}, {"x", event.x}, {"y", event.y}, {"paths", paths}};
    // File names on Linux need not be UTF-8. The replace handler substitutes invalid bytes where
    // dump would otherwise throw, so the page may see a name that differs from the one on disk.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The first motion at (10, 20) with scale 2 gives Enter and Over at (20, 40), later ones only
// Over. A motion while a leave is pending gives Leave, Enter, Over.
std::vector<PageDragEvent> DropSequence::motion(int x, int y, int scale)
{
    std::vector<PageDragEvent> events;
    // A leave not yet settled when the pointer is back: it was a real one.
    if (m_state == State::Leaving) {
        events.push_back(leave_event());
        m_state = State::Idle;
    }
    // The address list is still on its way; going back to Over here would lose the drop.
    if (m_state == State::Dropped)
        return events;
    if (m_state == State::Idle)
        events.push_back({PageDragEvent::Kind::Enter, x * scale, y * scale, {}});
    m_state = State::Over;
    events.push_back({PageDragEvent::Kind::Over, x * scale, y * scale, {}});
    return events;
}

void DropSequence::leave()
{
    // Only a drag that is over the view can leave; in the Dropped state the pending drop must
    // survive.
    if (m_state == State::Over)
        m_state = State::Leaving;
}

std::optional<PageDragEvent> DropSequence::settle()
{
    // A drop or a new motion since the leave has already moved the state on, so the idle then has
    // nothing to report.
    if (m_state != State::Leaving)
        return std::nullopt;
    m_state = State::Idle;
    return leave_event();
}

void DropSequence::drop(int x, int y, int scale)
{
    // Leaving is accepted as well as Over, since GTK's leave comes first. The position is kept
    // because dropped() runs later, without coordinates.
    if (m_state == State::Idle)
        return;
    m_state = State::Dropped;
    m_x = x * scale;
    m_y = y * scale;
}

std::optional<PageDragEvent> DropSequence::dropped(std::vector<std::string> paths)
{
    if (m_state != State::Dropped)
        return std::nullopt;
    m_state = State::Idle;
    // Nothing local came: for the page the drag just ended.
    if (paths.empty())
        return leave_event();
    return PageDragEvent{PageDragEvent::Kind::Drop, m_x, m_y, std::move(paths)};
}

std::vector<std::string> local_paths(char* const* uris)
{
    std::vector<std::string> paths;
    for (; uris && *uris; ++uris) {
        char* host = nullptr;
        char* path = g_filename_from_uri(*uris, &host, nullptr);
        bool const local = path && (!host || std::strcmp(host, "localhost") == 0);
        if (local)
            paths.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return paths;
}

// Holds a reference to the view so that the destructor can still disconnect from it. The handlers
// receive this object's address, so it must stay in place while connected.
FileDropCapture::FileDropCapture(GtkWidget* view, ToPage to_page)
    : m_view(GTK_WIDGET(g_object_ref(view)))
    , m_to_page(std::move(to_page))
{
    // Connected before WebKit's own class handlers, which run last.
    m_signals.push_back(g_signal_connect(m_view, "drag-motion", G_CALLBACK(on_motion), this));
    m_signals.push_back(g_signal_connect(m_view, "drag-leave", G_CALLBACK(on_leave), this));
    m_signals.push_back(g_signal_connect(m_view, "drag-drop", G_CALLBACK(on_drop_signal), this));
    m_signals.push_back(g_signal_connect(m_view, "drag-data-received", G_CALLBACK(on_data), this));
}

FileDropCapture::~FileDropCapture()
{
    // A pending idle would otherwise call on_settle with a destroyed object.
    if (m_settle_source)
        g_source_remove(m_settle_source);
    for (gulong signal : m_signals)
        g_signal_handler_disconnect(m_view, signal);
    g_object_unref(m_view);
}

void FileDropCapture::send(PageDragEvent const& event)
{
    if (m_to_page)
        m_to_page(page_drag_json(event));
}

gboolean FileDropCapture::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                    gpointer data)
{
    auto* self = static_cast<FileDropCapture*>(data);
    // The offered types are checked only when no drag is being followed. FALSE passes the drag on
    // to WebKit.
    if (!self->m_sequence.active() && !carries_files(context))
        return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    for (auto const& event : self->m_sequence.motion(x, y, gtk_widget_get_scale_factor(widget)))
        self->send(event);
    return TRUE;
}

void FileDropCapture::on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data)
{
    auto* self = static_cast<FileDropCapture*>(data);
    if (!self->m_sequence.active())
        return;
    // Keeps the leave from WebKit, whose handler did not see the motions answered with TRUE.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    self->m_sequence.leave();
    // GTK signals the drop right after this leave, in the same dispatch: only a leave that no
    // drop follows reaches the page.
    if (!self->m_settle_source)
        self->m_settle_source = g_idle_add(on_settle, self);
}

gboolean FileDropCapture::on_settle(gpointer data)
{
    auto* self = static_cast<FileDropCapture*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so its id is cleared for the destructor and for
    // the next leave to queue a new one.
    self->m_settle_source = 0;
    if (auto event = self->m_sequence.settle())
        self->send(*event);
    return G_SOURCE_REMOVE;
}

gboolean FileDropCapture::on_drop_signal(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                         gpointer data)
{
    auto* self = static_cast<FileDropCapture*>(data);
    if (!self->m_sequence.active())
        return FALSE;
    self->m_sequence.drop(x, y, gtk_widget_get_scale_factor(widget));
    // The answer comes through drag-data-received, so the sequence has to be in the Dropped state
    // before the request.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(uri_list), time);
    return TRUE;
}

void FileDropCapture::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                              guint, guint time, gpointer data)
{
    auto* self = static_cast<FileDropCapture*>(data);
    // Data that this capture did not ask for goes on to WebKit.
    if (!self->m_sequence.awaiting_list())
        return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    gchar** uris = gtk_selection_data_get_uris(selection);
    std::vector<std::string> paths = local_paths(uris);
    g_strfreev(uris);
    // Reports success only if a local path came. The FALSE tells the source not to delete its
    // data, as this is a copy.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    auto event = self->m_sequence.dropped(paths);
    // The core keeps the paths before the page, told next, asks for them.
    if (!paths.empty() && self->m_on_drop)
        self->m_on_drop(std::vector<std::filesystem::path>(paths.begin(), paths.end()));
    if (event)
        self->send(*event);
}

} // namespace vensilor::platform::linux_desktop
