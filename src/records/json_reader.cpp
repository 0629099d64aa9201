/*
 * Reads JSON one token at a time and builds typed values from the tokens. peek() shows the next
 * token and take() consumes it; load() fetches it through read_token(), where m_expect says what
 * the grammar allows next and m_in_object remembers which containers are open. The first error is
 * kept and turns every later token into End, which is what makes the read loops stop. The
 * read_record() functions look at a token before taking it, so that a refusal can describe it and
 * point at it, and finish() checks that nothing follows the outermost value.
 */
#include "records/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "records/json_writer.hpp"

namespace vensilor::records {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Past the largest double, whose first digit stands at the power of ten 308. The first significant
// digit's power is counted first, so that a number far out of range costs no conversion.
bool too_large_for_a_double(std::string_view number)
{
    bool const negative = number.starts_with('-');
    std::size_t const e = std::min(number.find_first_of("eE"), number.size());
    std::string_view const mantissa = number.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
    std::size_t const point = std::min(mantissa.find('.'), mantissa.size());
    std::size_t const first = mantissa.find_first_of("123456789");
    // Zero stays zero under any exponent, so "0e999" is not too large.
    if (first == std::string_view::npos)
        return false;
    // The power of ten of the first nonzero digit: in "1234.5" point is 4 and first is 0, giving
    // 3; in "0.005" point is 1 and first is 4, giving -3.
    long long power
        = first < point ? static_cast<long long>(point - first) - 1 : -static_cast<long long>(first - point);
    if (e < number.size()) {
        std::string_view exponent = number.substr(e + 1);
        bool const below = exponent.starts_with('-');
        if (below || exponent.starts_with('+'))
            exponent.remove_prefix(1);
        // Any exponent past this outweighs every mantissa a text can hold, and the sum below
        // stays far from the limits of its type.
        constexpr long long beyond_any_mantissa = 1'000'000'000'000'000'000;
        long long value = 0;
        auto const [end, error] = std::from_chars(exponent.data(), exponent.data() + exponent.size(), value);
        // read_number() has already checked the digits, so the only failure left is an exponent
        // too long for the type; it is treated like the limit.
        if (error != std::errc{} || value > beyond_any_mantissa)
            value = beyond_any_mantissa;
        power += below ? -value : value;
    }
    // Below 10 to the 308th everything fits. From there the conversion decides: "1.7e308" passes
    // and "1.8e308" does not.
    if (power < 308)
        return false;
    double value = 0;
    return std::from_chars(number.data(), number.data() + number.size(), value).ec == std::errc::result_out_of_range;
}

// Bytes that may stand in a string as they are without a closer look: printable ASCII but the
// quote and the backslash.
constexpr std::array<bool, 256> plain_string_bytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

// Whether any of the eight bytes needs a closer look than `plain_string_bytes` gives: a control
// character, the quote, the backslash or a byte of a multi-byte sequence.
bool has_special_byte(std::uint64_t chunk)
{
    // Tests eight bytes with plain arithmetic. A byte below 0x20 borrows when 0x20 is subtracted,
    // which sets its high bit, and an XOR with a repeated character turns a match into a zero
    // byte, which has_zero finds in the same way. A borrow can also mark the byte above a real
    // match, but only the yes or no for the whole chunk is used, so neither that nor the byte
    // order matters.
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    auto const has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::uint64_t const below_space = (chunk - ones * 0x20) & ~chunk & highs;
    return ((chunk & highs) | below_space | has_zero(chunk ^ (ones * '"')) | has_zero(chunk ^ (ones * '\\'))) != 0;
}

bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number of the wrong size is reported as an invalid value, everything else as an invalid
// type. The token is taken only on success, so a refusal still points at it.
template <typename Unsigned>
bool read_unsigned(JsonReader& reader, Unsigned& out, std::string_view type_name)
{
    auto const& event = reader.peek();
    switch (event.token) {
    case JsonToken::Unsigned:
        if (event.unsigned_value > std::numeric_limits<Unsigned>::max())
            return reader.invalid_value(type_name);
        out = static_cast<Unsigned>(event.unsigned_value);
        reader.take();
        return true;
    case JsonToken::Negative:
        return reader.invalid_value(type_name);
    case JsonToken::Float:
        // Integers past 64 bits arrive as Float with their digits as text: 18446744073709551616 is
        // out of range, 1.5 is the wrong type.
        return all_digits(event.text) ? reader.invalid_value(type_name) : reader.invalid_type(type_name);
    default:
        return reader.invalid_type(type_name);
    }
}

// Line and column of the byte before `offset`, as error texts give them.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    auto const before = text.substr(0, offset);
    std::size_t const line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    auto const line_start = before.rfind('\n');
    std::size_t const column = line_start == std::string_view::npos ? offset : offset - line_start - 1;
    return {line, std::max<std::size_t>(1, column)};
}

} // namespace

JsonReader::JsonReader(std::string_view text)
    : m_text(text)
{
    // A stored or received text must not start with a byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF")) {
        m_error = JsonError{"expected value", 1, 1};
        m_ready = true;
        return;
    }
    // The first token is read at once, so empty or malformed input is known as an error before the
    // first peek().
    load(TextKept::Keep);
}

// Taking switches to the other of two slots, so the returned event stays intact while the
// following token is loaded; the load after the next take() overwrites it. Move out or copy what
// must live longer.
JsonEvent& JsonReader::take()
{
    if (!m_ready)
        load(TextKept::Keep);
    auto& taken = current();
    // End is never used up: at the end of the text or after an error, each further call returns it
    // again.
    if (taken.token == JsonToken::End)
        return taken;
    // An oversized number becomes an error only when a caller takes it or fails on it;
    // skip_value() passes over it without complaint.
    if (taken.beyond_a_double) {
        refuse_beyond_a_double();
        return current();
    }
    m_slot ^= 1;
    m_ready = false;
    return taken;
}

void JsonReader::load(TextKept kept) const
{
    m_ready = true;
    if (m_error) {
        current().token = JsonToken::End;
        return;
    }
    current().beyond_a_double = false;
    read_token(kept);
    // read_token() may have set a token type before it failed; End replaces it so that no
    // half-read token is used.
    if (m_error)
        current().token = JsonToken::End;
}

void JsonReader::set_error(std::string message, std::size_t offset) const
{
    if (m_error)
        return;
    auto const [line, column] = line_and_column(m_text, offset);
    m_error = JsonError{std::move(message), line, column};
    current().offset = std::min(offset, m_text.size());
}

void JsonReader::refuse_beyond_a_double() const
{
    auto const& number = current();
    // The offset is just past the number. For "1e999" in bytes 4 to 8 it is 9, and 9 - 5 + 1 = 5
    // makes the position its first character. The text is present because the mark is set only on
    // numbers kept with their text.
    set_error("number too large for a double", number.offset - number.text.size() + 1);
    current().token = JsonToken::End;
}

void JsonReader::syntax_error(std::string message, std::size_t at) const
{
    // `at` is the index of the offending byte; one more makes line_and_column() count that byte
    // in.
    set_error("syntax error while parsing " + std::move(message), at + 1);
}

// "unexpected <what stands here>; expected <expected>", named by kind only.
void JsonReader::unexpected(std::string_view context, std::string_view expected) const
{
    std::string what;
    if (m_position >= m_text.size()) {
        what = "end of input";
    } else {
        char const c = m_text[m_position];
        auto const literal = [&](std::string_view word) { return m_text.substr(m_position).starts_with(word); };
        switch (c) {
        case '[':
        case '{':
        case ']':
        case '}':
        case ':':
        case ',':
            what = std::string("'") + c + "'";
            break;
        case '"':
            what = "string literal";
            break;
        default:
            if (c == '-' || is_digit(c))
                what = "number literal";
            else if (literal("true"))
                what = "true literal";
            else if (literal("false"))
                what = "false literal";
            else if (literal("null"))
                what = "null literal";
            else
                return syntax_error(std::string(context) + " - invalid literal", m_position);
        }
    }
    syntax_error(std::string(context) + " - unexpected " + what + "; expected " + std::string(expected), m_position);
}

void JsonReader::read_token(TextKept kept) const
{
    while (m_position < m_text.size() && is_space(m_text[m_position]))
        ++m_position;
    bool const at_end = m_position >= m_text.size();
    char const c = at_end ? '\0' : m_text[m_position];
    // ArrayFirst and ObjectFirst accept a closing bracket at once, while ArrayValue and ObjectKey,
    // set after a comma, do not: "[]" is read and "[1,]" is refused.
    switch (m_expect) {
    case Expect::Done:
        if (!at_end)
            return set_error("trailing characters", m_position + 1);
        current().token = JsonToken::End;
        current().offset = m_text.size();
        return;
    case Expect::ArrayNext:
        if (!at_end && c == ',') {
            ++m_position;
            m_expect = Expect::ArrayValue;
            return read_token(kept);
        }
        if (!at_end && c == ']')
            return close(JsonToken::EndArray);
        return unexpected("array", "']'");
    case Expect::ObjectNext:
        if (!at_end && c == ',') {
            ++m_position;
            m_expect = Expect::ObjectKey;
            return read_token(kept);
        }
        if (!at_end && c == '}')
            return close(JsonToken::EndObject);
        return unexpected("object", "'}'");
    case Expect::ObjectFirst:
        if (!at_end && c == '}')
            return close(JsonToken::EndObject);
        return read_key(kept);
    case Expect::ObjectKey:
        return read_key(kept);
    case Expect::ArrayFirst:
        if (!at_end && c == ']')
            return close(JsonToken::EndArray);
        return read_value(kept);
    case Expect::RootValue:
    case Expect::ArrayValue:
    case Expect::MemberValue:
        return read_value(kept);
    }
}

// The colon belongs to the key token, so a taken key is followed directly by its value. With
// dropped text the string is still checked in full, just not stored.
void JsonReader::read_key(TextKept kept) const
{
    if (m_position >= m_text.size() || m_text[m_position] != '"')
        return unexpected("object key", "string literal");
    current().token = JsonToken::Key;
    current().text.clear();
    if (!read_string(kept == TextKept::Keep ? &current().text : nullptr, "object key"))
        return;
    current().offset = m_position;
    while (m_position < m_text.size() && is_space(m_text[m_position]))
        ++m_position;
    if (m_position >= m_text.size() || m_text[m_position] != ':')
        return unexpected("object separator", "':'");
    ++m_position;
    m_expect = Expect::MemberValue;
}

void JsonReader::read_value(TextKept kept) const
{
    if (m_position >= m_text.size())
        return unexpected("value", "'[', '{', or a literal");
    // A literal is matched by its prefix. In "truex" the token is true, and the x is refused when
    // the next token is read.
    auto const literal = [&](std::string_view word, JsonToken token, bool value) {
        if (!m_text.substr(m_position).starts_with(word))
            return syntax_error("value - invalid literal", m_position);
        m_position += word.size();
        current().token = token;
        current().boolean = value;
        current().offset = m_position;
        value_done();
    };
    switch (m_text[m_position]) {
    case '{':
        return open(JsonToken::BeginObject, true);
    case '[':
        return open(JsonToken::BeginArray, false);
    case '"':
        current().token = JsonToken::String;
        current().text.clear();
        if (!read_string(kept == TextKept::Keep ? &current().text : nullptr, "value"))
            return;
        current().offset = m_position;
        return value_done();
    case 't':
        return literal("true", JsonToken::Boolean, true);
    case 'f':
        return literal("false", JsonToken::Boolean, false);
    case 'n':
        return literal("null", JsonToken::Null, false);
    default:
        if (m_text[m_position] == '-' || is_digit(m_text[m_position]))
            return read_number(kept);
        return unexpected("value", "'[', '{', or a literal");
    }
}

// The string at the cursor (which stands on its opening quote). Runs of bytes that need no
// decoding are appended whole; UTF-8 is checked here and nowhere else.
bool JsonReader::read_string(std::string* out, std::string_view context) const
{
    auto const failed = [&](std::string_view what, std::size_t at) {
        syntax_error(std::string(context) + " - invalid string: " + std::string(what), at);
        return false;
    };
    char const* const data = m_text.data();
    std::size_t const size = m_text.size();
    std::size_t p = m_position + 1;
    // Bytes from run up to p are accepted but not yet copied; flush() appends them in one piece
    // before an escape and at the closing quote.
    std::size_t run = p;
    auto const flush = [&] {
        if (out && p > run)
            out->append(data + run, p - run);
    };
    while (true) {
        // Eight plain bytes at a time, then byte by byte up to the one that ends the run.
        while (p + sizeof(std::uint64_t) <= size) {
            std::uint64_t chunk = 0;
            // memcpy reads from any address without an alignment requirement, and the loop
            // condition keeps all eight bytes inside the text.
            std::memcpy(&chunk, data + p, sizeof chunk);
            if (has_special_byte(chunk))
                break;
            p += sizeof chunk;
        }
        while (p < size && plain_string_bytes[static_cast<unsigned char>(data[p])])
            ++p;
        if (p >= size)
            return failed("missing closing quote", size);
        auto const c = static_cast<unsigned char>(data[p]);
        if (c == '"') {
            flush();
            m_position = p + 1;
            return true;
        }
        // A length of 0 marks an invalid sequence. A valid one stays in the run and is copied with
        // its neighbours.
        if (c >= 0x80) {
            auto const length = utf8_sequence_length(m_text.substr(p));
            if (length == 0)
                return failed("ill-formed UTF-8 byte", p);
            p += length;
            continue;
        }
        if (c < 0x20)
            return failed("control character must be escaped", p);
        // A backslash.
        flush();
        if (p + 1 >= size)
            return failed("missing closing quote", size);
        char const escape = data[p + 1];
        char decoded = 0;
        switch (escape) {
        case '"':
        case '\\':
        case '/':
            decoded = escape;
            break;
        case 'b':
            decoded = '\b';
            break;
        case 'f':
            decoded = '\f';
            break;
        case 'n':
            decoded = '\n';
            break;
        case 'r':
            decoded = '\r';
            break;
        case 't':
            decoded = '\t';
            break;
        case 'u': {
            auto const unit_at = [&](std::size_t at) -> int {
                if (at + 4 > size)
                    return -1;
                int value = 0;
                for (std::size_t i = 0; i < 4; ++i) {
                    int const digit = base::hex_value(data[at + i]);
                    if (digit < 0)
                        return -1;
                    value = value * 16 + digit;
                }
                return value;
            };
            int const first = unit_at(p + 2);
            if (first < 0)
                return failed("'\\u' must be followed by 4 hex digits", p);
            auto code_point = static_cast<std::uint32_t>(first);
            std::size_t length = 6;
            if (first >= 0xDC00 && first <= 0xDFFF)
                return failed("surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF", p);
            if (first >= 0xD800 && first <= 0xDBFF) {
                // The second escape must stand complete at p + 6. The length test comes first, so
                // a text ending after the first escape is not read past its end.
                int const second = p + 7 < size && data[p + 6] == '\\' && data[p + 7] == 'u' ? unit_at(p + 8) : -1;
                if (second < 0xDC00 || second > 0xDFFF)
                    return failed("surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF", p);
                code_point = 0x10000 + ((code_point - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
                length = 12;
            }
            if (out)
                base::append_utf8(*out, code_point);
            p += length;
            run = p;
            continue;
        }
        default:
            return failed("forbidden character after backslash", p + 1);
        }
        if (out)
            out->push_back(decoded);
        p += 2;
        run = p;
    }
}

// Follows the JSON grammar for numbers, then picks the token: Unsigned or Negative if the value
// fits 64 bits, otherwise Float. A Float is not converted; a kept one carries its source text,
// from which the caller can still read large integers exactly.
void JsonReader::read_number(TextKept kept) const
{
    std::size_t const start = m_position;
    std::size_t p = start;
    std::size_t const size = m_text.size();
    auto const digits = [&] {
        std::size_t const first = p;
        while (p < size && is_digit(m_text[p]))
            ++p;
        return p > first;
    };
    bool const negative = m_text[p] == '-';
    if (negative)
        ++p;
    // A leading zero stands alone: "01" yields 0, and the 1 is then refused as the start of the
    // next token.
    if (p < size && m_text[p] == '0')
        ++p;
    else if (!digits())
        return syntax_error("value - invalid number; expected digit after '-'", p);
    bool integer = true;
    if (p < size && m_text[p] == '.') {
        ++p;
        integer = false;
        if (!digits())
            return syntax_error("value - invalid number; expected digit after '.'", p);
    }
    if (p < size && (m_text[p] == 'e' || m_text[p] == 'E')) {
        ++p;
        integer = false;
        if (p < size && (m_text[p] == '+' || m_text[p] == '-'))
            ++p;
        if (!digits())
            return syntax_error("value - invalid number; expected '+', '-', or digit after exponent", p);
    }
    m_position = p;
    current().offset = p;
    std::string_view const token = m_text.substr(start, p - start);
    current().text.clear();
    if (integer && !negative) {
        std::uint64_t value = 0;
        auto const [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error == std::errc{} && end == token.data() + token.size()) {
            current().token = JsonToken::Unsigned;
            current().unsigned_value = value;
            return value_done();
        }
    } else if (integer) {
        // "-0" is a Negative with value 0. A value below the 64-bit minimum falls through to
        // Float.
        std::int64_t value = 0;
        auto const [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error == std::errc{} && end == token.data() + token.size()) {
            current().token = JsonToken::Negative;
            current().signed_value = value;
            return value_done();
        }
    }
    current().token = JsonToken::Float;
    // A value being skipped may hold any number; only a kept one is looked at.
    if (kept == TextKept::Keep) {
        current().text.assign(token);
        current().beyond_a_double = too_large_for_a_double(token);
    }
    value_done();
}

void JsonReader::open(JsonToken token, bool object) const
{
    ++m_position;
    // Checked before the increment, because m_depth indexes m_in_object. Entry 0 is not written:
    // depth 0 means outside every container.
    if (m_depth + 1 > max_json_depth)
        return set_error("recursion limit exceeded", m_position);
    m_in_object[++m_depth] = object;
    current().token = token;
    current().offset = m_position;
    m_expect = object ? Expect::ObjectFirst : Expect::ArrayFirst;
}

// A closed container is itself a finished value, so value_done() runs after the depth drops and
// picks the state of the parent.
void JsonReader::close(JsonToken token) const
{
    ++m_position;
    --m_depth;
    current().token = token;
    current().offset = m_position;
    value_done();
}

void JsonReader::value_done() const
{
    if (m_depth == 0)
        m_expect = Expect::Done;
    else
        m_expect = m_in_object[m_depth] ? Expect::ObjectNext : Expect::ArrayNext;
}

// Always returns false, so that readers can end with `return reader.fail(...)`. An earlier error
// is kept.
bool JsonReader::fail(std::string message)
{
    if (m_error)
        return false;
    // Whatever was expected here, the number is kept, and it cannot be.
    if (peek().beyond_a_double) {
        refuse_beyond_a_double();
        return false;
    }
    JsonError error{std::move(message), 0, 0};
    // The position is the last byte of the pending token: in {"id":true} with a string expected,
    // true ends at offset 10, so column 10 is reported.
    if (m_positions)
        std::tie(error.line, error.column) = line_and_column(m_text, peek().offset);
    m_error = std::move(error);
    return false;
}

void JsonReader::drop_position()
{
    m_positions = false;
    if (m_error) {
        m_error->line = 0;
        m_error->column = 0;
    }
}

// Strings and keys are named by kind only, so their content does not get into error texts through
// here; numbers and booleans are quoted.
std::string JsonReader::describe_next() const
{
    auto const& event = peek();
    switch (event.token) {
    case JsonToken::Null:
        return "null";
    case JsonToken::Boolean:
        return event.boolean ? "boolean `true`" : "boolean `false`";
    case JsonToken::Unsigned:
        return "integer `" + std::to_string(event.unsigned_value) + "`";
    case JsonToken::Negative:
        return event.signed_value == 0 ? std::string("integer `-0`")
                                       : "integer `" + std::to_string(event.signed_value) + "`";
    case JsonToken::Float:
        return (all_digits(event.text) ? "integer `" : "floating point `") + event.text + "`";
    case JsonToken::String:
        return "string";
    case JsonToken::Key:
        return "key";
    case JsonToken::BeginObject:
        return "map";
    case JsonToken::BeginArray:
        return "sequence";
    case JsonToken::EndObject:
    case JsonToken::EndArray:
    case JsonToken::End:
        return "end of value";
    }
    return "value";
}

bool JsonReader::invalid_type(std::string_view expected)
{
    return fail("invalid type: " + describe_next() + ", expected " + std::string(expected));
}

bool JsonReader::invalid_value(std::string_view expected)
{
    return fail("invalid value: " + describe_next() + ", expected " + std::string(expected));
}

void JsonReader::skip_value()
{
    // The value's own tokens are read without their text: only what follows it is kept.
    if (!m_ready)
        load(TextKept::Drop);
    // Counts open containers: for {"a":[1]} it goes 1, 1, 2, 2, 1, 0, and the value ends at 0. A
    // plain value stays at 0 and ends at once. The caller must make sure that a value stands next,
    // not a closing bracket.
    std::size_t depth = 0;
    do {
        switch (current().token) {
        case JsonToken::BeginObject:
        case JsonToken::BeginArray:
            ++depth;
            break;
        case JsonToken::EndObject:
        case JsonToken::EndArray:
            --depth;
            break;
        // Without this return an error inside an open container would loop forever, as End
        // repeats.
        case JsonToken::End:
            return;
        default:
            break;
        }
        if (depth > 0)
            load(TextKept::Drop);
        else
            m_ready = false;
    } while (depth > 0);
}

// Belongs after the outermost read. The member loops for maps and structs also stop at End, so a
// syntax error met there may surface only here.
bool JsonReader::finish()
{
    auto const token = peek().token; // reads what follows the value, which may be an error
    if (!ok())
        return false;
    if (token != JsonToken::End)
        return fail("trailing characters");
    return true;
}

bool read_record(JsonReader& reader, std::string& out)
{
    if (reader.peek().token != JsonToken::String)
        return reader.invalid_type("a string");
    out = std::move(reader.take().text);
    return true;
}

bool read_record(JsonReader& reader, bool& out)
{
    if (reader.peek().token != JsonToken::Boolean)
        return reader.invalid_type("a boolean");
    out = reader.take().boolean;
    return true;
}

bool read_record(JsonReader& reader, std::uint32_t& out) { return read_unsigned(reader, out, "u32"); }

bool read_record(JsonReader& reader, std::uint64_t& out) { return read_unsigned(reader, out, "u64"); }

// Values up to 64 bits come as Unsigned; larger ones come as Float and are parsed from their
// digits.
bool read_record(JsonReader& reader, UInt128& out)
{
    auto const& event = reader.peek();
    switch (event.token) {
    case JsonToken::Unsigned:
        out = event.unsigned_value;
        reader.take();
        return true;
    case JsonToken::Float:
        if (auto const value = parse_uint128(event.text)) {
            out = *value;
            reader.take();
            return true;
        }
        return all_digits(event.text) ? reader.invalid_value("u128") : reader.invalid_type("u128");
    case JsonToken::Negative:
        return reader.invalid_value("u128");
    default:
        return reader.invalid_type("u128");
    }
}

bool read_record(JsonReader& reader, std::filesystem::path& out)
{
    std::string text;
    if (reader.peek().token != JsonToken::String)
        return reader.invalid_type("path string");
    if (!read_record(reader, text))
        return false;
    out = std::filesystem::path(std::move(text));
    return true;
}

bool read_record(JsonReader& reader, std::set<std::string>& out)
{
    if (reader.peek().token != JsonToken::BeginArray)
        return reader.invalid_type("a sequence");
    reader.take();
    // Earlier contents are replaced, not merged; repeated elements collapse into one. On failure
    // out may hold the elements read so far.
    out.clear();
    // After a syntax error peek() gives End, not EndArray; the element read then fails and ends
    // the loop.
    while (reader.peek().token != JsonToken::EndArray) {
        std::string value;
        if (!read_record(reader, value))
            return false;
        out.insert(std::move(value));
    }
    reader.take();
    return true;
}

bool read_record(JsonReader& reader, std::map<std::string, std::string>& out)
{
    if (reader.peek().token != JsonToken::BeginObject)
        return reader.invalid_type("a map");
    reader.take();
    out.clear();
    while (reader.peek().token == JsonToken::Key) {
        std::string key = std::move(reader.take().text);
        std::string value;
        if (!read_record(reader, value))
            return false;
        out.insert_or_assign(std::move(key), std::move(value)); // a repeated key keeps its last value
    }
    reader.take();
    return true;
}

// Accepts a variant as a plain string, "editing", or as an object with one null member,
// {"editing":null}. In both cases index becomes the name's position in names.
bool read_enum_index(JsonReader& reader, std::span<std::string_view const> names, std::size_t& index)
{
    auto const find = [&](std::string const& name) {
        auto const found = std::find(names.begin(), names.end(), name);
        if (found != names.end()) {
            index = static_cast<std::size_t>(found - names.begin());
            return true;
        }
        std::string message = "unknown variant, expected one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i != 0)
                message += ", ";
            message += "`";
            message += names[i];
            message += "`";
        }
        return reader.fail(std::move(message));
    };

    auto const token = reader.peek().token;
    if (token == JsonToken::String) {
        if (!find(reader.peek().text))
            return false;
        reader.take();
        return true;
    }
    if (token != JsonToken::BeginObject)
        return reader.invalid_type("a variant name or a map with a single key");
    reader.take();
    if (reader.peek().token != JsonToken::Key)
        return reader.fail("invalid length 0, expected a map with a single key");
    if (!find(reader.peek().text))
        return false;
    reader.take();
    if (reader.peek().token != JsonToken::Null)
        return reader.invalid_type("unit variant");
    reader.take();
    if (reader.peek().token != JsonToken::EndObject)
        return reader.fail("invalid length, expected a map with a single key");
    reader.take();
    return true;
}

// Works without knowing the record type: fields gives the keys and rules, and read_field stores
// field i into the object behind context. Objects are matched by key, arrays by position. Fields
// absent from the text are not touched, so they keep what the object held before.
bool read_struct_fields(JsonReader& reader, std::string_view struct_name, std::span<detail::FieldView const> fields,
                        bool (*read_field)(JsonReader&, void*, std::size_t), void* context)
{
    auto const token = reader.peek().token;
    if (token == JsonToken::BeginObject) {
        reader.take();
        // seen has a fixed size, so there can be no more than max_struct_fields fields.
        std::array<bool, max_struct_fields> seen{};
        std::size_t next = 0; // fields mostly come in declaration order: look there first
        while (reader.peek().token == JsonToken::Key) {
            std::string const& key = reader.peek().text;
            std::size_t i = fields.size();
            for (std::size_t n = 0; n < fields.size(); ++n) {
                // Starts at the field after the last match and wraps: with 5 fields and next at 3
                // it tries 3, 4, 0, 1, 2. Keys in table order match at the first try.
                std::size_t const candidate = (next + n) % fields.size();
                if (fields[candidate].key == key) {
                    i = candidate;
                    break;
                }
            }
            if (i == fields.size()) {
                // Unknown keys are passed over with their values, so text with additional members
                // still reads.
                reader.take();
                reader.skip_value();
                continue;
            }
            // A repeated known key is refused, unlike in the map reader, where the last value
            // wins.
            if (seen[i])
                return reader.fail("duplicate field `" + std::string(fields[i].key) + "`");
            seen[i] = true;
            next = i + 1;
            reader.take();
            if (!read_field(reader, context, i))
                return false;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].presence == Presence::Required)
                return reader.fail("missing field `" + std::string(fields[i].key) + "`");
        }
        reader.take();
        return true;
    }

    auto const expected = [&] {
        return "struct " + std::string(struct_name) + " with " + std::to_string(fields.size())
            + (fields.size() == 1 ? " element" : " elements");
    };
    if (token == JsonToken::BeginArray) {
        reader.take();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (reader.peek().token == JsonToken::EndArray) {
                auto const presence = fields[i].presence;
                // Stricter than for objects: a short array may leave out only the two defaulted
                // kinds, so a missing Optional fails here. The loop goes on so that each remaining
                // field is checked.
                if (presence == Presence::Defaulted || presence == Presence::OptionalDefaulted)
                    continue;
                return reader.fail("invalid length " + std::to_string(i) + ", expected " + expected());
            }
            if (!read_field(reader, context, i))
                return false;
        }
        if (reader.peek().token != JsonToken::EndArray) {
            std::size_t count = fields.size();
            // Counts the surplus for the message: 7 elements for 5 fields give "invalid length 7".
            // The test for End stops the loop after a syntax error, and fail() then keeps that
            // error.
            while (reader.peek().token != JsonToken::EndArray && reader.peek().token != JsonToken::End) {
                reader.skip_value();
                ++count;
            }
            return reader.fail("invalid length " + std::to_string(count) + ", expected " + expected());
        }
        reader.take();
        return true;
    }
    return reader.invalid_type("struct " + std::string(struct_name));
}

} // namespace vensilor::records
