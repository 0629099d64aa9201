#include "linux/tray_linux.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_io.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

constexpr std::string_view icon_name = "vensilor-tray";

// Written beside its final name and renamed, so that the tray host never reads half a file.
bool write_icon(std::filesystem::path const& folder, std::vector<unsigned char> const& png)
{
    // The runtime folder may fall back to one that does not exist yet on a fresh account.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return false;
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    std::filesystem::path const target = folder / (std::string(icon_name) + ".png");
    // A name of its own: another program of this user may be writing its icon here at once.
    std::string temporary = (folder / (std::string(icon_name) + ".png.XXXXXX")).native();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    auto const* bytes = reinterpret_cast<std::byte const*>(png.data());
    bool const written = base::write_all(fd, std::span(bytes, png.size())) == 0;
    bool const closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

std::filesystem::path tray_icon_folder(std::string const& identifier)
{
    return std::filesystem::path(g_get_user_runtime_dir()) / identifier;
}

LinuxTray::LinuxTray(std::filesystem::path icon_folder)
    : m_folder(std::move(icon_folder))
{
}

LinuxTray::~LinuxTray() { close(); }

void LinuxTray::close()
{
    if (m_indicator) {
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(m_indicator);
        m_indicator = nullptr;
    }
    if (m_menu) {
        g_object_unref(m_menu);
        m_menu = nullptr;
    }
}

bool LinuxTray::show(TrayIcon icon)
{
    if (m_indicator || !write_icon(m_folder, icon.png))
        return false;
    m_on_select = std::move(icon.on_select);

    m_menu = gtk_menu_new();
    g_object_ref_sink(m_menu);
    for (auto const& entry : icon.entries) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
        g_object_set_data_full(G_OBJECT(item), "vensilor-entry", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), item);
    }
    gtk_widget_show_all(m_menu);

    // A full path as the theme folder and a bare name: what every tray host understands.
    m_indicator
        = app_indicator_new(icon.id.c_str(), std::string(icon_name).c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!m_indicator)
        return false;
    app_indicator_set_icon_theme_path(m_indicator, m_folder.c_str());
    app_indicator_set_icon_full(m_indicator, std::string(icon_name).c_str(), icon.tooltip.c_str());
    // The indicator has no tooltip of its own; its title is what hosts show for it.
    app_indicator_set_title(m_indicator, icon.tooltip.c_str());
    app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    return true;
}

void LinuxTray::on_activate(GtkMenuItem* item, gpointer data)
{
    auto* tray = static_cast<LinuxTray*>(data);
    auto const* id = static_cast<char const*>(g_object_get_data(G_OBJECT(item), "vensilor-entry"));
    if (tray->m_on_select && id)
        tray->m_on_select(id);
}

} // namespace vensilor::platform::linux_desktop
