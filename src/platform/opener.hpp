#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

// Opening paths and addresses with their default application. Nothing here goes through a
// shell: a path or address is handed over as one argument, never as command text.
namespace vensilor::platform {

class Opener {
public:
    virtual ~Opener() = default;

    // Each returns without waiting for the application; false when nothing could be started
    // (no such file, no application for the type, no file manager).
    virtual bool open_path(std::filesystem::path const& path) = 0;
    virtual bool open_url(std::string_view url) = 0;
    // Shows an existing path selected in its folder in the file manager, without waiting for it:
    // `done` runs once, on the UI thread, with whether it was shown (at once when it cannot be).
    virtual void reveal(std::filesystem::path const& path, std::function<void(bool shown)> done) = 0;
};

} // namespace vensilor::platform
