#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The system's file and folder dialogs. Both calls block until the user closes the dialog, so
// they belong on the run time's blocking pool; the platform shows the dialog on its UI thread.
namespace vensilor::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot, e.g. "pdf"
};

struct PickFilesRequest {
    std::vector<FileFilter> filters;
    std::optional<std::filesystem::path> start_folder;
};

enum class PickedKind { Path, Url };

// One chosen entry as the dialog reports it: a local path, or a URL (which the caller accepts
// only as a local file URL).
struct PickedEntry {
    PickedKind kind = PickedKind::Path;
    std::string value;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // Several files; a cancelled dialog gives an empty list, a dialog that could not be shown none.
    virtual std::optional<std::vector<PickedEntry>> pick_files(PickFilesRequest const& request) = 0;

    // One folder, as `pick_files` answers: a cancelled dialog gives an empty list, a dialog that
    // could not be shown none.
    virtual std::optional<std::vector<PickedEntry>>
    pick_folder(std::optional<std::filesystem::path> const& start_folder) = 0;
};

} // namespace vensilor::platform
