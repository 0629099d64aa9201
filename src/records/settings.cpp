/*
 * Stores and reads back one account's preferences through a single field table shared by both
 * directions.
 */
#include "records/settings.hpp"

namespace vensilor::records {

namespace {

// Both lists are written in the order they are held; the limit of 8 recent clients is not checked
// here.
constexpr std::array settings_fields = {
    json_field<&Settings::autostart>("autostart", Presence::Required),
    json_field<&Settings::recent_clients>("recent_clients", Presence::Required),
    json_field<&Settings::watched_folders>("watched_folders", Presence::Defaulted),
};
static_assert(all_written(settings_fields));

} // namespace

void write_record(JsonWriter& writer, Settings const& value) { write_struct(writer, value, settings_fields); }

bool read_record(JsonReader& reader, Settings& out) { return read_struct(reader, out, "Settings", settings_fields); }

} // namespace vensilor::records
