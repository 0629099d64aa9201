#include "linux/dialogs_linux.hpp"

#include <cctype>
#include <future>
#include <memory>
#include <utility>

#include <gtk/gtk.h>

#include "linux/main_thread_linux.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

// Titles in the words of GTK's own choosers for these actions.
char const* const files_title = "Select Files";
char const* const folder_title = "Select a Folder";

// What the dialog gave: none when it could not be shown, else the chosen files (empty when
// cancelled).
using Chosen = std::optional<std::vector<GFile*>>;

struct Pick {
    GtkFileChooserNative* dialog = nullptr;
    std::promise<Chosen> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    std::unique_ptr<Pick> pick(static_cast<Pick*>(data));
    std::vector<GFile*> files;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* chosen = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = chosen; item; item = item->next)
            files.push_back(G_FILE(item->data));
        g_slist_free(chosen);
    }
    pick->answer.set_value(std::move(files));
    // Not while the dialog is still emitting: GTK's own dialog may be in its event handler.
    g_idle_add_once([](gpointer native) { g_object_unref(native); }, dialog);
}

void set_start_folder(GtkFileChooser* chooser, std::optional<std::filesystem::path> const& folder)
{
    if (folder && !folder->empty())
        gtk_file_chooser_set_current_folder(chooser, folder->c_str());
}

// Builds the dialog on the GTK thread, shows it and waits here for the response.
template <typename Setup>
Chosen run_dialog(LinuxFileDialogs::WindowSource const& main_window, GtkFileChooserAction action, char const* title,
                  Setup setup)
{
    // Waiting on the GTK thread itself would stop the loop that shows the dialog.
    if (g_main_context_is_owner(g_main_context_default()))
        return std::nullopt;
    auto pick = std::make_unique<Pick>();
    auto answer = pick->answer.get_future();
    run_on_main_thread([pick = pick.release(), &main_window, action, title, setup] {
        if (!gdk_display_get_default()) {
            pick->answer.set_value(std::nullopt);
            delete pick;
            return;
        }
        // Over the window when it shows, so the desktop places the dialog there; a hidden window
        // would take the dialog out of sight with it.
        GtkWindow* parent = main_window ? main_window() : nullptr;
        if (parent && !gtk_widget_get_visible(GTK_WIDGET(parent)))
            parent = nullptr;
        pick->dialog = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
        setup(GTK_FILE_CHOOSER(pick->dialog));
        g_signal_connect(pick->dialog, "response", G_CALLBACK(on_response), pick);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(pick->dialog));
    });
    return answer.get();
}

// A file without a local path (a network location) is reported by its URI.
std::optional<std::vector<PickedEntry>> picked_entries(Chosen chosen)
{
    if (!chosen)
        return std::nullopt;
    std::vector<PickedEntry> entries;
    for (GFile* file : *chosen) {
        if (char* path = g_file_get_path(file)) {
            entries.push_back({PickedKind::Path, path});
            g_free(path);
        } else {
            char* uri = g_file_get_uri(file);
            entries.push_back({PickedKind::Url, uri});
            g_free(uri);
        }
        g_object_unref(file);
    }
    return entries;
}

} // namespace

std::string extension_pattern(std::string const& extension)
{
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            pattern += '[';
            pattern += static_cast<char>(c);
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

std::optional<std::vector<PickedEntry>> LinuxFileDialogs::pick_files(PickFilesRequest const& request)
{
    auto chosen
        = run_dialog(m_main_window, GTK_FILE_CHOOSER_ACTION_OPEN, files_title, [request](GtkFileChooser* chooser) {
              gtk_file_chooser_set_select_multiple(chooser, TRUE);
              for (auto const& filter : request.filters) {
                  GtkFileFilter* gtk_filter = gtk_file_filter_new();
                  gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
                  for (auto const& extension : filter.extensions)
                      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
                  gtk_file_chooser_add_filter(chooser, gtk_filter);
              }
              set_start_folder(chooser, request.start_folder);
          });
    return picked_entries(std::move(chosen));
}

std::optional<std::vector<PickedEntry>>
LinuxFileDialogs::pick_folder(std::optional<std::filesystem::path> const& start_folder)
{
    auto chosen = run_dialog(m_main_window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, folder_title,
                             [start_folder](GtkFileChooser* chooser) { set_start_folder(chooser, start_folder); });
    return picked_entries(std::move(chosen));
}

} // namespace vensilor::platform::linux_desktop
