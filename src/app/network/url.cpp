/*
 * Parses URL text into a Url, writes it back as text, and percent-encodes and decodes bytes,
 * following the state machine of the WHATWG URL Standard. Input is first trimmed, then Parser
 * walks it byte by byte: each step handles one byte in the current state, gathers text in a shared
 * buffer and fills the Url, and any failed step discards the whole result. With a base URL,
 * relative text borrows the parts it lacks. The parts are encoded while they are parsed, so the
 * serializers only join them with their separators.
 */
#include "app/network/url.hpp"

#include <array>

#include "app/network/ascii.hpp"
#include "app/network/url_host.hpp"
#include "base/hex.hpp"

namespace vensilor::network {

namespace {

// Negative, so it differs from every byte value that at() returns, including 0xFF.
constexpr int eof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The parser reads code units as int, with eof below every character.
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
// The sign test comes before the cast because eof narrowed to a char would look like an ordinary
// byte.
bool is_ascii_hex(int c) { return c >= 0 && base::is_hex_digit(static_cast<char>(c)); }
using base::hex_value;

// The encoded spelling counts as a dot too, so "/a/%2E/b" and "/a/./b" both become "/a/b".
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

bool is_double_dot(std::string_view s)
{
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.")
        || equals_ignoring_ascii_case(s, "%2e%2e");
}

// Accepts "C:" and also the older form "C|", which the Path state rewrites to "C:" when it is the
// first segment of a file URL.
bool is_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// The letter pair counts only when it is a whole segment: "C:" and "C:/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s)
{
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    char const c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// Leading and trailing C0 controls and spaces go; every tab and newline inside goes too.
std::string preprocess(std::string_view input)
{
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && is_c0_or_space(static_cast<unsigned char>(input[begin])))
        ++begin;
    while (end > begin && is_c0_or_space(static_cast<unsigned char>(input[end - 1])))
        --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        char const c = input[i];
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    }
    return to_scalar_values(out);
}

// Removes the last segment, as ".." asks, but never a file URL's drive: ["C:", "a"] becomes ["C:"]
// and then stays so. An empty path is left empty, so extra ".." segments do no harm.
void shorten_path(Url& url)
{
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0]))
        return;
    if (!url.path.empty())
        url.path.pop_back();
}

// Copies what stands between the scheme and the path. Scheme, path and query are left to the
// caller, since each relative form keeps a different share of them.
void copy_authority(Url& url, Url const& base)
{
    url.username = base.username;
    url.password = base.password;
    url.host = base.host;
    url.host_kind = base.host_kind;
    url.port = base.port;
}

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Good for one run, which moves the result out. The base is held by pointer, so it must outlive
// the parser; null means there is none.
class Parser {
public:
    Parser(std::string input, Url const* base)
        : m_input(std::move(input))
        , m_base(base)
    {
    }

    // A step that wants its byte read again in the next state lowers m_pointer by one, which
    // cancels the increment here. The end of input is handed to step() as eof, so that the last
    // state can store what it has gathered.
    std::optional<Url> run()
    {
        while (true) {
            if (!step())
                return std::nullopt;
            if (m_pointer >= static_cast<long>(m_input.size()))
                break;
            ++m_pointer;
        }
        return std::move(m_url);
    }

private:
    int at(long i) const
    {
        // The cast to unsigned char keeps bytes from 0x80 up positive; as plain signed chars they
        // could collide with eof.
        return i >= 0 && i < static_cast<long>(m_input.size())
            ? static_cast<unsigned char>(m_input[static_cast<std::size_t>(i)])
            : eof;
    }
    int c() const { return at(m_pointer); }
    std::string_view remaining() const
    {
        // At eof the next index is size + 1, beyond what substr accepts, hence the length test.
        auto const next = static_cast<std::size_t>(m_pointer + 1);
        return next <= m_input.size() ? std::string_view(m_input).substr(next) : std::string_view();
    }
    std::string_view from_pointer() const
    {
        auto const here = static_cast<std::size_t>(m_pointer < 0 ? 0 : m_pointer);
        return here <= m_input.size() ? std::string_view(m_input).substr(here) : std::string_view();
    }
    bool special() const { return is_special_scheme(m_url.scheme); }
    bool special_backslash() const { return special() && c() == '\\'; }
    void append_encoded(std::string& out, EncodeSet set) const
    {
        char const byte = static_cast<char>(c());
        percent_encode_append(out, std::string_view(&byte, 1), set);
    }

    bool step();
    bool set_host(HostSyntax syntax);

    std::string m_input;
    Url const* m_base;
    Url m_url;
    State m_state = State::SchemeStart;
    // Text gathered for the part being read: scheme, credentials, host, port digits or one path
    // segment. A state empties it before handing over, except FileHost when it has found a drive
    // letter.
    std::string m_buffer;
    // Signed because stepping back from the first byte, or restarting, sets it to -1 until run()
    // increments it.
    long m_pointer = 0;
    bool m_at_sign_seen = false;
    // Set between "[" and "]", where a colon belongs to the address: in "[::1]:80" only the last
    // one starts the port.
    bool m_inside_brackets = false;
    // Only the first colon splits the credentials: "a:b:c@" gives the username "a" and the
    // password "b%3Ac".
    bool m_password_token_seen = false;
};

// Stores the host only when parse_host accepts the buffer; on failure the Url is unchanged.
// Callers deal with an empty buffer first and clear it afterwards.
bool Parser::set_host(HostSyntax syntax)
{
    auto host = parse_host(m_buffer, syntax);
    if (!host)
        return false;
    m_url.host = std::move(host->text);
    m_url.host_kind = host->kind;
    return true;
}

// Handles one byte, or eof, in the current state. False means the text is no URL and ends the run.
bool Parser::step()
{
    int const ch = c();
    switch (m_state) {
    case State::SchemeStart:
        if (is_ascii_alpha(ch)) {
            m_buffer += ascii_lower(static_cast<char>(ch));
            m_state = State::Scheme;
        } else {
            m_state = State::NoScheme;
            --m_pointer;
        }
        return true;

    case State::Scheme:
        if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
            m_buffer += ascii_lower(static_cast<char>(ch));
        } else if (ch == ':') {
            // The scheme is stored before the tests below because special() reads it from m_url.
            m_url.scheme = std::move(m_buffer);
            m_buffer.clear();
            if (m_url.scheme == "file") {
                m_state = State::File;
            } else if (special() && m_base && m_base->scheme == m_url.scheme) {
                m_state = State::SpecialRelativeOrAuthority;
            } else if (special()) {
                m_state = State::SpecialAuthoritySlashes;
            } else if (remaining().starts_with('/')) {
                m_state = State::PathOrAuthority;
                // Passes over the slash just looked at, so PathOrAuthority sees the byte after it:
                // a second slash there means a host follows.
                ++m_pointer;
            } else {
                // No slash after the colon, as in "mailto:a": the rest is one opaque string, held
                // as the only path entry and never split at slashes.
                m_url.opaque_path = true;
                m_url.path = {std::string()};
                m_state = State::OpaquePath;
            }
        } else {
            // What looked like a scheme was not one, as in "a/b". The buffer is dropped and
            // reading starts again from the first byte, now as relative text.
            m_buffer.clear();
            m_state = State::NoScheme;
            m_pointer = -1;
        }
        return true;

    case State::NoScheme:
        // Relative text needs a base, and an opaque base has no segments to resolve against, so it
        // accepts a fragment alone: "#x" on "mailto:a" gives "mailto:a#x".
        if (!m_base || (m_base->opaque_path && ch != '#'))
            return false;
        if (m_base->opaque_path && ch == '#') {
            m_url.scheme = m_base->scheme;
            m_url.opaque_path = true;
            m_url.path = m_base->path;
            m_url.query = m_base->query;
            m_url.fragment = std::string();
            m_state = State::Fragment;
        } else if (m_base->scheme != "file") {
            m_state = State::Relative;
            --m_pointer;
        } else {
            m_state = State::File;
            --m_pointer;
        }
        return true;

    case State::SpecialRelativeOrAuthority:
        if (ch == '/' && remaining().starts_with('/')) {
            m_state = State::SpecialAuthorityIgnoreSlashes;
            ++m_pointer;
        } else {
            m_state = State::Relative;
            --m_pointer;
        }
        return true;

    case State::PathOrAuthority:
        if (ch == '/') {
            m_state = State::Authority;
        } else {
            m_state = State::Path;
            --m_pointer;
        }
        return true;

    case State::Relative:
        // The states that lead here have checked that a base exists. The scheme must be copied
        // first, as special_backslash() depends on it.
        m_url.scheme = m_base->scheme;
        if (ch == '/' || special_backslash()) {
            m_state = State::RelativeSlash;
        } else {
            // Starts from the base's authority, path and query. At eof nothing more changes, so
            // empty text gives the base without its fragment.
            copy_authority(m_url, *m_base);
            m_url.path = m_base->path;
            m_url.query = m_base->query;
            if (ch == '?') {
                m_url.query = std::string();
                m_state = State::Query;
            } else if (ch == '#') {
                m_url.fragment = std::string();
                m_state = State::Fragment;
            } else if (ch != eof) {
                // A new path replaces the base's query and last segment: "c" on "/a/b?q" gives
                // "/a/c".
                m_url.query.reset();
                shorten_path(m_url);
                m_state = State::Path;
                --m_pointer;
            }
        }
        return true;

    case State::RelativeSlash:
        // Two slashes bring a new authority and keep only the base's scheme; special schemes take
        // a backslash for a slash.
        if (special() && (ch == '/' || ch == '\\')) {
            m_state = State::SpecialAuthorityIgnoreSlashes;
        } else if (ch == '/') {
            m_state = State::Authority;
        } else {
            // A single slash keeps the authority, while the path, still empty here, is built from
            // the root.
            copy_authority(m_url, *m_base);
            m_state = State::Path;
            --m_pointer;
        }
        return true;

    case State::SpecialAuthoritySlashes:
        m_state = State::SpecialAuthorityIgnoreSlashes;
        if (ch == '/' && remaining().starts_with('/'))
            ++m_pointer;
        else
            --m_pointer;
        return true;

    case State::SpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
            m_state = State::Authority;
            --m_pointer;
        }
        return true;

    case State::Authority:
        if (ch == '@') {
            // An earlier "@" turns out to be part of the credentials, so it is put back in encoded
            // form: "a@b@host" gives the username "a%40b". The Userinfo set leaves "%" alone, so
            // it is not encoded twice.
            if (m_at_sign_seen)
                m_buffer.insert(0, "%40");
            m_at_sign_seen = true;
            for (char byte : m_buffer) {
                if (byte == ':' && !m_password_token_seen) {
                    m_password_token_seen = true;
                    continue;
                }
                percent_encode_append(m_password_token_seen ? m_url.password : m_url.username,
                                      std::string_view(&byte, 1), EncodeSet::Userinfo);
            }
            m_buffer.clear();
        } else if (ch == eof || ch == '/' || ch == '?' || ch == '#' || special_backslash()) {
            if (m_at_sign_seen && m_buffer.empty())
                return false;
            m_pointer -= static_cast<long>(m_buffer.size()) + 1;
            m_buffer.clear();
            m_state = State::Host;
        } else {
            m_buffer += static_cast<char>(ch);
        }
        return true;

    case State::Host:
        if (ch == ':' && !m_inside_brackets) {
            // A port without a host is refused for every scheme.
            if (m_buffer.empty())
                return false;
            if (!set_host(special() ? HostSyntax::Special : HostSyntax::NotSpecial))
                return false;
            m_buffer.clear();
            m_state = State::Port;
        } else if (ch == eof || ch == '/' || ch == '?' || ch == '#' || special_backslash()) {
            // The delimiter is read again by PathStart, which decides between path, query and
            // fragment.
            --m_pointer;
            if (special() && m_buffer.empty())
                return false;
            if (m_buffer.empty()) {
                m_url.host = std::string();
                m_url.host_kind = HostKind::Empty;
            } else if (!set_host(special() ? HostSyntax::Special : HostSyntax::NotSpecial)) {
                return false;
            }
            m_buffer.clear();
            m_state = State::PathStart;
        } else {
            if (ch == '[')
                m_inside_brackets = true;
            if (ch == ']')
                m_inside_brackets = false;
            m_buffer += static_cast<char>(ch);
        }
        return true;

    case State::Port:
        if (is_ascii_digit(ch)) {
            m_buffer += static_cast<char>(ch);
        } else if (ch == eof || ch == '/' || ch == '?' || ch == '#' || special_backslash()) {
            if (!m_buffer.empty()) {
                unsigned long port = 0;
                for (char digit : m_buffer) {
                    port = port * 10 + static_cast<unsigned long>(digit - '0');
                    // Checked after each digit, so the sum cannot overflow however many digits
                    // there are; leading zeros are harmless.
                    if (port > 65535)
                        return false;
                }
                auto const fallback = default_port(m_url.scheme);
                if (fallback && *fallback == port)
                    m_url.port.reset();
                else
                    m_url.port = static_cast<std::uint16_t>(port);
                m_buffer.clear();
            }
            m_state = State::PathStart;
            --m_pointer;
        } else {
            return false;
        }
        return true;

    case State::File:
        m_url.scheme = "file";
        m_url.host = std::string();
        m_url.host_kind = HostKind::Empty;
        if (ch == '/' || ch == '\\') {
            m_state = State::FileSlash;
        } else if (m_base && m_base->scheme == "file") {
            m_url.host = m_base->host;
            m_url.host_kind = m_base->host_kind;
            m_url.path = m_base->path;
            m_url.query = m_base->query;
            if (ch == '?') {
                m_url.query = std::string();
                m_state = State::Query;
            } else if (ch == '#') {
                m_url.fragment = std::string();
                m_state = State::Fragment;
            } else if (ch != eof) {
                m_url.query.reset();
                // Text that starts with a drive letter replaces the base's whole path; other text
                // replaces just its last segment.
                if (!starts_with_windows_drive_letter(from_pointer()))
                    shorten_path(m_url);
                else
                    m_url.path.clear();
                m_state = State::Path;
                --m_pointer;
            }
        } else {
            m_state = State::Path;
            --m_pointer;
        }
        return true;

    case State::FileSlash:
        if (ch == '/' || ch == '\\') {
            m_state = State::FileHost;
        } else {
            if (m_base && m_base->scheme == "file") {
                m_url.host = m_base->host;
                m_url.host_kind = m_base->host_kind;
                if (!starts_with_windows_drive_letter(from_pointer()) && !m_base->path.empty()
                    && is_normalized_windows_drive_letter(m_base->path[0]))
                    m_url.path.push_back(m_base->path[0]);
            }
            m_state = State::Path;
            --m_pointer;
        }
        return true;

    case State::FileHost:
        if (ch == eof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
            --m_pointer;
            if (is_windows_drive_letter(m_buffer)) {
                // The buffer is kept: it is the path's first segment.
                m_state = State::Path;
            } else if (m_buffer.empty()) {
                m_url.host = std::string();
                m_url.host_kind = HostKind::Empty;
                m_state = State::PathStart;
            } else {
                if (!set_host(HostSyntax::Special))
                    return false;
                if (m_url.host == "localhost") {
                    m_url.host = std::string();
                    m_url.host_kind = HostKind::Empty;
                }
                m_buffer.clear();
                m_state = State::PathStart;
            }
        } else {
            m_buffer += static_cast<char>(ch);
        }
        return true;

    case State::PathStart:
        if (special()) {
            m_state = State::Path;
            if (ch != '/' && ch != '\\')
                --m_pointer;
        } else if (ch == '?') {
            m_url.query = std::string();
            m_state = State::Query;
        } else if (ch == '#') {
            m_url.fragment = std::string();
            m_state = State::Fragment;
        } else if (ch != eof) {
            m_state = State::Path;
            if (ch != '/')
                --m_pointer;
        }
        return true;

    case State::Path:
        // A segment is complete at a slash, the query, the fragment or the end; until then its
        // bytes are encoded into the buffer.
        if (ch == eof || ch == '/' || special_backslash() || ch == '?' || ch == '#') {
            bool const slash = ch == '/' || special_backslash();
            if (is_double_dot(m_buffer)) {
                shorten_path(m_url);
                // Without a slash after it, ".." still names a folder, so an empty segment keeps
                // the trailing slash: "/a/b/.." gives "/a/".
                if (!slash)
                    m_url.path.emplace_back();
            } else if (is_single_dot(m_buffer) && !slash) {
                // The same for a final dot: "/a/." gives "/a/". A dot followed by a slash adds
                // nothing.
                m_url.path.emplace_back();
            } else if (!is_single_dot(m_buffer)) {
                // Only as the first segment of a file URL is "C|" a drive, rewritten here as "C:"
                // so that shorten_path() recognizes it.
                if (m_url.scheme == "file" && m_url.path.empty() && is_windows_drive_letter(m_buffer))
                    m_buffer[1] = ':';
                m_url.path.push_back(std::move(m_buffer));
            }
            m_buffer.clear();
            if (ch == '?') {
                m_url.query = std::string();
                m_state = State::Query;
            } else if (ch == '#') {
                m_url.fragment = std::string();
                m_state = State::Fragment;
            }
        } else {
            append_encoded(m_buffer, EncodeSet::Path);
        }
        return true;

    case State::OpaquePath:
        if (ch == '?') {
            m_url.query = std::string();
            m_state = State::Query;
        } else if (ch == '#') {
            m_url.fragment = std::string();
            m_state = State::Fragment;
        } else if (ch != eof) {
            // path[0] exists because the Scheme state created it together with opaque_path.
            append_encoded(m_url.path[0], EncodeSet::C0Control);
        }
        return true;

    case State::Query:
        if (ch == '#') {
            m_url.fragment = std::string();
            m_state = State::Fragment;
        } else if (ch != eof) {
            // Special schemes encode the apostrophe in queries as well; that is the one difference
            // between the two sets.
            append_encoded(*m_url.query, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        return true;

    case State::Fragment:
        if (ch != eof)
            append_encoded(*m_url.fragment, EncodeSet::Fragment);
        return true;
    }
    return false;
}

} // namespace

// Compares exactly, so the scheme must be in lower case, as the parser stores it.
bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
        || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    // This includes "file", which is special but has no port.
    return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// Each segment brings its own leading slash: [""] gives "/", ["a", ""] gives "/a/" and an empty
// list gives nothing.
std::string Url::pathname() const
{
    if (opaque_path)
        return path.empty() ? std::string() : path[0];
    std::string out;
    for (auto const& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::host_and_port() const
{
    if (!host)
        return {};
    return port ? *host + ":" + std::to_string(*port) : *host;
}

// Present but empty parts keep their marks: an empty query is still written as "?", while an
// absent one writes nothing.
std::string Url::href() const
{
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += '@';
        }
        out += host_and_port();
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        out += "/.";
    }
    out += pathname();
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

std::string Url::origin() const
{
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp")
        return scheme + "://" + host_and_port();
    if (scheme == "blob") {
        auto const inner = parse_url(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https"))
            return inner->origin();
    }
    // The literal text "null" stands for an origin that has no scheme and host to name, as for
    // "file"; two such results being equal does not mean the origins match.
    return "null";
}

std::optional<Url> parse_url(std::string_view input, Url const* base) { return Parser(preprocess(input), base).run(); }

bool in_encode_set(unsigned char byte, EncodeSet set)
{
    // Control bytes, DEL and all bytes above ASCII are encoded in every set, so a UTF-8 character
    // becomes one escape per byte: "é" gives "%C3%A9".
    if (byte < 0x20 || byte > 0x7E)
        return true;
    char const c = static_cast<char>(byte);
    auto const any_of = [c](std::string_view chars) { return chars.find(c) != std::string_view::npos; };
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return any_of(" \"<>`");
    case EncodeSet::Query:
        return any_of(" \"#<>");
    case EncodeSet::SpecialQuery:
        return any_of(" \"#<>'");
    // "%" is missing from this set and the others the parser uses, so escapes already in the text
    // survive unchanged. The Component and FormUrlencoded sets do include it, for raw values.
    case EncodeSet::Path:
        return any_of(" \"#<>?`{}");
    case EncodeSet::Userinfo:
        return any_of(" \"#<>?`{}/:;=@[\\]^|");
    case EncodeSet::Component:
        return any_of(" \"#<>?`{}/:;=@[\\]^|$%&+,");
    case EncodeSet::FormUrlencoded:
        return any_of(" \"#<>?`{}/:;=@[\\]^|$%&+,!'()~");
    }
    return true;
}

// Appends to text already in `out` without touching it. A space becomes "%20" in the sets that
// list it, FormUrlencoded included; "+" is never written for it.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char c : bytes) {
        auto const byte = static_cast<unsigned char>(c);
        if (in_encode_set(byte, set)) {
            out += '%';
            // The high half comes first: 0xE9 gives 14 and 9, written "%E9".
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        } else {
            out += c;
        }
    }
}

std::string percent_encode(std::string_view bytes, EncodeSet set)
{
    std::string out;
    percent_encode_append(out, bytes, set);
    return out;
}

// Decodes once, from left to right: "%2541" gives "%41", not "A". The result may hold any byte,
// zero included, and "+" stays as it is.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits inside the text; otherwise the percent sign is copied as
        // it stands, so "%4" and "%zz" come back unchanged.
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(static_cast<unsigned char>(text[i + 1]))
            && is_ascii_hex(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace vensilor::network
