#include "devservice/state_file.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "devservice/crypto.hpp"
#include "devservice/keys.hpp"
#include "devservice/state_json.hpp"

namespace vensilor::devservice {

using nlohmann::json;

namespace {

// 1 held the bytes of every file and part, as Base64, in the document itself; 2 named them, and
// was written whole at every change; 3 has a generation, and a journal of the changes since.
constexpr int inline_bytes_format = 1;
constexpr int whole_document_format = 2;
constexpr int state_format = 3;

// The secret goes as Base64: it need not be UTF-8, and JSON text must be.
json bytes_json(std::string const& bytes) { return crypto::base64(bytes); }

std::string bytes_from(json const& j)
{
    auto bytes = crypto::from_base64(j.get<std::string>());
    if (!bytes)
        throw std::invalid_argument("bytes that are not Base64");
    return *bytes;
}

// The earlier format's bytes of a file or part, kept as a blob and taken out of the document.
json blob_of_inline_bytes(json& holder, BlobStore& blobs)
{
    auto kept = blobs.keep(bytes_from(holder.at("bytes")));
    if (!kept)
        throw std::runtime_error(kept.error());
    holder.erase("bytes");
    return json{{"sha256", kept->name}, {"size", kept->size}};
}

void migrate_inline_bytes(json& workspace, BlobStore& blobs)
{
    for (json& file : workspace.at("files"))
        file["content"] = json::array({blob_of_inline_bytes(file, blobs)});
    for (auto& [session, upload] : workspace.at("uploads").items()) {
        // A map by part number is a list of [number, part] pairs in JSON.
        for (json& numbered : upload.at("parts"))
            numbered.at(1)["blob"] = blob_of_inline_bytes(numbered.at(1), blobs);
        if (!upload.at("whole").is_null())
            upload["whole"]["blob"] = blob_of_inline_bytes(upload["whole"], blobs);
    }
}

} // namespace

Result<std::optional<SavedState>> read_state(std::filesystem::path const& file, BlobStore& blobs)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec) && !ec)
            return std::optional<SavedState>();
        return Failure{"cannot read the state file " + file.string()};
    }
    json data = json::parse(in, nullptr, false);
    const std::string start_afresh
        = "; scripts/run --fresh (or removing the file) starts from the demo data again, without what it holds";
    if (data.is_discarded() || !data.is_object())
        return Failure{file.string() + " is not a JSON object" + start_afresh};
    try {
        SavedState state;
        int const format = data.at("format").get<int>();
        if (format == inline_bytes_format) {
            migrate_inline_bytes(data.at("workspace"), blobs);
        } else if (format == state_format) {
            state.generation = data.at("generation").get<std::uint64_t>();
            auto replayed = replay_journal(file, state.generation, data, blobs);
            if (!replayed)
                return Failure{replayed.error() + start_afresh};
            state.replayed = std::move(replayed.value());
        } else if (format != whole_document_format) {
            return Failure{file.string() + " was written by another version of the service" + start_afresh};
        }
        data.at("workspace").get_to(state.workspace);
        state.presign_secret = bytes_from(data.at("presign_secret"));
        return std::optional<SavedState>(std::move(state));
    } catch (std::exception const& e) {
        return Failure{file.string() + ": " + e.what() + start_afresh};
    }
}

bool is_first_format(std::filesystem::path const& file)
{
    // The writer's own form: an object whose keys are sorted, so "format" comes first.
    std::ifstream in(file, std::ios::binary);
    std::string start(32, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    std::string first = R"({"format":)";
    first += std::to_string(inline_bytes_format);
    first += ",";
    return start.starts_with(first);
}

Result<std::uint64_t> write_state(std::filesystem::path const& file, Workspace const& workspace,
                                  std::string const& presign_secret, std::uint64_t generation)
{
    const std::string text = json{{"format", state_format},
                                  {"generation", generation},
                                  {"workspace", workspace},
                                  {"presign_secret", bytes_json(presign_secret)}}
                                 .dump();
    if (auto written = write_file(file, text, FileSecrecy::owner_only); !written)
        return Failure{written.error()};
    // Before the journal of this generation replaces the one the last document needs.
    if (auto flushed = flush_folder(file.parent_path()); !flushed)
        return Failure{flushed.error()};
    return std::uint64_t{text.size()};
}

} // namespace vensilor::devservice
