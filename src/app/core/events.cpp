/*
 * Checks an event name, then hands the event with a JSON payload to the page. Both emitters go
 * through send, which refuses a bad name before it emits. emit_message encodes its text first, so
 * an encoding failure returns before the name is looked at.
 */
#include "app/core/events.hpp"

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <optional>

#include <locale.h>

#include "base/utf8.hpp"
#include "records/json_writer.hpp"

namespace vensilor::core {
namespace {

// Letters and digits of every script, by the C library's Unicode tables.
bool is_letter_or_digit(char32_t code)
{
    // Made once, on first use, and passed explicitly, so the answer does not depend on the
    // process's global locale. If it cannot be made, only ASCII letters and digits count.
    static locale_t const unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (code < 0x80)
        return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9');
    return unicode && iswalnum_l(static_cast<wint_t>(code), unicode);
}

records::Result<void> send(App const& app, std::string_view event, std::string_view payload_json)
{
    if (!is_valid_event_name(event))
        return records::AppError::invalid("The event name is invalid");
    if (!app.page_events().emit(event, payload_json))
        return records::AppError::invalid("The event could not be sent to the page");
    return records::ok();
}

} // namespace

bool is_valid_event_name(std::string_view name)
{
    std::size_t at = 0;
    while (at < name.size()) {
        // Nothing else in the loop moves at, so this call has to advance it.
        std::optional<char32_t> const code = base::next_code_point(name, at);
        if (!code)
            return false;
        bool const allowed = is_letter_or_digit(*code) || *code == '-' || *code == '/' || *code == ':' || *code == '_';
        if (!allowed)
            return false;
    }
    return true;
}

records::Result<void> emit_signal(App const& app, std::string_view event) { return send(app, event, "null"); }

records::Result<void> emit_message(App const& app, std::string_view event, std::string text)
{
    records::JsonWriter writer;
    writer.string(text);
    auto payload = std::move(writer).finish();
    if (!payload)
        return std::move(payload).error();
    return send(app, event, *payload);
}

} // namespace vensilor::core
