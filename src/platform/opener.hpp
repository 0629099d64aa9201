#pragma once

#include <filesystem>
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
    // Shows an existing path selected in its folder in the file manager.
    virtual bool reveal(std::filesystem::path const& path) = 0;
};

} // namespace vensilor::platform
