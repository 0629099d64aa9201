#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/opener.hpp"

namespace vensilor::platform::linux_desktop {

// Opens through GIO's default handler of the address's scheme or the file's type; reveals
// through the session's file manager (org.freedesktop.FileManager1), else opens the folder; the
// file manager is called without waiting for it. Each launch goes with the desktop's launch
// context for the user's action, made on the GTK thread, so that what it starts comes to the
// front: its one token as DESKTOP_STARTUP_ID and, on Wayland, as XDG_ACTIVATION_TOKEN too.
class LinuxOpener final : public Opener {
public:
    bool open_path(std::filesystem::path const& path) override;
    bool open_url(std::string_view url) override;
    void reveal(std::filesystem::path const& path, std::function<void(bool shown)> done) override;
};

} // namespace vensilor::platform::linux_desktop
