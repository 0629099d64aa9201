#include "app/core/events.hpp"

#include "records/json_writer.hpp"

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <locale.h>
#include <optional>

namespace vensilor::core {
namespace {

// The next code point of valid UTF-8, advancing `at`; none for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at)
{
    auto const byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t const lead = byte(at);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        length = 1;
        code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        std::uint8_t const next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        code = (code << 6) | (next & 0x3F);
    }
    bool const overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    at += length;
    return code;
}

// Letters and digits of every script, by the C library's Unicode tables.
bool is_letter_or_digit(char32_t code)
{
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
        std::optional<char32_t> const code = next_code_point(name, at);
        if (!code)
            return false;
        bool const allowed = is_letter_or_digit(*code) || *code == '-' || *code == '/' || *code == ':' || *code == '_';
        if (!allowed)
            return false;
    }
    return true;
}

records::Result<void> emit_signal(App const& app, std::string_view event)
{
    return send(app, event, "null");
}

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
