/*
 * Parses, orders and prints semantic versions. parse_version takes off the build metadata, then
 * the pre-release, and reads three numbers from the rest; one malformed part means no version.
 * compare goes through the fields by rank and leaves both identifier lists to compare_identifiers.
 * Identifiers stay strings, so they print as they were written and long numeric ones cannot
 * overflow.
 */
#include "app/updates/semver.hpp"

namespace vensilor::updates {

namespace {

bool is_digits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool is_identifier(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
            return false;
    return true;
}

// "0" is accepted, "01" is not. At most 19 digits keep the value below 10^19, under the 64-bit
// maximum of about 1.8 * 10^19, so the loop cannot overflow.
std::optional<std::uint64_t> number(std::string_view s)
{
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

// An empty part, as in "a..b", "a." or "", fails the whole list. With the flag set, "01" is
// refused but "0a1" passes, since it is not all digits.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_without_leading_zero)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto const dot = s.find('.', start);
        auto const part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!is_identifier(part))
            return std::nullopt;
        if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part[0] == '0')
            return std::nullopt;
        out.emplace_back(part);
        if (dot == std::string_view::npos)
            return out;
        start = dot + 1;
    }
}

// Numbers by value (then by length, for leading zeros in build metadata), numbers below words,
// words by ASCII order; a shorter list of otherwise equal identifiers comes first.
std::strong_ordering compare_identifiers(std::vector<std::string> const& a, std::vector<std::string> const& b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool const an = is_digits(a[i]);
        bool const bn = is_digits(b[i]);
        if (an && bn) {
            auto const strip = [](std::string const& s) {
                // Zeros alone become an empty view, which is shorter than any other number and so
                // ranks lowest.
                auto const first = s.find_first_not_of('0');
                return first == std::string::npos ? std::string_view() : std::string_view(s).substr(first);
            };
            auto const x = strip(a[i]);
            auto const y = strip(b[i]);
            // Without leading zeros, more digits mean a larger value, and equal lengths can be
            // compared as text: "9" comes before "10". "7" and "007" tie here, and their original
            // lengths then put "7" first.
            if (x.size() != y.size())
                return x.size() <=> y.size();
            if (auto c = x.compare(y); c != 0)
                return c <=> 0;
            if (a[i].size() != b[i].size())
                return a[i].size() <=> b[i].size();
            continue;
        }
        if (an != bn)
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        if (auto c = a[i].compare(b[i]); c != 0)
            return c <=> 0;
    }
    // Reached when all shared positions are equal: "rc" comes before "rc.1", and two empty lists
    // are equal.
    return a.size() <=> b.size();
}

std::string join(std::vector<std::string> const& parts)
{
    std::string out;
    for (auto const& part : parts) {
        if (!out.empty())
            out += '.';
        out += part;
    }
    return out;
}

} // namespace

std::string Version::text() const
{
    std::string out = std::to_string(major);
    for (auto const number : {minor, patch}) {
        out += '.';
        out += std::to_string(number);
    }
    if (!pre_release.empty()) {
        out += '-';
        out += join(pre_release);
    }
    if (!build.empty()) {
        out += '+';
        out += join(build);
    }
    return out;
}

std::optional<Version> parse_version(std::string_view text)
{
    while (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    Version version;
    // The '+' is handled before the '-', because build metadata may hold hyphens: in "1.2.3+a-b"
    // the '-' would otherwise start a pre-release.
    auto const plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build)
            return std::nullopt;
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    auto const dash = text.find('-');
    // Only the first '-' splits, so "1.0.0-rc-1" has the single identifier "rc-1".
    if (dash != std::string_view::npos) {
        auto pre = identifiers(text.substr(dash + 1), true);
        if (!pre)
            return std::nullopt;
        version.pre_release = std::move(*pre);
        text = text.substr(0, dash);
    }
    auto const first = text.find('.');
    auto const second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    auto const major = number(text.substr(0, first));
    auto const minor = number(text.substr(first + 1, second - first - 1));
    auto const patch = number(text.substr(second + 1));
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare(Version const& a, Version const& b)
{
    if (a.major != b.major)
        return a.major <=> b.major;
    if (a.minor != b.minor)
        return a.minor <=> b.minor;
    if (a.patch != b.patch)
        return a.patch <=> b.patch;
    // Settled before the lists are compared, because compare_identifiers ranks an empty list
    // lowest, while 1.0.0 has to come above 1.0.0-rc.1.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0)
        return c;
    return compare_identifiers(a.build, b.build);
}

} // namespace vensilor::updates
