// The service's answers: the strict readers of the upload, editing and sign-in replies, and the
// generic value that other answers are read into and handed on to the page.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/json_value.hpp"
#include "records/server_answers.hpp"
#include "require.hpp"

namespace {

using namespace vensilor::records;
using vensilor::fuzz::beyond_a_double;
using vensilor::fuzz::require;
using vensilor::fuzz::require_plain_error;
using vensilor::fuzz::well_formed;

template <typename Answer>
bool reads(std::string_view text)
{
    Answer answer{};
    JsonError error;
    if (read_json_text(text, answer, error))
        return true;
    require_plain_error(error, text);
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    bool read = reads<Envelope>(text);
    read |= reads<EditEnvelope>(text);
    read |= reads<Exchange>(text);

    JsonValue value;
    JsonError error;
    if (!read_json_text(text, value, error)) {
        require_plain_error(error, text);
        // An answer may hold such a number in a member that its reader skips.
        require(!read || (beyond_a_double(error) && well_formed(text)), "text that reads as an answer is JSON");
        return 0;
    }
    // A value read from text holds valid UTF-8 only, so it can always be written; after one
    // write its text is settled (each number is written as the double it was read into).
    auto const written = write_json_value(value);
    require(written.has_value(), "a value that was read can be written");
    auto const again = parse_json_value(*written);
    require(again.has_value(), "a written value reads back");
    auto const rewritten = write_json_value(*again);
    require(rewritten.has_value() && *rewritten == *written, "a written value is rewritten byte for byte");
    return 0;
}
