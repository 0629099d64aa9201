/*
 * Turns the host text of an address into its one serialised form, or refuses it. parse_host picks
 * the route: bracketed text goes through parse_ipv6 and back out through serialize_ipv6, a
 * non-special scheme gets a percent-encoded opaque host, and the rest is percent-decoded and
 * handed to domain_to_ascii. That function works label by label and calls libidn2 only for labels
 * that hold non-ASCII text or start with "xn--". The ASCII result is then tested for a numeric
 * last label, which sends it on to parse_ipv4 and makes a failure there final. Failure travels as
 * an empty optional through these steps, and nothing is kept between calls.
 */
#include "app/network/url_host.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <idn2.h>

#include "app/network/ascii.hpp"
#include "base/hex.hpp"

namespace vensilor::network {

namespace {

using base::hex_value;
using base::is_ascii_digit;
constexpr bool is_ascii_hex(char c) { return base::is_hex_digit(c); }

// The set for opaque hosts. '%' is absent because such a host is not percent-decoded and may carry
// escapes; the domain set below adds it.
bool is_forbidden_host_code_point(char c)
{
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// Applied to a domain after percent-decoding, so a '%' still present is refused: "a%2541" decodes
// once to "a%41" and fails here instead of being decoded twice.
bool is_forbidden_domain_code_point(char c)
{
    auto const byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte < 0x20 || c == '%' || byte == 0x7F;
}

// Gives at least one part, since empty text yields one empty part, so callers may use back()
// without a check. Empty labels are kept: "a..b" gives "a", "" and "b". The parts are views and
// must not outlive the text.
std::vector<std::string_view> split_on_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto const dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

bool starts_with_xn(std::string_view label)
{
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-'
        && label[3] == '-';
}

bool is_ascii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Values beyond 2^32 are all refused alike, so the parse saturates instead of overflowing.
constexpr std::uint64_t ipv4_saturation = std::uint64_t{1} << 40;

// Reads one part in the radix its prefix names: "0x10" is 16, "010" is 8, "10" is 10. A digit
// outside the radix, as in "08", gives none, and so does an empty part.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Only a bare "0x" can be empty here, and it counts as zero.
    if (input.empty())
        return 0;
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = 0;
        if (radix == 16 && is_ascii_hex(c))
            digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        // The value is at most 2^40 before this step, so multiplying by 16 stays near 2^44 and
        // cannot overflow 64 bits.
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > ipv4_saturation)
            value = ipv4_saturation;
    }
    return value;
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored. A last label of
// digits alone counts even if it is no valid number, so "a.09" is treated as a broken address and
// refused, not accepted as a domain.
bool ends_in_a_number(std::string_view input)
{
    auto parts = split_on_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto const last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last)
            all_digits = all_digits && is_ascii_digit(c);
        if (all_digits)
            return true;
    }
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, and writes them back as four decimal numbers, so different spellings
// of an address end in the same text. An empty part in the middle fails in parse_ipv4_number.
std::optional<std::string> parse_ipv4(std::string_view input)
{
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto const number = parse_ipv4_number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    std::uint64_t const limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0)
            out += '.';
    }
    return out;
}

// Fills the eight pieces from left to right and remembers in `compress` where "::" stood; the
// pieces after it are moved to the end once their number is known. The input comes without its
// brackets.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input)
{
    std::array<std::uint16_t, 8> address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // Reading past the end gives -1, which equals no character, so the lookaheads below need no
    // bounds check of their own.
    auto const at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

    // A leading colon is valid only as part of "::". The skipped piece stays zero, so "::" stands
    // for at least one zero piece.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != -1) {
        // Keeps the writes to address[piece_index] inside the array, and refuses a ninth piece.
        if (piece_index == 8)
            return std::nullopt;
        if (at(pointer) == ':') {
            if (compress)
                return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(pointer) != -1 && is_ascii_hex(static_cast<char>(at(pointer)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(pointer))));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0)
                return std::nullopt;
            // The digits were read as hexadecimal but belong to a dotted IPv4 tail, so they are
            // read again as decimal. The tail takes two pieces, hence the bound of 6 on the index.
            pointer -= length;
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                if (at(pointer) == -1 || !is_ascii_digit(static_cast<char>(at(pointer))))
                    return std::nullopt;
                while (at(pointer) != -1 && is_ascii_digit(static_cast<char>(at(pointer)))) {
                    auto const number = static_cast<unsigned>(at(pointer) - '0');
                    // A second digit after a zero is refused, so "01" fails here although
                    // parse_ipv4 would read it as octal.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return std::nullopt;
                    ++pointer;
                }
                // Two decimal numbers share a piece: 192 then 168 gives 0xC0 * 0x100 + 0xA8 =
                // 0xC0A8. The index therefore moves on after the second and fourth number only.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            // The IPv4 tail must be last and has stored its own pieces, so the store at the end of
            // the loop is skipped.
            break;
        }
        if (at(pointer) == ':') {
            // A single colon must be followed by something, so "1:" is refused. In "1::" the
            // second colon is left for the next round, which records the compression.
            ++pointer;
            if (at(pointer) == -1)
                return std::nullopt;
        } else if (at(pointer) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last one first. For "1::2" the pieces are 1, 0,
        // 2 with compress 2 and one swap: address[7] and address[2] change places, leaving zeros
        // between 1 and 2.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(std::array<std::uint16_t, 8> const& address)
{
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> compress;
    // Starting at 1 keeps a lone zero piece from being shortened, and the strict comparison below
    // keeps the first of two equally long runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0)
            continue;
        ignore_zero = false;
        if (compress && *compress == i) {
            // After an earlier piece its separator is already written, so one more colon completes
            // "::"; at the start both are needed.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string piece;
        std::uint16_t value = address[i];
        // Runs at least once so that a zero piece outside the compressed run is written as "0".
        do {
            piece.insert(piece.begin(), digits[value & 0xF]);
            value = static_cast<std::uint16_t>(value >> 4);
        } while (value != 0);
        out += piece;
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

// Non-transitional processing keeps characters such as "ß" instead of replacing them with "ss",
// which would name another domain.
constexpr int idna_flags = IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL;

// RFC 3492 with its own parameters; the input is one label's code points.
std::string punycode_encode(std::u32string_view input)
{
    constexpr std::uint32_t base = 36;
    constexpr std::uint32_t tmin = 1;
    constexpr std::uint32_t tmax = 26;
    auto const digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
    // Sets the bias for the next number from the size of the last delta. The first delta is
    // divided by 700 rather than 2 because it also covers the jump from the ASCII range to the
    // script in use.
    auto const adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
        delta = first ? delta / 700 : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + 38);
    };
    std::string out;
    for (char32_t c : input)
        if (c < 0x80)
            out += static_cast<char>(c);
    auto const basic = static_cast<std::uint32_t>(out.size());
    std::uint32_t handled = basic;
    // The ASCII characters come first, then the delimiter, which is left out when there are none.
    // "bücher" starts as "bcher-".
    if (basic > 0)
        out += '-';
    std::uint32_t n = 0x80;
    std::uint32_t delta = 0;
    std::uint32_t bias = 72;
    while (handled < input.size()) {
        std::uint32_t m = 0xFFFFFFFF;
        for (char32_t c : input)
            if (c >= n && c < m)
                m = c;
        // Each round handles the next larger code point. Delta counts the decoder states passed
        // over: for "bücher" (0xFC - 0x80) * 6 = 744, plus 1 for the "b" before the "ü", gives
        // 745.
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n)
                ++delta;
            if (c != n)
                continue;
            std::uint32_t q = delta;
            for (std::uint32_t k = base;; k += base) {
                // The threshold depends on the digit's place and the bias, and a digit below it
                // ends the number. With bias 72, 745 is written as 10, 21, 0, which is "kva", so
                // the label is "bcher-kva".
                std::uint32_t const t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
                if (q < t)
                    break;
                out += digit(t + (q - t) % (base - t));
                q = (q - t) / (base - t);
            }
            out += digit(q);
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

std::string lowered(std::string_view text)
{
    std::string out;
    for (char c : text)
        out += ascii_lower(c);
    return out;
}

// libidn2 2.3.3 always applies the hyphen rules of UTS #46 (no hyphen at either end, none in both
// the third and fourth place), which the URL Standard turns off, and has no flag to relax them.
// So a label refused for its hyphens alone is mapped and checked again with neutral digits around
// it, where those rules cannot bite, and encoded here without them. The digits hide only one other
// rule, a combining mark at the start, which is checked on its own.
std::optional<std::string> label_to_ascii_ignoring_hyphens(std::string_view label)
{
    // Three digits in front are needed so that the third place is always a digit; with two, a
    // label starting with "--" would still meet the hyphen rule.
    std::string const padded = "000" + std::string(label) + "0";
    char* mapped = nullptr;
    int rc = idn2_to_ascii_8z(padded.c_str(), &mapped, idna_flags);
    if (rc != IDN2_OK || mapped == nullptr) {
        idn2_free(mapped);
        return std::nullopt;
    }
    std::uint32_t* points = nullptr;
    // Decoding the result gives the label after mapping and normalisation, as code points, still
    // with its digits around it.
    rc = idn2_to_unicode_8z4z(mapped, &points, 0);
    idn2_free(mapped);
    if (rc != IDN2_OK || points == nullptr) {
        idn2_free(points);
        return std::nullopt;
    }
    std::u32string text;
    for (std::uint32_t const* p = points; *p != 0; ++p)
        text += static_cast<char32_t>(*p);
    idn2_free(points);
    if (text.size() < 5 || !text.starts_with(U"000") || !text.ends_with(U"0"))
        return std::nullopt;
    // The size check above leaves at least one character between the digits; a label whose
    // characters all vanish in mapping has been refused.
    text = text.substr(3, text.size() - 4);
    // A dot here would turn one label into two behind the back of the caller, which joins the
    // labels itself.
    if (text.find(U'.') != std::u32string::npos)
        return std::nullopt;

    // Only the leading-combining result counts. Other errors for this single character are
    // ignored, since the whole label has passed the padded check and a lone hyphen may fail for
    // its own reasons.
    std::uint32_t const first[] = {static_cast<std::uint32_t>(text.front()), 0};
    char* alone = nullptr;
    rc = idn2_to_ascii_4z(first, &alone, IDN2_NO_TR46);
    idn2_free(alone);
    if (rc == IDN2_LEADING_COMBINING)
        return std::nullopt;

    // Without the hyphen rules only this prefix stays reserved for A-labels.
    if (text.starts_with(U"xn--"))
        return std::nullopt;
    // Mapping can leave plain ASCII, for example full-width letters that become ordinary ones.
    // Such a label must not get the "xn--" prefix.
    bool ascii_only = true;
    for (char32_t c : text)
        ascii_only = ascii_only && c < 0x80;
    if (ascii_only) {
        std::string out;
        for (char32_t c : text)
            out += ascii_lower(static_cast<char>(c));
        return out;
    }
    return "xn--" + punycode_encode(text);
}

std::optional<std::string> idna_label_to_ascii(std::string_view label)
{
    std::string const input(label);
    char* output = nullptr;
    int const rc = idn2_to_ascii_8z(input.c_str(), &output, idna_flags);
    // Only the two hyphen errors lead to the second attempt; any other error refuses the label.
    if (rc == IDN2_HYPHEN_STARTEND || rc == IDN2_2HYPHEN) {
        idn2_free(output);
        return label_to_ascii_ignoring_hyphens(label);
    }
    if (rc != IDN2_OK || output == nullptr) {
        idn2_free(output);
        return std::nullopt;
    }
    std::string result = lowered(output);
    idn2_free(output);
    return result;
}

// An ASCII "xn--" label must be a valid A-label: its decoded U-label must pass the checks and
// encode to the same text again.
bool is_valid_a_label(std::string_view label)
{
    if (label.size() <= 4)
        return false;
    std::string const input(label);
    char* decoded = nullptr;
    int const rc = idn2_to_unicode_8z8z(input.c_str(), &decoded, 0);
    if (rc != IDN2_OK || decoded == nullptr) {
        idn2_free(decoded);
        return false;
    }
    std::string const u_label(decoded);
    idn2_free(decoded);
    // A label that decodes to plain ASCII had no need of encoding and is not accepted in that
    // disguise.
    if (is_ascii(u_label))
        return false;
    auto const again = idna_label_to_ascii(u_label);
    // The comparison is exact and the library's result is lowered, so domain_to_ascii has to lower
    // the label before calling this.
    return again && *again == label;
}

// UTS #46 maps these full stops to "." before it splits a domain into labels.
std::string with_ascii_full_stops(std::string_view domain)
{
    static constexpr std::string_view stops[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
    std::string out;
    out.reserve(domain.size());
    while (!domain.empty()) {
        auto const stop = std::find_if(std::begin(stops), std::end(stops),
                                       [&](std::string_view s) { return domain.starts_with(s); });
        if (stop != std::end(stops)) {
            out += '.';
            domain.remove_prefix(stop->size());
        } else {
            // Copying byte by byte is enough: the stops are whole UTF-8 sequences, and one cannot
            // match in the middle of another character because lead and continuation bytes differ.
            out += domain.front();
            domain.remove_prefix(1);
        }
    }
    return out;
}

// Opaque hosts keep their case and are not checked for IPv4, so "1.1" stays as written. An empty
// input passes the check.
std::optional<std::string> parse_opaque_host(std::string_view input)
{
    for (char c : input)
        if (is_forbidden_host_code_point(c))
            return std::nullopt;
    return percent_encode(input, EncodeSet::C0Control);
}

} // namespace

// Converts each label on its own and joins them with dots: "Bücher.Example" becomes
// "xn--bcher-kva.example". One refused label refuses the whole domain.
std::optional<std::string> domain_to_ascii(std::string_view input)
{
    // A NUL stays a NUL through UTS #46 and is then a forbidden code point; refused here before
    // libidn2, whose C strings would end at it.
    if (input.find('\0') != std::string_view::npos)
        return std::nullopt;
    // The labels are views into this string, so it has to live until the loop below is done.
    std::string const domain = with_ascii_full_stops(input);
    auto const labels = split_on_dots(domain);
    bool fast = is_ascii(domain);
    for (auto label : labels)
        fast = fast && !starts_with_xn(label);

    std::string result;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i != 0)
            result += '.';
        auto const label = labels[i];
        // Plain ASCII labels bypass libidn2 and are only lowered, so names with underscores or
        // with hyphens in the third and fourth place pass.
        if (fast || (is_ascii(label) && !starts_with_xn(label))) {
            for (char c : label)
                result += ascii_lower(c);
            continue;
        }
        if (is_ascii(label)) {
            auto const a_label = lowered(label);
            if (!is_valid_a_label(a_label))
                return std::nullopt;
            result += a_label;
            continue;
        }
        auto const converted = idna_label_to_ascii(label);
        if (!converted)
            return std::nullopt;
        result += *converted;
    }
    // Only a wholly empty result is refused here; empty labels between dots are kept.
    if (result.empty())
        return std::nullopt;
    // Has to run on the finished text, because ASCII labels were copied unchecked and mapping can
    // bring in new characters.
    for (char c : result)
        if (is_forbidden_domain_code_point(c))
            return std::nullopt;
    return result;
}

std::optional<ParsedHost> parse_host(std::string_view input, HostSyntax syntax)
{
    if (!input.empty() && input.front() == '[') {
        // Also refuses a lone "[", whose last character is the bracket itself, so the length minus
        // 2 below cannot wrap around.
        if (input.back() != ']')
            return std::nullopt;
        auto const address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return ParsedHost{serialize_ipv6(*address), HostKind::Ipv6};
    }
    if (syntax == HostSyntax::NotSpecial) {
        auto opaque = parse_opaque_host(input);
        if (!opaque)
            return std::nullopt;
        return ParsedHost{std::move(*opaque), HostKind::Opaque};
    }
    // Decoding comes before all checks, so an escape cannot hide a separator: "a%2Fb" becomes
    // "a/b" and is refused by domain_to_ascii.
    auto const domain = to_scalar_values(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii)
        return std::nullopt;
    if (ends_in_a_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address)
            return std::nullopt;
        return ParsedHost{std::move(*address), HostKind::Ipv4};
    }
    return ParsedHost{std::move(*ascii), HostKind::Domain};
}

} // namespace vensilor::network
