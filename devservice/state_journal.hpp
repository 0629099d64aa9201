#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "devservice/blob_store.hpp"
#include "devservice/result.hpp"

// The changes made since the state document was last written whole, one line of JSON Patch
// operations each, appended beside it as `<state file>.journal`. Its first line names the
// document's generation, so a journal left from before the document was written again is told
// apart and never applied twice. A line is written at once, so a service stopped or killed loses
// nothing it answered; it reaches the disk in the background (`sync`).
namespace vensilor::devservice {

std::filesystem::path journal_file(std::filesystem::path const& state_file);

// A value: a copy shares the open file, so one thread can flush while another appends.
class StateJournal {
public:
    StateJournal() = default; // none: the state is in memory only
    // An empty journal for the document of `generation`, in place of any journal there, on disk
    // before it returns.
    static Result<StateJournal> begin(std::filesystem::path const& state_file, std::uint64_t generation);

    // Readable by its owner only, like the document: the lines hold the tokens.
    Status append(nlohmann::json const& changes);
    // Flushes what was appended so far; called beside `append`, from another thread.
    Status sync() const;
    std::uint64_t size() const { return m_size; }

private:
    struct Handle;
    Status append_line(std::string const& line);
    std::filesystem::path m_path;
    std::shared_ptr<Handle> m_handle;
    std::uint64_t m_size = 0;
};

// What reading a journal into its document did.
struct Replayed {
    std::size_t applied = 0; // lines
    std::size_t dropped = 0; // lines left out, from the first that could not be taken on
    std::string why;         // why they were, when any were
};

// Applies the journal beside `state_file`, when it belongs to `generation`, to `document`. What a
// system crash can leave ends the reading, and the lines after it are dropped with it, so that
// the state is as it was at the line before: a line cut short or not JSON, or the last line to
// name bytes which never reached the disk. A line that does not apply is refused.
Result<Replayed> replay_journal(std::filesystem::path const& state_file, std::uint64_t generation,
                                nlohmann::json& document, BlobStore const& blobs);

} // namespace vensilor::devservice
