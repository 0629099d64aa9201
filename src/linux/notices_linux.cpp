#include "linux/notices_linux.hpp"

#include <memory>

#include <libnotify/notify.h>

#include "linux/main_thread_linux.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

bool service_reads_markup()
{
    bool markup = false;
    GList* caps = notify_get_server_caps();
    for (GList* cap = caps; cap; cap = cap->next)
        if (g_strcmp0(static_cast<char const*>(cap->data), "body-markup") == 0)
            markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

void on_default_action(NotifyNotification*, char*, gpointer data)
{
    auto const& activate = *static_cast<std::function<void()>*>(data);
    if (activate)
        activate();
}

void on_closed(NotifyNotification* notification, gpointer)
{
    // Our reference kept the notice, and with it its action, alive until the service let go.
    g_object_unref(notification);
}

void show_on_main_thread(Notice const& notice, std::string const& icon_name, std::function<void()> on_activate)
{
    std::string const body = notice_body_text(notice.body, service_reads_markup());
    NotifyNotification* notification
        = notify_notification_new(notice.title.c_str(), body.c_str(), icon_name.empty() ? nullptr : icon_name.c_str());
    if (notice.desktop_entry)
        notify_notification_set_hint_string(notification, "desktop-entry", notice.desktop_entry->c_str());
    notify_notification_add_action(notification, "default", "Open", on_default_action,
                                   new std::function<void()>(std::move(on_activate)),
                                   [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_signal_connect(notification, "closed", G_CALLBACK(on_closed), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
        g_clear_error(&error);
        g_object_unref(notification);
    }
}

} // namespace

std::string notice_body_text(std::string const& body, bool service_reads_markup)
{
    if (!service_reads_markup)
        return body;
    char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    std::string text = escaped;
    g_free(escaped);
    return text;
}

LinuxNotices::LinuxNotices(std::string application_name, std::string icon_name)
    : m_application_name(std::move(application_name))
    , m_icon_name(std::move(icon_name))
{
    notify_init(m_application_name.c_str());
}

LinuxNotices::~LinuxNotices() { notify_uninit(); }

bool LinuxNotices::show(Notice notice, std::function<void()> on_activate)
{
    if (!notify_is_initted())
        return false;
    // libnotify is not made for several threads; its signals arrive on the GTK main loop.
    run_on_main_thread(
        [notice = std::move(notice), icon_name = m_icon_name, on_activate = std::move(on_activate)]() mutable {
            show_on_main_thread(notice, icon_name, std::move(on_activate));
        });
    return true;
}

} // namespace vensilor::platform::linux_desktop
