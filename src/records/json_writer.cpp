/*
 * Builds compact JSON by appending to one buffer. A single flag, m_need_comma, stands in for a
 * stack of open containers: before_value puts the comma in front of a key or value, and closing a
 * container sets the flag again for its parent. A failure does not stop the writing; the first one
 * is kept, and finish() gives it in place of the text. Callers pair each begin with its end and
 * call key() before each object member, as nothing here checks the nesting.
 */
#include "records/json_writer.hpp"

namespace vensilor::records {

// A bad byte becomes three bytes, so the result can outgrow the reserved size: "a", 0xFF, "b" goes
// from 3 bytes to 5. Each pass removes at least one byte, so the loop ends on any input.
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

// For {"a":1,"b":2} the brace clears the flag, key a sets it, its colon clears it and the 1 sets
// it again, so a comma goes before key b and none before the 1.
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
    // Needed after an empty object too, whose flag is still clear from its start: without it
    // [{},{}] would lose its comma.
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
        // Bytes that stand as they are go in one run: most text is nothing else.
        std::size_t plain = 0;
        while (plain < text.size()) {
            auto const b = static_cast<unsigned char>(text[plain]);
            if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\')
                break;
            ++plain;
        }
        if (plain > 0) {
            m_out.append(text.substr(0, plain));
            text.remove_prefix(plain);
            continue;
        }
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
            m_out += "\\u00";
            m_out.push_back(hex[c >> 4]);
            m_out.push_back(hex[c & 0xF]);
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
    // The text counts as one value, so it must hold exactly one: an empty text would leave a comma
    // or colon with nothing after it.
    before_value();
    m_out += json;
}

void JsonWriter::path(std::filesystem::path const& value)
{
    auto const& text = value.native();
    if (!is_valid_utf8(text)) {
        fail(invalid_path_message);
        // The null fills the value's place, so the caller can go on writing the record as usual;
        // finish() drops the text anyway.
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
    // The buffer is moved out, so the writer is spent after this.
    return std::move(m_out);
}

void write_record(JsonWriter& writer, std::string const& value) { writer.string(value); }
void write_record(JsonWriter& writer, bool value) { writer.boolean(value); }
void write_record(JsonWriter& writer, std::uint32_t value) { writer.unsigned_number(std::uint64_t{value}); }
void write_record(JsonWriter& writer, std::uint64_t value) { writer.unsigned_number(value); }
void write_record(JsonWriter& writer, UInt128 value) { writer.unsigned_number(value); }
void write_record(JsonWriter& writer, std::filesystem::path const& value) { writer.path(value); }

// A set iterates in ascending order, so equal sets give the same text whatever the order of
// insertion.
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
