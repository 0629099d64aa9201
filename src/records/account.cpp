/*
 * Writes and reads Account as JSON through one table of keys shared by both directions. An object
 * without origin still reads, while one missing user_uuid, tenant_id, name or workspace_name is
 * refused with a missing-field error.
 */
#include "records/account.hpp"

namespace vensilor::records {

namespace {

constexpr std::array account_fields = {
    json_field<&Account::origin>("origin", Presence::Defaulted),
    json_field<&Account::user_uuid>("user_uuid", Presence::Required),
    json_field<&Account::tenant_id>("tenant_id", Presence::Required),
    json_field<&Account::name>("name", Presence::Required),
    json_field<&Account::workspace_name>("workspace_name", Presence::Required),
};
static_assert(all_written(account_fields));

} // namespace

void write_record(JsonWriter& writer, Account const& value) { write_struct(writer, value, account_fields); }

bool read_record(JsonReader& reader, Account& out) { return read_struct(reader, out, "Account", account_fields); }

} // namespace vensilor::records
