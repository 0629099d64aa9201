/*
 * Turns queued uploads and the records inside them into JSON and back. Each struct has one
 * constexpr table that ties a member to its key and presence rule, and both write_struct and
 * read_struct work from that table, so a key renamed there changes in both directions at once and
 * no longer matches text stored earlier. Nested values are reached through the write_record and
 * read_record overloads of their own types.
 */
#include "records/queue_item.hpp"

namespace vensilor::records {

namespace {

constexpr std::array upload_part_fields = {
    json_field<&UploadPart::part_number>("PartNumber", Presence::Required),
    json_field<&UploadPart::etag>("ETag", Presence::Required),
};
static_assert(all_written(upload_part_fields));

constexpr std::array version_target_fields = {
    json_field<&VersionTarget::file_uuid>("file_uuid", Presence::Required),
    json_field<&VersionTarget::client_uuid>("client_uuid", Presence::Required),
    json_field<&VersionTarget::base_version>("base_version", Presence::Required),
    json_field<&VersionTarget::edit_id>("edit_id", Presence::Required),
};
static_assert(all_written(version_target_fields));

// An optional without a value is written as null, so its key still appears. The two paths differ
// from the plain strings: source or spool with invalid UTF-8 fails the write of the whole item,
// while bad bytes in file_name only turn into U+FFFD.
constexpr std::array queue_item_fields = {
    json_field<&QueueItem::id>("id", Presence::Required),
    json_field<&QueueItem::operation_uuid>("operation_uuid", Presence::Optional),
    json_field<&QueueItem::account>("account", Presence::Required),
    json_field<&QueueItem::source>("source", Presence::Required),
    json_field<&QueueItem::spool>("spool", Presence::Required),
    json_field<&QueueItem::file_name>("file_name", Presence::Required),
    json_field<&QueueItem::file_size>("file_size", Presence::Required),
    json_field<&QueueItem::content_type>("content_type", Presence::Required),
    json_field<&QueueItem::checksum>("checksum", Presence::Required),
    json_field<&QueueItem::part_checksums>("part_checksums", Presence::Required),
    json_field<&QueueItem::destination>("destination", Presence::Optional),
    json_field<&QueueItem::state>("state", Presence::Required),
    json_field<&QueueItem::session>("session", Presence::Optional),
    json_field<&QueueItem::parts>("parts", Presence::Required),
    json_field<&QueueItem::web_url>("web_url", Presence::Optional),
    json_field<&QueueItem::error>("error", Presence::Optional),
    json_field<&QueueItem::attempts>("attempts", Presence::Defaulted),
    json_field<&QueueItem::retry_at>("retry_at", Presence::Defaulted),
    json_field<&QueueItem::version_of>("version_of", Presence::OptionalDefaulted),
};
static_assert(all_written(queue_item_fields));

} // namespace

// The name is looked up by the enumerator's number, so Cancelling, number 4, gives "cancelling".
// The enumeration and queue_item_state_names must keep the same order and length; reading uses the
// same array, so a mismatch would touch both directions.
void write_record(JsonWriter& writer, QueueItemState value) { writer.string(state_name(value)); }

bool read_record(JsonReader& reader, QueueItemState& out) { return read_enum(reader, queue_item_state_names, out); }

void write_record(JsonWriter& writer, UploadPart const& value) { write_struct(writer, value, upload_part_fields); }

bool read_record(JsonReader& reader, UploadPart& out)
{
    return read_struct(reader, out, "UploadPart", upload_part_fields);
}

void write_record(JsonWriter& writer, VersionTarget const& value)
{
    write_struct(writer, value, version_target_fields);
}

bool read_record(JsonReader& reader, VersionTarget& out)
{
    return read_struct(reader, out, "VersionTarget", version_target_fields);
}

void write_record(JsonWriter& writer, QueueItem const& value) { write_struct(writer, value, queue_item_fields); }

bool read_record(JsonReader& reader, QueueItem& out)
{
    return read_struct(reader, out, "QueueItem", queue_item_fields);
}

} // namespace vensilor::records
