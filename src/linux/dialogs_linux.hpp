#pragma once

#include <functional>
#include <string>
#include <utility>

#include <gtk/gtk.h>

#include "platform/dialogs.hpp"

namespace vensilor::platform::linux_desktop {

// GtkFileChooserNative (the desktop portal's dialog where there is one), shown on the GTK
// thread while the calling thread waits for the answer. Never call these on the GTK thread:
// the wait would stop the loop that shows the dialog.
class LinuxFileDialogs final : public FileDialogs {
public:
    // The program's window, asked on the GTK thread each time a dialog opens; null when none.
    using WindowSource = std::function<GtkWindow*()>;

    explicit LinuxFileDialogs(WindowSource main_window = {})
        : m_main_window(std::move(main_window))
    {
    }

    std::optional<std::vector<PickedEntry>> pick_files(PickFilesRequest const& request) override;
    std::optional<std::vector<PickedEntry>>
    pick_folder(std::optional<std::filesystem::path> const& start_folder) override;

private:
    WindowSource m_main_window;
};

// A GLib pattern that admits the extension in any letter case, as file dialogs elsewhere do:
// "pdf" gives "*.[pP][dD][fF]".
std::string extension_pattern(std::string const& extension);

} // namespace vensilor::platform::linux_desktop
