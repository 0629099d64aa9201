// Every stored record through its strict reader. What reads is written, reads back equal and
// writes again byte for byte; only well-formed JSON reads at all; and a refusal names no string
// of the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/account.hpp"
#include "records/destination.hpp"
#include "records/edit_session.hpp"
#include "records/json_value.hpp"
#include "records/queue_item.hpp"
#include "records/settings.hpp"
#include "records/watched.hpp"
#include "require.hpp"

namespace {

using namespace vensilor::records;
using vensilor::fuzz::beyond_a_double;
using vensilor::fuzz::require;
using vensilor::fuzz::require_plain_error;
using vensilor::fuzz::well_formed;

// Reads the text as one Record type and tells whether it was accepted; a refusal is a normal
// outcome whose error is checked instead. An accepted record goes from record to text and back,
// then to text again, and a mismatch on the way aborts the run through require.
template <typename Record>
bool round_trip(std::string_view text)
{
    Record record{};
    JsonError error;
    if (!read_json_text(text, record, error)) {
        require_plain_error(error, text);
        return false;
    }
    auto written = to_json(record);
    require(written.has_value(), "a record that was read can be written");
    Record again{};
    require(read_json_into(*written, again).has_value(), "a written record reads back");
    require(again == record, "a written record reads back equal");
    // Comparing the two texts also catches differences in the output that the record's own
    // equality might not see.
    auto rewritten = to_json(again);
    require(rewritten.has_value() && *rewritten == *written, "a record is rewritten byte for byte");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    bool read = false;
    // The |= does not short-circuit, so every reader gets the text even after one has accepted it.
    read |= round_trip<Account>(text);
    read |= round_trip<Destination>(text);
    read |= round_trip<QueueItem>(text);
    read |= round_trip<UploadPart>(text);
    read |= round_trip<VersionTarget>(text);
    read |= round_trip<EditSession>(text);
    read |= round_trip<Settings>(text);
    read |= round_trip<WatchedFolder>(text);
    read |= round_trip<WatchedFile>(text);
    if (read) {
        require(well_formed(text), "text that reads as a record is JSON");
        JsonValue value;
        JsonError error;
        // The generic reader may refuse a number such as 1e999 that no double holds, even where a
        // record was read; any other refusal here breaks the promise.
        require(read_json_text(text, value, error) || beyond_a_double(error),
                "text that reads as a record reads as a generic value");
    }
    return 0;
}
