/*
 * Builds one window around one web view and confines where that view can go. The constructor makes
 * the web context with the page scheme, then the view with its bridge and drop capture, then the
 * window, and starts the load last. Drag events reach the page through the bridge, while dropped
 * paths go to the handler set with `on_files_dropped`. The destructor takes these apart in the
 * reverse order of their dependence.
 */
#include "linux/main_window_linux.hpp"

#include <string>

#include "app/config/app_config.hpp"
#include "app/core/main_window.hpp"
#include "linux/bridge_shim_linux.hpp"
#include "linux/context_menu_linux.hpp"
#include "linux/page_scheme_linux.hpp"
#include "linux/windows_linux.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

bool is_own_page(char const* uri)
{
    const std::string prefix = std::string(config::page_origin) + "/";
    return uri && std::string_view(uri).starts_with(prefix);
}

} // namespace

MainWindow::MainWindow(GtkApplication* application, config::PageFiles const& files, CommandHandler commands,
                       Automation automation)
{
#ifdef VENSILOR_AUTOMATION
    bool const automated = automation == Automation::Allowed;
#else
    // Only a test build lets WebDriver in: a release build carries none of the hook.
    (void)automation;
    bool const automated = false;
#endif
    if (automated) {
        // An ephemeral manager keeps cookies and page storage in memory, so an automated run
        // leaves none on disk. The context holds its own reference, hence the release below.
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
        m_context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
    } else {
        m_context = webkit_web_context_new();
    }
    register_page_scheme(m_context, files);
#ifdef VENSILOR_AUTOMATION
    if (automated) {
        webkit_web_context_set_automation_allowed(m_context, TRUE);
        g_signal_connect(m_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
#endif

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // A view accepts its content manager only while it is constructed, so the bridge is built on
    // the manager first and learns of the view afterwards, through `attach`.
    m_bridge = std::make_unique<PageBridge>(content, std::string(core::main_window_label), std::move(commands));
#ifdef VENSILOR_AUTOMATION
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
                                          content, "is-controlled-by-automation", automated, nullptr));
#else
    m_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager", content, nullptr));
#endif
    g_object_unref(content);
    m_bridge->attach(m_view);
    // The callback keeps a bare pointer to the bridge, so the capture must be gone before the
    // bridge is.
    m_drops
        = std::make_unique<FileDropCapture>(GTK_WIDGET(m_view), [bridge = m_bridge.get()](std::string const& event) {
              bridge->emit(drag_drop_event, event);
          });

    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Connected before the load at the end of the constructor, so the start address passes the
    // same check as later navigations.
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);

    auto const& config = config::main_window;
    m_window = GTK_WINDOW(gtk_application_window_new(application));
    gtk_window_set_title(m_window, std::string(config.title).c_str());
    gtk_window_set_default_size(m_window, config.width, config.height);
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(m_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    // A new widget's reference is floating and the container takes it over; without the extra
    // reference below, destroying the window could free the view while the destructor still needs
    // it.
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
#ifdef VENSILOR_AUTOMATION
    if (automated)
        report_context_menus(m_view, m_window);
#endif
    keep_browser_menu_out(m_view);
    // The window owns the view from here; keep our own reference for the bridge.
    g_object_ref(m_view);

    // The configured address is relative to the origin; joined by the slash, it has the prefix
    // that `is_own_page` looks for.
    const std::string start = std::string(config::page_origin) + "/" + std::string(config.url);
    webkit_web_view_load_uri(m_view, start.c_str());
}

MainWindow::~MainWindow()
{
    // The capture goes first because it uses both the view and the bridge. The bridge then lets go
    // of the view while that is still alive, and is itself destroyed after this body.
    m_drops.reset();
    m_bridge->attach(nullptr);
    g_object_unref(m_view);
    g_object_unref(m_context);
}

void MainWindow::present(ActivationToken const& token)
{
    // GTK widgets start hidden and the constructor shows none, so this makes both the window and
    // the view inside it visible.
    gtk_widget_show_all(GTK_WIDGET(m_window));
    present_window(m_window, token);
}

void MainWindow::on_files_dropped(std::function<void(std::vector<std::filesystem::path> const&)> on_drop)
{
    m_drops->on_drop(std::move(on_drop));
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer)
{
    // The page never leaves its own origin and opens no window: addresses go out through the
    // program's commands, which check them.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // TRUE tells WebKit that the decision has been made here; FALSE, at the end, leaves it to
        // WebKit's default handling.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitURIRequest* request
            = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
        // A request without an address counts as foreign and is refused too.
        if (!is_own_page(webkit_uri_request_get_uri(request))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

#ifdef VENSILOR_AUTOMATION
void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self)
{
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::product_name).c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* MainWindow::on_automation_create_view(WebKitAutomationSession*, gpointer self)
{
    // The session gets the existing view instead of a new one, so WebDriver steers the program's
    // real window. WebKit accepts only a view constructed with "is-controlled-by-automation" set.
    return static_cast<MainWindow*>(self)->m_view;
}
#endif

} // namespace vensilor::platform::linux_desktop
