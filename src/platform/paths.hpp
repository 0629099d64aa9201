#pragma once

#include <filesystem>
#include <optional>

// Where the program keeps its files, as the platform resolves them.
namespace vensilor::platform {

class Paths {
public:
    virtual ~Paths() = default;

    // The per-user local data folder of the application (already joined with its identifier);
    // none when the platform cannot resolve it.
    virtual std::optional<std::filesystem::path> local_data_dir() = 0;

    // The user's Documents folder; none when it is not configured.
    virtual std::optional<std::filesystem::path> documents_dir() = 0;

    // The running executable; none when it cannot be determined.
    virtual std::optional<std::filesystem::path> executable_path() = 0;
};

} // namespace vensilor::platform
