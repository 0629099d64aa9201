#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "devservice/blob_store.hpp"
#include "devservice/result.hpp"
#include "devservice/workspace.hpp"

// The service's state kept in a file between runs, so that a demo goes on where it stopped:
// the workspace with its folders, files and their versions, the sign-in codes and tokens, the
// upload sessions, and the secret that signs presigned addresses (so that an address handed out
// before a restart stays good). The bytes of files and parts are blobs of their own; the file
// names them.
namespace vensilor::devservice {

struct SavedState {
    Workspace workspace;
    std::string presign_secret;
    // Read from the earlier format, which held the bytes themselves: they are blobs now, and the
    // file should be written again in the current one.
    bool migrated = false;
};

// None when there is no such file yet. `blobs` takes the bytes of a file in the earlier format.
Result<std::optional<SavedState>> read_state(std::filesystem::path const& file, BlobStore& blobs);
// Whether the file is of the first format, which held the bytes themselves and takes a while to
// read again in the current one; it looks at the file's beginning only.
bool is_first_format(std::filesystem::path const& file);
// Readable by its owner only: it holds the tokens.
Status write_state(std::filesystem::path const& file, SavedState const& state);

} // namespace vensilor::devservice
