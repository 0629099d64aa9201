#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "devservice/result.hpp"
#include "devservice/workspace.hpp"

// The service's state kept in a file between runs, so that a demo goes on where it stopped:
// the workspace with its folders, files and their versions, the sign-in codes and tokens, the
// upload sessions, and the secret that signs presigned addresses (so that an address handed out
// before a restart stays good).
namespace vensilor::devservice {

struct SavedState {
    Workspace workspace;
    std::string presign_secret;
};

// None when there is no such file yet.
Result<std::optional<SavedState>> read_state(const std::filesystem::path& file);
// Readable by its owner only: it holds the tokens.
Status write_state(const std::filesystem::path& file, const SavedState& state);

} // namespace vensilor::devservice
