/*
 * Writes the snapshot as one compact JSON object, driven by its field table; only the writing
 * direction is defined here.
 */
#include "records/snapshot.hpp"

namespace vensilor::records {

namespace {

constexpr std::array snapshot_fields = {
    json_field<&Snapshot::account>("account", Presence::Optional),
    json_field<&Snapshot::settings>("settings", Presence::Required),
    json_field<&Snapshot::queue>("queue", Presence::Required),
    json_field<&Snapshot::edits>("edits", Presence::Required),
    json_field<&Snapshot::to_file>("to_file", Presence::Required),
    json_field<&Snapshot::version>("version", Presence::Required),
    json_field<&Snapshot::update>("update", Presence::Optional),
};
static_assert(all_written(snapshot_fields));

} // namespace

void write_record(JsonWriter& writer, Snapshot const& value) { write_struct(writer, value, snapshot_fields); }

// A nested value that fails the writer fails the whole snapshot, so the caller gets complete text
// or an error.
Result<std::string> serialize_snapshot(Snapshot const& snapshot) { return to_json(snapshot); }

} // namespace vensilor::records
