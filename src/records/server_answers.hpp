#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "records/account.hpp"
#include "records/json_reader.hpp"
#include "records/result.hpp"

// Answers of the web service: read from reply bodies, never written, stored or sent on.
namespace vensilor::records {

// Where a file's bytes are sent: one address for the whole file, or one per part number.
struct Transport {
    std::optional<std::string> url{};
    // Keyed by the part number in decimal; ascending byte order; a repeated key keeps its last value.
    std::map<std::string, std::string> parts{};

    bool operator==(Transport const&) const = default;
};

struct RemoteFile {
    std::string web_url{};
    std::optional<std::uint32_t> version{};

    bool operator==(RemoteFile const&) const = default;
};

struct RequestItemOutcome {
    std::optional<std::string> name{};
    std::optional<std::string> request{};
    bool attached = false;

    bool operator==(RequestItemOutcome const&) const = default;
};

struct Session {
    std::string uuid{};
    std::string status{}; // taken as it is; compared byte for byte with "pending" and "completed"
    Transport transport{};
    std::optional<RemoteFile> file{};
    std::optional<RequestItemOutcome> request_item{};

    bool operator==(Session const&) const = default;
};

struct Envelope {
    Session data{};

    bool operator==(Envelope const&) const = default;
};

struct EditableFile {
    std::string name{};
    std::uint32_t version = 0;
    std::string download_url{}; // any text; the caller checks it before use

    bool operator==(EditableFile const&) const = default;
};

struct EditEnvelope {
    EditableFile data{};

    bool operator==(EditEnvelope const&) const = default;
};

// The sign-in token exchange. No printer on purpose: `token` must never reach test or log output.
struct Exchange {
    std::string token{};
    Account account{};

    bool operator==(Exchange const&) const = default;
};

bool read_record(JsonReader& reader, Transport& out);
bool read_record(JsonReader& reader, RemoteFile& out);
bool read_record(JsonReader& reader, RequestItemOutcome& out);
bool read_record(JsonReader& reader, Session& out);
bool read_record(JsonReader& reader, Envelope& out);
bool read_record(JsonReader& reader, EditableFile& out);
bool read_record(JsonReader& reader, EditEnvelope& out);
bool read_record(JsonReader& reader, Exchange& out);

// Whole reply bodies. The error is the reader's (Json); callers that need another kind wrap it.
Result<Envelope> parse_envelope(std::string_view body);
Result<EditEnvelope> parse_edit_envelope(std::string_view body);
Result<Exchange> parse_exchange(std::string_view body);

} // namespace vensilor::records
