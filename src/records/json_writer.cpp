#include "records/json_writer.hpp"

#include <cstring>

namespace vensilor::records {

std::size_t utf8_sequence_length(std::string_view text)
{
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto const continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    unsigned char const lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        if (lead == 0xE0 && byte(1) < 0xA0)
            return 0;
        if (lead == 0xED && byte(1) > 0x9F)
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if (lead == 0xF0 && byte(1) < 0x90)
            return 0;
        if (lead == 0xF4 && byte(1) > 0x8F)
            return 0;
        return 4;
    }
    return 0;
}

bool is_valid_utf8(std::string_view text)
{
    while (!text.empty()) {
        // Most text is ASCII: eight bytes at a time while none has its high bit set.
        while (text.size() >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data(), 8);
            if ((word & 0x8080808080808080ull) != 0)
                break;
            text.remove_prefix(8);
        }
        if (text.empty())
            break;
        if (static_cast<unsigned char>(text.front()) < 0x80) {
            text.remove_prefix(1);
            continue;
        }
        auto const length = utf8_sequence_length(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string to_valid_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        auto const length = utf8_sequence_length(text);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

void JsonWriter::before_value()
{
    if (m_need_comma)
        m_out.push_back(',');
    m_need_comma = true;
}

void JsonWriter::begin_object()
{
    before_value();
    m_out.push_back('{');
    m_need_comma = false;
}

void JsonWriter::end_object()
{
    m_out.push_back('}');
    m_need_comma = true;
}

void JsonWriter::begin_array()
{
    before_value();
    m_out.push_back('[');
    m_need_comma = false;
}

void JsonWriter::end_array()
{
    m_out.push_back(']');
    m_need_comma = true;
}

void JsonWriter::key(std::string_view name)
{
    string(name);
    m_out.push_back(':');
    m_need_comma = false;
}

void JsonWriter::string(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    before_value();
    m_out.push_back('"');
    while (!text.empty()) {
        auto const c = static_cast<unsigned char>(text.front());
        if (c >= 0x80) {
            auto const length = utf8_sequence_length(text);
            if (length == 0) {
                m_out += "\xEF\xBF\xBD";
                text.remove_prefix(1);
            } else {
                m_out.append(text.substr(0, length));
                text.remove_prefix(length);
            }
            continue;
        }
        switch (c) {
        case '"':
            m_out += "\\\"";
            break;
        case '\\':
            m_out += "\\\\";
            break;
        case '\b':
            m_out += "\\b";
            break;
        case '\f':
            m_out += "\\f";
            break;
        case '\n':
            m_out += "\\n";
            break;
        case '\r':
            m_out += "\\r";
            break;
        case '\t':
            m_out += "\\t";
            break;
        default:
            if (c < 0x20) {
                m_out += "\\u00";
                m_out.push_back(hex[c >> 4]);
                m_out.push_back(hex[c & 0xF]);
            } else {
                m_out.push_back(static_cast<char>(c));
            }
        }
        text.remove_prefix(1);
    }
    m_out.push_back('"');
}

void JsonWriter::unsigned_number(std::uint64_t value)
{
    before_value();
    m_out += std::to_string(value);
}

void JsonWriter::unsigned_number(UInt128 value)
{
    before_value();
    m_out += uint128_to_string(value);
}

void JsonWriter::boolean(bool value)
{
    before_value();
    m_out += value ? "true" : "false";
}

void JsonWriter::null()
{
    before_value();
    m_out += "null";
}

void JsonWriter::raw(std::string_view json)
{
    before_value();
    m_out += json;
}

void JsonWriter::path(std::filesystem::path const& value)
{
    auto const& text = value.native();
    if (!is_valid_utf8(text)) {
        fail(invalid_path_message);
        null();
        return;
    }
    string(text);
}

void JsonWriter::fail(std::string_view message)
{
    if (!m_error)
        m_error = std::string(message);
}

Result<std::string> JsonWriter::finish() &&
{
    if (m_error)
        return AppError::json_write(*m_error);
    return std::move(m_out);
}

void write_record(JsonWriter& writer, std::string const& value) { writer.string(value); }
void write_record(JsonWriter& writer, bool value) { writer.boolean(value); }
void write_record(JsonWriter& writer, std::uint32_t value) { writer.unsigned_number(std::uint64_t{value}); }
void write_record(JsonWriter& writer, std::uint64_t value) { writer.unsigned_number(value); }
void write_record(JsonWriter& writer, UInt128 value) { writer.unsigned_number(value); }
void write_record(JsonWriter& writer, std::filesystem::path const& value) { writer.path(value); }

void write_record(JsonWriter& writer, std::set<std::string> const& value)
{
    writer.begin_array();
    for (auto const& item : value)
        writer.string(item);
    writer.end_array();
}

void write_record(JsonWriter& writer, std::map<std::string, std::string> const& value)
{
    writer.begin_object();
    for (auto const& [key, item] : value)
        writer.field(key, item);
    writer.end_object();
}

} // namespace vensilor::records
