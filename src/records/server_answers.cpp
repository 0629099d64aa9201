/*
 * Reads the web service's reply bodies into typed records. A parse function takes a whole body and
 * hands it to from_json, which fills the outer record; its nested records are read in turn by
 * their own read_record overloads, each driven by a field table. Nothing here writes these types,
 * so their tables carry no all_written check.
 */
#include "records/server_answers.hpp"

namespace vensilor::records {

namespace {

// No rule ties url to parts, so a caller has to cope with both or neither being set. The part keys
// are text: "10" sorts before "2", so look parts up by number instead of relying on the map's
// order.
constexpr std::array transport_fields = {
    json_field<&Transport::url>("url", Presence::Optional),
    json_field<&Transport::parts>("parts", Presence::Defaulted),
};

constexpr std::array remote_file_fields = {
    json_field<&RemoteFile::web_url>("web_url", Presence::Required),
    json_field<&RemoteFile::version>("version", Presence::Optional),
};

constexpr std::array request_item_outcome_fields = {
    json_field<&RequestItemOutcome::name>("name", Presence::Optional),
    json_field<&RequestItemOutcome::request>("request", Presence::Optional),
    json_field<&RequestItemOutcome::attached>("attached", Presence::Required),
};

// The status is plain text, so a word the program does not know still parses, and the code that
// compares it has to handle that case.
constexpr std::array session_fields = {
    json_field<&Session::uuid>("uuid", Presence::Required),
    json_field<&Session::status>("status", Presence::Required),
    json_field<&Session::transport>("transport", Presence::Defaulted),
    json_field<&Session::file>("file", Presence::Optional),
    json_field<&Session::request_item>("request_item", Presence::OptionalDefaulted),
};

// The session sits one level down, as in {"data":{"uuid":...}}; an edit answer has the same outer
// shape, but an exchange has its fields at the top.
constexpr std::array envelope_fields = {
    json_field<&Envelope::data>("data", Presence::Required),
};

constexpr std::array editable_file_fields = {
    json_field<&EditableFile::name>("name", Presence::Required),
    json_field<&EditableFile::version>("version", Presence::Required),
    json_field<&EditableFile::download_url>("download_url", Presence::Required),
};

constexpr std::array edit_envelope_fields = {
    json_field<&EditEnvelope::data>("data", Presence::Required),
};

constexpr std::array exchange_fields = {
    json_field<&Exchange::token>("token", Presence::Required),
    json_field<&Exchange::account>("account", Presence::Required),
};

} // namespace

bool read_record(JsonReader& reader, Transport& out) { return read_struct(reader, out, "Transport", transport_fields); }

bool read_record(JsonReader& reader, RemoteFile& out)
{
    return read_struct(reader, out, "RemoteFile", remote_file_fields);
}

bool read_record(JsonReader& reader, RequestItemOutcome& out)
{
    return read_struct(reader, out, "RequestItemOutcome", request_item_outcome_fields);
}

bool read_record(JsonReader& reader, Session& out) { return read_struct(reader, out, "Session", session_fields); }

bool read_record(JsonReader& reader, Envelope& out) { return read_struct(reader, out, "Envelope", envelope_fields); }

bool read_record(JsonReader& reader, EditableFile& out)
{
    return read_struct(reader, out, "EditableFile", editable_file_fields);
}

bool read_record(JsonReader& reader, EditEnvelope& out)
{
    return read_struct(reader, out, "EditEnvelope", edit_envelope_fields);
}

bool read_record(JsonReader& reader, Exchange& out) { return read_struct(reader, out, "Exchange", exchange_fields); }

// A failed parse comes back as an error in the Result, and asking that for its value aborts, so
// callers test it first.
Result<Envelope> parse_envelope(std::string_view body) { return from_json<Envelope>(body); }
Result<EditEnvelope> parse_edit_envelope(std::string_view body) { return from_json<EditEnvelope>(body); }
Result<Exchange> parse_exchange(std::string_view body) { return from_json<Exchange>(body); }

} // namespace vensilor::records
