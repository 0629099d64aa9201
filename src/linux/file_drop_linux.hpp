#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace vensilor::platform::linux_desktop {

// What the page's drag adapter hears of files dragged over the web view. Positions are
// physical pixels from the view's top left corner; the page divides them by the scale factor.
struct PageDragEvent {
    enum class Kind { Enter, Over, Drop, Leave };
    Kind kind = Kind::Leave;
    int x = 0;
    int y = 0;
    std::vector<std::string> paths;
};

// The event as the page's bridge delivers it: {"kind","x","y","paths"}.
std::string page_drag_json(PageDragEvent const& event);

// Turns the web view's drag signals into the page's events. GTK signals a leave just before
// every drop; that leave is held back until it is known that no drop follows it.
class DropSequence {
public:
    // A motion over the view, in the view's own (logical) pixels; the first of a drag enters.
    std::vector<PageDragEvent> motion(int x, int y, int scale);
    void leave();
    // The held-back leave, when nothing has followed it; the drag is then over.
    std::optional<PageDragEvent> settle();
    void drop(int x, int y, int scale);
    // The dropped files, once their list arrives after `drop`: the page's drop event. None
    // when no drop waits for a list.
    std::optional<PageDragEvent> dropped(std::vector<std::string> paths);

    bool active() const { return m_state != State::Idle; }
    bool awaiting_list() const { return m_state == State::Dropped; }

private:
    enum class State { Idle, Over, Leaving, Dropped };
    State m_state = State::Idle;
    int m_x = 0;
    int m_y = 0;
};

// The local paths among a text/uri-list's addresses: "file:" addresses without a host (or on
// "localhost"); every other address is left out.
std::vector<std::string> local_paths(char* const* uris);

// Captures file drags from other programs on the web view before WebKit's own handling: the
// page hears of every stage (`to_page`, with the event's JSON), and the core of the drop itself
// (`on_drop`). Drags that start in the page itself, or that carry no address list, stay WebKit's.
class FileDropCapture {
public:
    using ToPage = std::function<void(std::string const& payload_json)>;
    using OnDrop = std::function<void(std::vector<std::filesystem::path> const&)>;

    FileDropCapture(GtkWidget* view, ToPage to_page);
    ~FileDropCapture();
    FileDropCapture(FileDropCapture const&) = delete;
    FileDropCapture& operator=(FileDropCapture const&) = delete;

    void on_drop(OnDrop on_drop) { m_on_drop = std::move(on_drop); }

private:
    static gboolean on_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
    static void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer);
    static gboolean on_drop_signal(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
    static void on_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer);
    static gboolean on_settle(gpointer);

    void send(PageDragEvent const& event);

    GtkWidget* m_view;
    ToPage m_to_page;
    OnDrop m_on_drop;
    DropSequence m_sequence;
    guint m_settle_source = 0;
    std::vector<gulong> m_signals;
};

} // namespace vensilor::platform::linux_desktop
