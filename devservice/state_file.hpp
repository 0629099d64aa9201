#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "devservice/blob_store.hpp"
#include "devservice/result.hpp"
#include "devservice/state_journal.hpp"
#include "devservice/workspace.hpp"

// The service's state kept in a file between runs, so that a demo goes on where it stopped:
// the workspace with its folders, files and their versions, the sign-in codes and tokens, the
// upload sessions, and the secret that signs presigned addresses (so that an address handed out
// before a restart stays good). The bytes of files and parts are blobs of their own; the file
// names them. It is written whole now and then, and the changes between go to its journal.
namespace vensilor::devservice {

struct SavedState {
    Workspace workspace;
    std::string presign_secret;
    std::uint64_t generation = 0; // of the document read; 0 for the earlier formats
    Replayed replayed;            // what its journal added
};

// None when there is no such file yet. `blobs` takes the bytes of a file in the first format, and
// holds those that the journal's lines name.
Result<std::optional<SavedState>> read_state(std::filesystem::path const& file, BlobStore& blobs);
// Whether the file is of the first format, which held the bytes themselves and takes a while to
// read again in the current one; it looks at the file's beginning only.
bool is_first_format(std::filesystem::path const& file);
// The whole document, of `generation`; readable by its owner only: it holds the tokens. Every
// blob it names must be on disk before.
// Answers its size.
Result<std::uint64_t> write_state(std::filesystem::path const& file, Workspace const& workspace,
                                  std::string const& presign_secret, std::uint64_t generation);

} // namespace vensilor::devservice
