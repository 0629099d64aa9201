// The file dialogs under the test display: the waiting thread's half, and the dialog driven on
// the GTK thread as the user would close or answer it. Choosing several files is not driven here:
// GTK's own dialog does not take a selection made from code before it is answered. No desktop portal is on the test
// bus, so GTK shows its own chooser dialog.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "linux/dialogs_linux.hpp"
#include "support/own_display.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

// Runs a pick on a second thread while the test's own thread turns the GTK loop, because the pick
// waits for an answer that only the loop can bring. shown_dialog turns the loop until a chooser is
// on screen, the test inspects it and closes or answers it, and answer_of turns the loop again
// until the future is ready. Blocking on the future instead would leave nobody to serve the
// dialog. One test calls from the loop's own thread to see the pick refused, and the extension
// pattern is tried on a bare filter without any dialog.
class LinuxFileDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing of the session's settings or accessibility services is started for the dialog.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        // The window tests look for the program's dialogs by these same titles.
        if (std::getenv("DISPLAY")) {
            // Static, so the first test starts the display and the later ones share it. It has to
            // be up before gtk_init_check, which opens the display.
            static testing::OwnDisplay const display;
            ASSERT_TRUE(display.started()) << "no X display of the test's own";
        }
        if (!gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display";
        // mkdtemp replaces the six X in place, so afterwards the string holds the real path.
        std::string pattern = (fs::temp_directory_path() / "vensilor-dialog-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp skipped or failed, and the folder is still unset then.
        if (!m_folder.empty())
            fs::remove_all(m_folder);
    }

    // Runs the GTK loop here until `done` holds.
    template <typename Done>
    bool run_until(Done done)
    {
        // A condition that already holds returns true without turning the loop; one that never
        // holds gives false after 30 seconds, so a missing dialog fails the test instead of
        // hanging it.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // FALSE keeps the iteration from blocking, so the condition and the deadline are
            // looked at even when no event comes. The sleep is taken only when nothing was
            // dispatched.
            if (!g_main_context_iteration(nullptr, FALSE))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Only a mapped chooser counts, so one still being built or already hidden is passed over.
    // Null means that none appeared in time.
    GtkFileChooserDialog* shown_dialog()
    {
        GtkFileChooserDialog* found = nullptr;
        run_until([&] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* w = windows; w; w = w->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
                    found = GTK_FILE_CHOOSER_DIALOG(w->data);
            // Only the list is ours to free; the windows in it are not referenced for us.
            g_list_free(windows);
            return found != nullptr;
        });
        return found;
    }

    // An empty result means that the wait ran out. What the pick itself answered, which may be an
    // empty optional too, is wrapped inside.
    template <typename T>
    std::optional<T> answer_of(std::future<T>& answer)
    {
        if (!run_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
            return std::nullopt;
        return answer.get();
    }

    // What a window manager sends when the user closes the window.
    static void close_window(GtkWidget* window)
    {
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        // gdk_event_free drops a reference to the event's window, so one is taken for it here.
        event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }

    fs::path m_folder;
    LinuxFileDialogs m_dialogs;
};

TEST_F(LinuxFileDialogsTest, ClosedFileDialogAnswersAnEmptyPick)
{
    auto answer = std::async(std::launch::async, [&] {
        return m_dialogs.pick_files({{{"Documents", {"pdf"}}}, m_folder});
    });
    GtkFileChooserDialog* dialog = shown_dialog();
    ASSERT_NE(dialog, nullptr);
    close_window(GTK_WIDGET(dialog));
    auto picked = answer_of(answer);
    ASSERT_TRUE(picked);
    // The outer optional told that an answer came, this one that a dialog could be shown, and the
    // empty list below that the user chose nothing.
    ASSERT_TRUE(*picked);
    EXPECT_TRUE((*picked)->empty());
}

TEST_F(LinuxFileDialogsTest, FileDialogIsSetUpAsAsked)
{
    auto answer = std::async(std::launch::async, [&] {
        return m_dialogs.pick_files({{{"Documents", {"pdf", "txt"}}}, m_folder});
    });
    GtkFileChooserDialog* dialog = shown_dialog();
    ASSERT_NE(dialog, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    EXPECT_TRUE(filter && g_strcmp0(gtk_file_filter_get_name(filter), "Documents") == 0);
    // The chooser takes up its folder while the loop runs, so the folder is polled and not read
    // once. Each string returned is ours to free.
    EXPECT_TRUE(run_until([&] {
        char* current = gtk_file_chooser_get_current_folder(chooser);
        bool const there = current && fs::path(current) == m_folder;
        g_free(current);
        return there;
    }));
    close_window(GTK_WIDGET(dialog));
    auto picked = answer_of(answer);
    ASSERT_TRUE(picked && *picked);
    EXPECT_TRUE((*picked)->empty());
}

TEST_F(LinuxFileDialogsTest, FolderDialogAnswersTheFolderOrAnEmptyPick)
{
    fs::create_directories(m_folder / "Client files");
    {
        auto answer = std::async(std::launch::async, [&] { return m_dialogs.pick_folder(m_folder / "Client files"); });
        GtkFileChooserDialog* dialog = shown_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
        // Nothing is selected in the dialog, so accepting answers its current folder; that must
        // have been taken up before the response is sent.
        ASSERT_TRUE(run_until([&] {
            char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
            bool const there = current && fs::path(current) == m_folder / "Client files";
            g_free(current);
            return there;
        }));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        auto picked = answer_of(answer);
        ASSERT_TRUE(picked && *picked);
        ASSERT_EQ((*picked)->size(), 1u);
        EXPECT_EQ((*picked)->front().kind, PickedKind::Path);
        // The space in the name shows that the value is a plain path: as an address it would read
        // "Client%20files".
        EXPECT_EQ((*picked)->front().value, (m_folder / "Client files").native());
    }
    {
        auto answer = std::async(std::launch::async, [&] { return m_dialogs.pick_folder(std::nullopt); });
        GtkFileChooserDialog* dialog = shown_dialog();
        ASSERT_NE(dialog, nullptr);
        close_window(GTK_WIDGET(dialog));
        auto picked = answer_of(answer);
        ASSERT_TRUE(picked && *picked);
        EXPECT_TRUE((*picked)->empty()) << "cancelled";
    }
}

TEST_F(LinuxFileDialogsTest, DialogIsTitledForItsActionAndSitsOverTheWindowWhileItShows)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The parent is asked for through a function, so one dialogs object can serve the window both
    // shown and hidden.
    LinuxFileDialogs dialogs([window] { return GTK_WINDOW(window); });
    struct Case {
        bool folder;
        bool window_shown;
        char const* title;
    };
    // The order matters: the last case hides a window that the one before it had on screen.
    Case const cases[]
        = {{false, true, "Select Files"}, {true, true, "Select a Folder"}, {false, false, "Select Files"}};
    for (auto const& c : cases) {
        if (c.window_shown)
            gtk_widget_show(window);
        else
            gtk_widget_hide(window);
        // has_value() brings both picks down to a bool, so the lambda has one return type
        // whichever is called.
        auto answer = std::async(std::launch::async, [&] {
            return c.folder ? dialogs.pick_folder(m_folder).has_value()
                            : dialogs.pick_files({{}, m_folder}).has_value();
        });
        GtkFileChooserDialog* dialog = shown_dialog();
        ASSERT_NE(dialog, nullptr) << c.title;
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), c.title);
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), c.window_shown ? GTK_WINDOW(window) : nullptr)
            << c.title << (c.window_shown ? " over the shown window" : " with the window hidden");
        close_window(GTK_WIDGET(dialog));
        ASSERT_TRUE(answer_of(answer)) << c.title;
    }
    gtk_widget_destroy(window);
}

TEST_F(LinuxFileDialogsTest, OnTheGtkThreadNoDialogIsShown)
{
    // Waiting there would stop the loop that shows the dialog.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    // This thread now owns the default context. The answer is nullopt and not an empty pick, which
    // would mean that the user had cancelled.
    EXPECT_EQ(m_dialogs.pick_files({}), std::nullopt);
    EXPECT_EQ(m_dialogs.pick_folder(std::nullopt), std::nullopt);
    g_main_context_release(nullptr);
}

TEST(ExtensionPattern, AdmitsTheExtensionInAnyCase)
{
    GtkFileFilter* filter = gtk_file_filter_new();
    // A new filter is a floating reference; sinking it makes it ours, to be released by the unref
    // at the end.
    g_object_ref_sink(filter);
    gtk_file_filter_add_pattern(filter, extension_pattern("pdf").c_str());
    gtk_file_filter_add_pattern(filter, extension_pattern("tif").c_str());
    struct Case {
        char const* name;
        bool admitted;
    };
    // The whole name has to match: "a.tiff" goes on after "tif", "pdf" has no dot before it, and
    // "a.pdf.exe" ends in something else.
    Case const cases[] = {{"scan.pdf", true}, {"SCAN.PDF", true}, {"Scan.Pdf", true},   {"a.tif", true},
                          {"a.tiff", false},  {"pdf", false},     {"a.pdf.exe", false}, {"a.txt", false}};
    for (auto const& c : cases) {
        GtkFileFilterInfo info{};
        // Tells the filter which field is filled in; the patterns are matched against the display
        // name.
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = c.name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) == TRUE, c.admitted) << c.name;
    }
    g_object_unref(filter);
}

} // namespace
} // namespace vensilor::platform::linux_desktop
