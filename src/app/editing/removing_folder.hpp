#pragma once

#include <filesystem>
#include <optional>

#include "records/result.hpp"

// A session's folder is removed in two steps: renamed to "{name}.removing" first, so that a
// folder whose file its application still holds stays whole, then deleted once the row is gone.
namespace vensilor::editing {

inline constexpr char close_file_first[] = "Close the file in its app first, then try again";
inline constexpr char editing_folder_name[] = "editing";
inline constexpr char removing_suffix[] = ".removing";

struct RemovingFolder {
    std::filesystem::path from;
    std::filesystem::path to;

    // Deletes the renamed folder with everything in it; a leftover stays on disk.
    void commit() const;
    // Renames it back.
    void undo() const;
};

// Moves the working copy's folder aside. Nothing to move (none) when the copy has no parent, the
// folder does not exist, or it is not a session folder "editing/K/E" of the data directory: a
// damaged path never has anything else renamed and deleted. "Close the file in its app first,
// then try again" when a file in it is still open in its application, or the rename fails.
records::Result<std::optional<RemovingFolder>> prepare_edit_paths(std::filesystem::path const& data_dir,
                                                                  std::filesystem::path const& local_path);

} // namespace vensilor::editing
