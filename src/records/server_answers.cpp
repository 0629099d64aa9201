#include "records/server_answers.hpp"

namespace vensilor::records {

bool read_record(JsonReader& reader, Transport& out)
{
    static constexpr std::array fields = {
        json_field<&Transport::url>("url", Presence::Optional),
        json_field<&Transport::parts>("parts", Presence::Defaulted),
    };
    return read_struct(reader, out, "Transport", fields);
}

bool read_record(JsonReader& reader, RemoteFile& out)
{
    static constexpr std::array fields = {
        json_field<&RemoteFile::web_url>("web_url", Presence::Required),
        json_field<&RemoteFile::version>("version", Presence::Optional),
    };
    return read_struct(reader, out, "RemoteFile", fields);
}

bool read_record(JsonReader& reader, RequestItemOutcome& out)
{
    static constexpr std::array fields = {
        json_field<&RequestItemOutcome::name>("name", Presence::Optional),
        json_field<&RequestItemOutcome::request>("request", Presence::Optional),
        json_field<&RequestItemOutcome::attached>("attached", Presence::Required),
    };
    return read_struct(reader, out, "RequestItemOutcome", fields);
}

bool read_record(JsonReader& reader, Session& out)
{
    static constexpr std::array fields = {
        json_field<&Session::uuid>("uuid", Presence::Required),
        json_field<&Session::status>("status", Presence::Required),
        json_field<&Session::transport>("transport", Presence::Defaulted),
        json_field<&Session::file>("file", Presence::Optional),
        json_field<&Session::request_item>("request_item", Presence::OptionalDefaulted),
    };
    return read_struct(reader, out, "Session", fields);
}

bool read_record(JsonReader& reader, Envelope& out)
{
    static constexpr std::array fields = {
        json_field<&Envelope::data>("data", Presence::Required),
    };
    return read_struct(reader, out, "Envelope", fields);
}

bool read_record(JsonReader& reader, EditableFile& out)
{
    static constexpr std::array fields = {
        json_field<&EditableFile::name>("name", Presence::Required),
        json_field<&EditableFile::version>("version", Presence::Required),
        json_field<&EditableFile::download_url>("download_url", Presence::Required),
    };
    return read_struct(reader, out, "EditableFile", fields);
}

bool read_record(JsonReader& reader, EditEnvelope& out)
{
    static constexpr std::array fields = {
        json_field<&EditEnvelope::data>("data", Presence::Required),
    };
    return read_struct(reader, out, "EditEnvelope", fields);
}

bool read_record(JsonReader& reader, Exchange& out)
{
    static constexpr std::array fields = {
        json_field<&Exchange::token>("token", Presence::Required),
        json_field<&Exchange::account>("account", Presence::Required),
    };
    return read_struct(reader, out, "Exchange", fields);
}

Result<Envelope> parse_envelope(std::string_view body) { return from_json<Envelope>(body); }
Result<EditEnvelope> parse_edit_envelope(std::string_view body) { return from_json<EditEnvelope>(body); }
Result<Exchange> parse_exchange(std::string_view body) { return from_json<Exchange>(body); }

} // namespace vensilor::records
