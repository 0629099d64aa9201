/*
 * Holds the URL parser and the form encoding to the WHATWG URL standard. One test runs a JSON file
 * of cases through the parser, gathering each difference into one report; the others use short
 * tables of addresses and texts with the exact result expected. The JSON text has its lone
 * surrogates replaced before it is read, and two hosts that libidn2 refuses are listed as known
 * exceptions.
 */
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/network/form_urlencoded.hpp"
#include "app/network/url.hpp"

namespace vensilor::network {
namespace {

// The test file holds lone UTF-16 surrogates, which a URL parser receives as U+FFFD (its input is
// a string of scalar values); nlohmann's reader refuses them, so they are replaced first.
std::string replace_lone_surrogates(std::string text)
{
    // A high surrogate escape followed directly by a low one: a valid pair, which must be kept.
    static std::regex const pair(R"(\\u[dD][89abAB][0-9a-fA-F]{2}\\u[dD][c-fC-F][0-9a-fA-F]{2})");
    // Matches any surrogate escape, high or low, so it also finds both halves of a valid pair. The
    // loop sorts those out.
    static std::regex const lone(R"(\\u[dD][89a-fA-F][0-9a-fA-F]{2})");
    std::string out;
    std::size_t last = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), lone); it != std::sregex_iterator(); ++it) {
        auto const position = static_cast<std::size_t>(it->position());
        // The second half of a pair that has already been copied. For a pair at position 0, last
        // becomes 12, and the match at 6 is passed over here.
        if (position < last)
            continue;
        // An escape is six characters, so a pair is twelve. Near the end of the text substr
        // returns less, which cannot match a pair.
        std::string const twelve = text.substr(position, 12);
        if (std::regex_match(twelve, pair)) {
            out += text.substr(last, position + 12 - last);
            last = position + 12;
            continue;
        }
        out += text.substr(last, position - last);
        // Writes the six-character escape, not the character itself, because the text is still
        // JSON source at this point.
        out += "\\uFFFD";
        last = position + 6;
    }
    out += text.substr(last);
    return out;
}

nlohmann::json load_cases()
{
    std::ifstream in(VENSILOR_SOURCE_DIR "/tests/app/network/data/urltestdata.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

// An empty query gives an empty string, without the "?", as the standard's search property does,
// although href keeps the mark. The next function does the same for the fragment.
std::string search_of(Url const& url) { return url.query && !url.query->empty() ? "?" + *url.query : ""; }
std::string hash_of(Url const& url) { return url.fragment && !url.fragment->empty() ? "#" + *url.fragment : ""; }

// Hosts whose label holds a symbol that UTS #46 allows and IDNA2008 forbids (here U+2603):
// libidn2 checks labels by IDNA2008, so the program refuses such a host where the standard
// accepts it. Refusing is the safe side for every address the program takes.
std::set<std::string> const idna2008_refusals = {
    "ftp://%e2%98%83",
    "https://%e2%98%83",
};

TEST(UrlStandardCases, ParseAsTheStandardSays)
{
    auto const cases = load_cases();
    int checked = 0;
    std::vector<std::string> mismatches;
    for (auto const& entry : cases) {
        // Array entries that are not objects carry no case to run.
        if (!entry.is_object())
            continue;
        std::string const input = entry["input"];
        std::optional<Url> base;
        if (entry.contains("base") && !entry["base"].is_null()) {
            base = parse_url(entry["base"].get<std::string>());
            // Recorded as a difference, because the case itself cannot be run without its base. It
            // is not counted as checked.
            if (!base) {
                mismatches.push_back("base does not parse: " + entry["base"].get<std::string>());
                continue;
            }
        }
        auto const url = parse_url(input, base ? &*base : nullptr);
        ++checked;
        // Here the test demands the refusal: if the parser begins to accept such a host, the entry
        // shows up as a difference and the list must be brought up to date.
        if (idna2008_refusals.contains(input)) {
            if (url)
                mismatches.push_back("accepted " + input);
            continue;
        }
        bool const expect_failure = entry.value("failure", false);
        if (expect_failure) {
            if (url)
                mismatches.push_back("accepted " + nlohmann::json(input).dump() + " as " + url->href());
            continue;
        }
        if (!url) {
            mismatches.push_back("refused " + nlohmann::json(input).dump());
            continue;
        }
        // The names are the keys used in the JSON file. The scheme is stored without its colon and
        // absent parts are empty optionals, so both are brought into the file's form first.
        std::vector<std::pair<std::string, std::string>> const fields = {
            {"href", url->href()},
            {"protocol", url->scheme + ":"},
            {"username", url->username},
            {"password", url->password},
            {"host", url->host_and_port()},
            {"hostname", url->host.value_or("")},
            {"port", url->port ? std::to_string(*url->port) : ""},
            {"pathname", url->pathname()},
            {"search", search_of(*url)},
            {"hash", hash_of(*url)},
        };
        for (auto const& [name, actual] : fields) {
            // A case need not give every key; only those present are compared.
            if (entry.contains(name) && entry[name].get<std::string>() != actual)
                mismatches.push_back(nlohmann::json(input).dump() + " " + name + ": " + actual + " expected "
                                     + entry[name].get<std::string>());
        }
        if (entry.contains("origin") && entry["origin"].get<std::string>() != url->origin())
            mismatches.push_back(nlohmann::json(input).dump() + " origin: " + url->origin());
    }
    // Guards against passing on nothing: a file with few or no cases would leave the list of
    // differences empty.
    EXPECT_GT(checked, 550);
    std::string report;
    // Differences are gathered and shown together, so one run tells how far a parser change
    // reaches.
    for (auto const& line : mismatches)
        report += line + "\n";
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " cases differ:\n" << report;
}

// The addresses the program meets, where the standard and other parsers (libcurl's among them)
// part ways.
struct ProgramCase {
    std::string input;
    std::string href; // empty: refused
    // Empty also for an accepted address without a host: "example.com:443" parses as the scheme
    // "example.com" with the path "443".
    std::string host;
};

TEST(UrlProgramCases, ParseAsTheStandardSays)
{
    // Some literals are split where the next letter is a hex digit, as in "cher", which would
    // otherwise lengthen the escape before it. The input with a raw NUL is given its length, 21
    // bytes, because a plain C string would stop at the NUL.
    std::vector<ProgramCase> const cases = {
        {" https://Example.COM/ ", "https://example.com/", "example.com"},
        {"https://exa\tmple.com", "https://example.com/", "example.com"},
        {"https:example.com", "https://example.com/", "example.com"},
        {"https:\\\\example.com\\", "https://example.com/", "example.com"},
        {"https://example.com:443", "https://example.com/", "example.com"},
        {"https://example.com:0443/", "https://example.com/", "example.com"},
        {"https://example.com/%2e", "https://example.com/", "example.com"},
        {"https://example.com/a/..", "https://example.com/", "example.com"},
        {"https://ex%41mple.com", "https://example.com/", "example.com"},
        {"https://foo.123/", "", ""},
        {"https://0x7f.1/", "https://127.0.0.1/", "127.0.0.1"},
        {"https://b.s3.amazonaws.com\\@evil.com/", "https://b.s3.amazonaws.com/@evil.com/", "b.s3.amazonaws.com"},
        {"https://x.AMAZONAWS.COM./", "https://x.amazonaws.com./", "x.amazonaws.com."},
        {"https://b\xC3\xBC"
         "cher.de/",
         "https://xn--bcher-kva.de/", "xn--bcher-kva.de"},
        {"https://ex--ample.com/", "https://ex--ample.com/", "ex--ample.com"},
        // UTS #46 without its hyphen rules, as the standard has it; IDNA2008 still decides the rest.
        {"http://\xEF\xBC\x90-/", "http://0-/", "0-"},
        {"http:-\xC3\x9F", "http://xn----qfa/", "xn----qfa"},
        {"http://\xC3\x9F-.x/", "http://xn----pfa.x/", "xn----pfa.x"},
        {"http://ab--\xC3\x9F/", "http://xn--ab---yna/", "xn--ab---yna"},
        {"http://\xEF\xBC\x8D\xEF\xBD\x81/", "http://-a/", "-a"},
        {"http://xn----qfa/", "http://xn----qfa/", "xn----qfa"},
        {"http://XN----QFA.example/", "http://xn----qfa.example/", "xn----qfa.example"},
        {"http://-/", "http://-/", "-"},
        {"http://-b\xC3\xBC"
         "cher-\xC3\xB1\xE6\x97\xA5\xE6\x9C\xAC-/",
         "http://xn---bcher---j3a8hs546kehd/", "xn---bcher---j3a8hs546kehd"},
        {"http://\xC3\x9F\xE3\x80\x82-/", "http://xn--zca.-/", "xn--zca.-"},
        {"http://xn--zca-/", "", ""},
        {"http://\xCC\x81-/", "", ""},
        {"http://xn--\xC3\x9F/", "", ""},
        {"http://-\xE2\x98\x83/", "", ""},
        // A NUL anywhere in a host is refused, also where it would end a C string before IDNA.
        {"https://b.s3.amazonaws.com%00%C3%A9/x", "", ""},
        {"https://b.s3.amazonaws.com%00/x", "", ""},
        {"https://%C3%A9%00.example/", "", ""},
        {std::string("https://\xC3\xA9\0a.example/", 21), "", ""},
        {"example.com:443", "example.com:443", ""},
        {"vensilor-desktop://LOGIN/exchange", "vensilor-desktop://LOGIN/exchange", "LOGIN"},
        {"vensilor-desktop://login/%2e/exchange", "vensilor-desktop://login/exchange", "login"},
        {"vensilor-desktop://log%69n/x", "vensilor-desktop://log%69n/x", "log%69n"},
        {"https://b.s3.example/o?X-Amz-Signature=ab%2Fcd&x='y'",
         "https://b.s3.example/o?X-Amz-Signature=ab%2Fcd&x=%27y%27", "b.s3.example"},
        {"https://[::1]:8443/", "https://[::1]:8443/", "[::1]"},
        {"https://a b/", "", ""},
        {"ws.example", "", ""},
    };
    for (auto const& c : cases) {
        auto const url = parse_url(c.input);
        if (c.href.empty()) {
            EXPECT_FALSE(url) << c.input;
            continue;
        }
        // Stops at the first unexpected refusal, since the lines below read the parsed address.
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), c.href) << c.input;
        EXPECT_EQ(url->host.value_or(""), c.host) << c.input;
    }
}

TEST(UrlProgramCases, EmptyQueryAndFragmentArePresent)
{
    auto const url = parse_url("https://example.com/?#");
    ASSERT_TRUE(url);
    // The comparison fails for an absent query, so it tells "?" with nothing after it from no "?"
    // at all.
    EXPECT_EQ(url->query, std::string());
    EXPECT_EQ(url->fragment, std::string());
    auto const plain = parse_url("https://example.com/");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->query);
    EXPECT_FALSE(plain->fragment);
}

TEST(UrlProgramCases, OriginDropsTheDefaultPort)
{
    // Scheme and host are lowered and 443 is dropped as the https default; path and query play no
    // part. Origins in this form can be compared as plain text.
    EXPECT_EQ(parse_url("HTTPS://WS.Example:443/x?y")->origin(), "https://ws.example");
    EXPECT_EQ(parse_url("https://ws.example:8443")->origin(), "https://ws.example:8443");
    // A scheme that is not special has an opaque origin, written as "null", so two such addresses
    // must not be taken as the same origin because these texts are equal.
    EXPECT_EQ(parse_url("vensilor-desktop://login/exchange")->origin(), "null");
}

TEST(FormUrlencoded, SplitsAsTheStandardSays)
{
    // The empty piece between the two "&" is skipped, "%zz" is no valid escape and stays as it is,
    // and a pair with an empty name is kept.
    auto const pairs = parse_form_urlencoded("code=a+b%26&&state=%zz&=x");
    FormPairs const expected = {{"code", "a b&"}, {"state", "%zz"}, {"", "x"}};
    EXPECT_EQ(pairs, expected);
    // A name without "=" gets an empty value, the same as one with "=" and nothing after it.
    EXPECT_EQ(parse_form_urlencoded("a&b=&&"), (FormPairs{{"a", ""}, {"b", ""}}));
    // The byte FF is not valid UTF-8 and becomes U+FFFD, so decoded values are always valid text.
    EXPECT_EQ(parse_form_urlencoded("x=%FF"), (FormPairs{{"x", "\xEF\xBF\xBD"}}));
    EXPECT_TRUE(parse_form_urlencoded("").empty());
}

TEST(FormUrlencoded, SerializesAsTheStandardSays)
{
    // Form encoding differs from ordinary percent-encoding: the space becomes "+", "~" is escaped,
    // and "*" is left alone.
    EXPECT_EQ(form_urlencode("a b&c~*-._"), "a+b%26c%7E*-._");
    EXPECT_EQ(form_urlencode("Smith & Sons"), "Smith+%26+Sons");
    EXPECT_EQ(form_urlencode("\xC3\xA9"), "%C3%A9");
    // Pairs are written in the order given, not sorted.
    EXPECT_EQ(serialize_form_urlencoded({{"q", "a b"}, {"page", "2"}}), "q=a+b&page=2");
}

} // namespace
} // namespace vensilor::network
