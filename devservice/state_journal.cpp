#include "devservice/state_journal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devservice/keys.hpp"
#include "devservice/state_json.hpp"
#include "devservice/workspace_changes.hpp"

namespace vensilor::devservice {

namespace fs = std::filesystem;
using nlohmann::json;

struct StateJournal::Handle {
    int fd = -1;
    ~Handle()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

std::string failure_text(char const* doing, fs::path const& path)
{
    return std::string("cannot ") + doing + " " + path.string() + ": " + std::strerror(errno);
}

// The first blob that the document's workspace names and the folder does not hold; empty if none.
std::string first_missing_blob(json const& document, BlobStore const& blobs)
{
    BlobNames named;
    document.at("workspace").get<Workspace>().add_blob_names(named);
    for (auto const& [name, size] : named)
        if (!blobs.holds(Blob{name, size, nullptr}))
            return name;
    return {};
}

bool names_blob(json const& changes, std::string const& name)
{
    for (json const& change : changes)
        for (Blob const& blob : blobs_named_by(change))
            if (blob.name == name)
                return true;
    return false;
}

std::string header_line(std::uint64_t generation) { return json{{"generation", generation}}.dump() + "\n"; }

} // namespace

fs::path journal_file(fs::path const& state_file) { return state_file.string() + ".journal"; }

Result<StateJournal> StateJournal::begin(fs::path const& state_file, std::uint64_t generation)
{
    StateJournal journal;
    journal.m_path = journal_file(state_file);
    journal.m_handle = std::make_shared<Handle>();
    int& fd = journal.m_handle->fd;
    fd = ::open(journal.m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return Failure{failure_text("write", journal.m_path)};
    if (::fchmod(fd, 0600) != 0)
        return Failure{failure_text("protect", journal.m_path)};
    if (auto written = journal.append_line(header_line(generation)); !written)
        return Failure{written.error()};
    if (auto synced = journal.sync(); !synced)
        return Failure{synced.error()};
    // Made once per document: its name must outlive a crash as the lines appended to it do.
    if (auto flushed = flush_folder(journal.m_path.parent_path()); !flushed)
        return Failure{flushed.error()};
    return journal;
}

Status StateJournal::append(json const& changes) { return append_line(changes.dump() + "\n"); }

Status StateJournal::append_line(std::string const& line)
{
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t const n = ::write(m_handle->fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Failure{failure_text("write", m_path)};
        written += static_cast<std::size_t>(n);
    }
    m_size += line.size();
    return Done{};
}

Status StateJournal::sync() const
{
    if (m_handle && ::fdatasync(m_handle->fd) != 0)
        return Failure{failure_text("flush", m_path)};
    return Done{};
}

Result<Replayed> replay_journal(fs::path const& state_file, std::uint64_t generation, json& document,
                                BlobStore const& blobs)
{
    fs::path const path = journal_file(state_file);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!fs::exists(path, ec) && !ec)
            return Replayed{};
        return Failure{"cannot read " + path.string()};
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string const lines = text.str();

    std::size_t const header_end = lines.find('\n');
    if (header_end == std::string::npos)
        return Replayed{}; // cut short as it was begun: it held no change yet
    json const header = json::parse(std::string_view(lines).substr(0, header_end), nullptr, false);
    auto const of = header.is_object() ? header.find("generation") : header.end();
    if (of == header.end() || !of->is_number_unsigned())
        return Failure{path.string() + " does not begin as the service begins a journal"};
    if (of->get<std::uint64_t>() != generation)
        return Replayed{}; // from before the document was written whole: the document holds it

    // The whole lines, up to the first that is not: the end of what a crash left.
    Replayed replayed;
    std::vector<json> lines_read;
    for (std::size_t at = header_end + 1; at < lines.size();) {
        std::size_t const end = lines.find('\n', at);
        json changes = end == std::string::npos
            ? json(json::value_t::discarded)
            : json::parse(std::string_view(lines).substr(at, end - at), nullptr, false);
        if (changes.is_discarded() || !changes.is_array()) {
            std::string_view const rest = std::string_view(lines).substr(at);
            replayed.dropped
                = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')) + (rest.ends_with('\n') ? 0 : 1);
            replayed.why = end == std::string::npos ? "its last line is cut short" : "a line is not whole JSON";
            break;
        }
        lines_read.push_back(std::move(changes));
        at = end + 1;
    }

    if (lines_read.empty())
        return replayed; // the document's own blobs are checked with the seed's

    // A blob let go of by a later line may be gone, so only the state a reading ends at must hold
    // every blob it names. One it misses was named by a line that reached the disk before its
    // bytes did: the reading ends before the last line that names it, as every state from there
    // on names it too. Not the first: blobs are named by their bytes, and bytes that come back
    // after their blob was collected are written again, which a crash may undo while the lines
    // before it, and their bytes, stay.
    json const start = std::move(document);
    std::size_t kept = lines_read.size();
    try {
        for (;;) {
            document = start;
            for (std::size_t i = 0; i < kept; ++i)
                document.patch_inplace(lines_read[i]);
            std::string const missing = first_missing_blob(document, blobs);
            std::size_t after_last = kept;
            while (after_last > 0 && !names_blob(lines_read[after_last - 1], missing))
                --after_last;
            if (missing.empty() || after_last == 0)
                break; // a blob of the document itself is missing: refused when the blobs are checked
            replayed.dropped += kept - (after_last - 1);
            replayed.why = "the bytes " + missing + " of a change are not on disk";
            kept = after_last - 1;
        }
    } catch (std::exception const& e) {
        // Not what a crash leaves: the journal was changed by something else.
        return Failure{path.string() + " cannot be applied to its document: " + e.what()};
    }
    replayed.applied = kept;
    return replayed;
}

} // namespace vensilor::devservice
