/*
 * Cuts WebKit's context menu down to text editing items and cancels it when none remain. The
 * context-menu signal hands the menu and the hit test to leave_field_edits_only, whose result
 * decides whether the engine goes on to show it. With VENSILOR_AUTOMATION defined, a second
 * handler on the same signal queues an idle callback that writes a running count and the labels of
 * the mapped menus to a property of the window.
 */
#include "linux/context_menu_linux.hpp"

#include <string>

namespace vensilor::platform::linux_desktop {
namespace {

bool edits_text(WebKitContextMenuAction action)
{
    // An allow list: any stock action not named here, including one a later WebKit adds, falls to
    // the default and is removed.
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        return true;
    default:
        return false;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer)
{
    // TRUE stops the signal and suppresses the menu, so the result is inverted: something left to
    // show means FALSE.
    return !leave_field_edits_only(menu, hit);
}

} // namespace

bool leave_field_edits_only(WebKitContextMenu* menu, WebKitHitTestResult* hit)
{
    if (!webkit_hit_test_result_context_is_editable(hit)) {
        webkit_context_menu_remove_all(menu);
        return false;
    }
    // The engine adds link, image and navigation items to a field's menu too.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool kept_before = false;
    WebKitContextMenuItem* separator = nullptr;
    // The walk needs its own list because removing an item changes the menu's. A separator is held
    // as pending until another edit item follows it. With Cut, separator, link item, separator,
    // Paste, the first separator is pending, the link item and the second separator go, and Paste
    // confirms the first: Cut, separator, Paste remain.
    for (GList* at = items; at; at = at->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
        if (webkit_context_menu_item_is_separator(item)) {
            if (!kept_before || separator)
                webkit_context_menu_remove(menu, item);
            else
                separator = item;
        } else if (edits_text(webkit_context_menu_item_get_stock_action(item))) {
            kept_before = true;
            separator = nullptr;
        } else {
            webkit_context_menu_remove(menu, item);
        }
    }
    // Still pending at the end means no edit item followed, so the separator would trail.
    if (separator)
        webkit_context_menu_remove(menu, separator);
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) > 0;
}

void keep_browser_menu_out(WebKitWebView* view)
{
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

#ifdef VENSILOR_AUTOMATION
namespace {

constexpr char handled_key[] = "vensilor-context-menus";

// Joins the visible labels and drops each underscore, which GTK uses to mark mnemonics: "Cu_t"
// becomes "Cut".
std::string menu_labels(GtkWidget* menu)
{
    std::string labels;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* at = children; at; at = at->next) {
        auto* child = GTK_WIDGET(at->data);
        if (!GTK_IS_MENU_ITEM(child) || GTK_IS_SEPARATOR_MENU_ITEM(child) || !gtk_widget_get_visible(child))
            continue;
        char const* label = gtk_menu_item_get_label(GTK_MENU_ITEM(child));
        if (!labels.empty())
            labels += ", ";
        for (char const* c = label ? label : ""; *c; ++c)
            if (*c != '_')
                labels += *c;
    }
    g_list_free(children);
    return labels;
}

// A popped-up GtkMenu sits in a toplevel window of its own, so open menus are found as the child
// of a mapped toplevel; several are joined with " / ".
std::string shown_menus()
{
    std::string shown;
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at; at = at->next) {
        auto* window = GTK_WINDOW(at->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (!gtk_widget_get_mapped(GTK_WIDGET(window)) || !child || !GTK_IS_MENU(child))
            continue;
        if (!shown.empty())
            shown += " / ";
        shown += menu_labels(child);
    }
    g_list_free(windows);
    return shown;
}

// In an idle: the engine pops its menu up after the request's handlers have run.
gboolean report(gpointer data)
{
    auto* window = GTK_WIDGET(data);
    GdkWindow* native = gtk_widget_get_window(window);
    if (!native)
        return G_SOURCE_REMOVE;
    // The count lives in the window's object data. A missing entry reads as null, hence 0, so the
    // first report is numbered 1.
    unsigned const handled = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(window), handled_key)) + 1;
    g_object_set_data(G_OBJECT(window), handled_key, GUINT_TO_POINTER(handled));
    std::string const text = std::to_string(handled) + ": " + shown_menus();
    gdk_property_change(native, gdk_atom_intern_static_string("VENSILOR_CONTEXT_MENUS"),
                        gdk_atom_intern_static_string("UTF8_STRING"), 8, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<guchar const*>(text.data()), static_cast<gint>(text.size()));
    // After the menu's own mapping, on the same connection: whoever reads the count sees the menu.
    gdk_display_flush(gdk_window_get_display(native));
    return G_SOURCE_REMOVE;
}

gboolean on_request(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer window)
{
    // The reference keeps the window alive until the idle has run; g_object_unref then drops it.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, report, g_object_ref(window), g_object_unref);
    // FALSE lets the remaining handlers decide about the menu.
    return FALSE;
}

} // namespace

void report_context_menus(WebKitWebView* view, GtkWindow* window)
{
    g_signal_connect(view, "context-menu", G_CALLBACK(on_request), window);
}
#endif

} // namespace vensilor::platform::linux_desktop
