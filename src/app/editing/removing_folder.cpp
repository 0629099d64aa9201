#include "app/editing/removing_folder.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "app/editing/copy_state.hpp"
#include "base/file_io.hpp"
#include "base/stop_points.hpp"

namespace vensilor::editing {

namespace {

// Components as path equality counts them: empty and "." ones dropped, nothing resolved.
std::vector<std::string> components(std::filesystem::path const& path)
{
    std::vector<std::string> out;
    bool first = true;
    for (auto const& part : path) {
        std::string text = part.string();
        if (text.empty() || (text == "." && !first))
            continue;
        first = false;
        out.push_back(std::move(text));
    }
    return out;
}

// The folder is exactly "{editing}/K/E", K and E plain names.
bool is_session_folder(std::filesystem::path const& editing, std::filesystem::path const& folder)
{
    auto const base = components(editing);
    auto const inner = components(folder);
    if (inner.size() != base.size() + 2)
        return false;
    for (std::size_t i = 0; i < base.size(); ++i)
        if (inner[i] != base[i])
            return false;
    for (std::size_t i = base.size(); i < inner.size(); ++i)
        if (inner[i] == "." || inner[i] == ".." || inner[i] == "/")
            return false;
    return true;
}

} // namespace

void RemovingFolder::commit() const
{
    std::error_code ignored;
    std::filesystem::remove_all(to, ignored);
    base::durable_step("editing folder removed");
}

void RemovingFolder::undo() const
{
    std::error_code ignored;
    std::filesystem::rename(to, from, ignored);
    base::durable_step("editing folder put back");
}

records::Result<std::optional<RemovingFolder>> prepare_edit_paths(std::filesystem::path const& data_dir,
                                                                  std::filesystem::path const& local_path)
{
    std::optional<RemovingFolder> none;
    if (!local_path.has_parent_path())
        return none;
    auto const folder = local_path.parent_path();
    if (!is_session_folder(data_dir / editing_folder_name, folder))
        return none;
    std::error_code error;
    auto const status = std::filesystem::symlink_status(folder, error);
    if (error || !std::filesystem::is_directory(status))
        return none;
    RemovingFolder moved{folder, folder};
    moved.to += removing_suffix;
    std::filesystem::remove_all(moved.to, error);
    // Linux renames a folder whose file is open; the probe stands in for the refusal.
    if (folder_in_use(folder))
        return records::AppError::invalid(close_file_first);
    std::filesystem::rename(moved.from, moved.to, error);
    if (error)
        return records::AppError::invalid(close_file_first);
    base::durable_step("editing folder set aside");
    // The session's row is deleted next: the folder must be set aside on disk before it goes.
    if (int const flushed = base::flush_folder(folder.parent_path()); flushed != 0) {
        moved.undo();
        return records::AppError::io_errno(flushed, "flush folder");
    }
    return std::optional<RemovingFolder>(std::move(moved));
}

} // namespace vensilor::editing
