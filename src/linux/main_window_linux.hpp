#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/config/page_files.hpp"
#include "linux/file_drop_linux.hpp"
#include "linux/page_bridge_linux.hpp"
#include "platform/page_commands.hpp"
#include "platform/window.hpp"

namespace vensilor::platform::linux_desktop {

enum class Automation { Off, Allowed };

// The one window: a web view showing the embedded page, locked to the page's own origin.
class MainWindow {
public:
    MainWindow(GtkApplication* application, config::PageFiles const& files, CommandHandler commands,
               Automation automation);
    ~MainWindow();
    MainWindow(MainWindow const&) = delete;
    MainWindow& operator=(MainWindow const&) = delete;

    GtkWindow* window() const { return m_window; }
    WebKitWebView* view() const { return m_view; }
    PageBridge& bridge() { return *m_bridge; }

    // Shows the window in front, with the token of the launch that started the program.
    void present(ActivationToken const& token = std::nullopt);

    // Where the paths of files dropped on the window go, on the GTK thread.
    void on_files_dropped(std::function<void(std::vector<std::filesystem::path> const&)> on_drop);

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
#ifdef VENSILOR_AUTOMATION
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer);
#endif

    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitWebContext* m_context = nullptr;
    std::unique_ptr<PageBridge> m_bridge;
    std::unique_ptr<FileDropCapture> m_drops;
};

} // namespace vensilor::platform::linux_desktop
