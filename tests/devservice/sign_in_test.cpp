/*
 * Walks the desktop sign-in of a running service over HTTPS. A GET of the connect page carries a
 * state and a challenge, the answer carries a deep link with a code, and posting that code with
 * the matching verifier yields a bearer token. The fixture's helpers split this path at the code,
 * so a test can pair a code with another verifier or spend it twice. Tests call start() first,
 * because the helpers build their addresses from the running service.
 */
#include <openssl/evp.h>

#include "https_client.hpp"

namespace vensilor::devservice::testing {
namespace {

// base64url(SHA-256(verifier)) without padding, computed apart from the service's own code.
std::string challenge_of(std::string const& verifier)
{
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    // Base64 turns the 32 digest bytes into 44 characters, and EVP_EncodeBlock adds a terminating
    // zero, so 45 of the 64 bytes are used.
    unsigned char text[64];
    // The returned length leaves out the terminating zero, so n is 44 here.
    int const n = EVP_EncodeBlock(text, digest, 32);
    std::string out(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
    for (char& c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    // 32 bytes leave two over after ten groups of three, which gives one '=' at the end: the text
    // shrinks from 44 to 43 characters.
    out.erase(out.find_last_not_of('=') + 1);
    return out;
}

class SignInTest : public ServiceTest {
protected:
    // Two UUIDs run together, 72 characters. Hex digits and hyphens need no percent-encoding, so
    // the value can go into an address as it is and be compared unchanged with what the link
    // returns.
    const std::string state = "1b4e28ba-2fa1-41d2-883f-0016d3cca427c2a5f1e0-5d6b-4a8e-9f1d-3b7c9e2a4d60";

    // Opens the connect page as the browser would and gives the code from the deep link.
    std::string connect(std::string const& verifier)
    {
        // With no Accept header given, the service answers by redirect and the link is in
        // Location; a request that accepts HTML gets a page with status 200 instead.
        const Answer page = send({"GET",
                                  service().workspace_origin() + "/desktop/connect?state=" + state
                                      + "&code_challenge=" + challenge_of(verifier),
                                  {},
                                  std::nullopt});
        EXPECT_EQ(page.status, 302);
        const std::string link = page.header("location");
        const std::string prefix = "vensilor-desktop://login/exchange?code=";
        EXPECT_TRUE(link.starts_with(prefix)) << link;
        auto const amp = link.find("&state=");
        EXPECT_NE(amp, std::string::npos);
        // "&state=" is 7 characters long. Comparing the whole rest of the link also requires the
        // state to be its last parameter.
        EXPECT_EQ(link.substr(amp + 7), state);
        return link.substr(prefix.size(), amp - prefix.size());
    }

    // Returns the answer unchecked, so that refusals can be tested as well. The token argument is
    // empty because the caller has none before this call succeeds.
    Answer exchange(std::string const& code, std::string const& verifier)
    {
        return post_json(api("/auth/desktop/exchange"), "",
                         {{"code", code},
                          {"code_verifier", verifier},
                          {"device_id", "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f"},
                          {"device_name", "Linux"}});
    }
};

TEST_F(SignInTest, ExchangeChecksTheVerifierAndHonoursEachCodeOnce)
{
    start();
    const std::string verifier = "0f8fad5b-d9cb-469f-a165-70867728950e7c9e6679-7425-40de-944b-e07fc1f90ae7";

    const std::string first = connect(verifier);
    // Only the last character differs from the right verifier, 8 instead of 7, so the length and
    // form cannot be what gets it refused.
    const Answer wrong = exchange(first, "0f8fad5b-d9cb-469f-a165-70867728950e7c9e6679-7425-40de-944b-e07fc1f90ae8");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.json().value("code", ""), "invalid_grant");
    // The failed attempt used the code up.
    EXPECT_EQ(exchange(first, verifier).status, 400);

    // The verifier may serve again, but a new code has to be fetched for it.
    const std::string second = connect(verifier);
    const Answer right = exchange(second, verifier);
    ASSERT_EQ(right.status, 200) << right.body;
    auto const body = right.json();
    const std::string token = body.value("token", "");
    EXPECT_FALSE(token.empty());
    auto const& account = body.at("account");
    EXPECT_EQ(account.value("origin", ""), service().workspace_origin());
    EXPECT_EQ(account.value("user_uuid", ""), "566bf9d7-c55a-45f8-91a6-e55e9b9b1325");
    EXPECT_EQ(account.value("tenant_id", ""), "5d96cf7f-265b-4da9-8f0c-26ef4243ed52");
    EXPECT_EQ(account.value("name", ""), "Dana Whitfield");
    EXPECT_EQ(account.value("workspace_name", ""), "Whitfield & Marsh Accountants");
    // A successful exchange spends the code just as a failed one does.
    EXPECT_EQ(exchange(second, verifier).status, 400);

    // The token opens the API until sign-out revokes it; the sign-out carries no body and no type.
    EXPECT_EQ(get(api("/clients/browse?q=&page=1"), token).status, 200);
    // Kept as a value so that the identical request can be sent twice: the first ends the token
    // with 204, the second meets 401 because its own token is no longer valid.
    const Call logout{
        "POST", api("/auth/logout"), {"Authorization: Bearer " + token, "Accept: application/json"}, std::nullopt};
    EXPECT_EQ(send(logout).status, 204);
    EXPECT_EQ(get(api("/clients/browse?q=&page=1"), token).status, 401);
    EXPECT_EQ(send(logout).status, 401);
}

TEST_F(SignInTest, ABrowserIsShownAPageThatOpensTheLinkAndSaysTheTabCanBeClosed)
{
    start();
    const std::string verifier = "3c1e5f7a-9b2d-4e6f-8a1c-3e5f7a9b2d4e6f8a1c3e-5f7a-9b2d-4e6f-8a1c3e5f7a9b";
    // Puts given_state into the query as it stands, so a caller must percent-encode it first. The
    // Accept header is what selects the page over the redirect.
    auto const open_page = [&](std::string const& given_state) {
        return send({"GET",
                     service().workspace_origin() + "/desktop/connect?state=" + given_state
                         + "&code_challenge=" + challenge_of(verifier),
                     {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
                     std::nullopt});
    };
    const Answer page = open_page(state);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("cache-control"), "no-store");
    const std::string opens = page.header("refresh");
    const std::string prefix = "0; url=vensilor-desktop://login/exchange?code=";
    ASSERT_TRUE(opens.starts_with(prefix)) << opens;
    // Drops the 7 characters of the delay and "url=", leaving the deep link itself.
    const std::string link = opens.substr(std::string("0; url=").size());
    auto const from = link.find("code=") + 5;
    const std::string code = link.substr(from, link.find("&state=") - from);
    EXPECT_EQ(link.substr(link.find("&state=") + 7), state);
    // The same link as the page's button, for a browser that opens it only on a click; the words
    // hold whether the browser asked or not, and say what is left once the program has the sign-in.
    std::string escaped = link;
    // Inside an HTML attribute the ampersand is written as an entity. Replacing the first is
    // enough, as the link has one, between code and state.
    escaped.replace(escaped.find('&'), 1, "&amp;");
    EXPECT_NE(page.body.find("<a class=\"open\" href=\"" + escaped + "\">Open Vensilor</a>"), std::string::npos)
        << page.body;
    for (char const* words :
         {"Signed in to Whitfield &amp; Marsh Accountants.",
          "If your browser asks whether to open the link with Vensilor, allow it.",
          "If nothing happens, click Open Vensilor.", "Once Vensilor shows your workspace, you can close this tab."})
        EXPECT_NE(page.body.find(words), std::string::npos) << words << "\n" << page.body;
    EXPECT_EQ(page.body.find("Your browser asks"), std::string::npos) << page.body;
    EXPECT_EQ(exchange(code, verifier).status, 200);

    // A state that would close the attribute reaches the page only escaped.
    const Answer hostile = open_page("x%22%3E%3Cscript%3E%26y");
    ASSERT_EQ(hostile.status, 200);
    // The state stays percent-encoded within the link, so %26 cannot start another parameter; the
    // separator before it is the ampersand escaped for HTML.
    EXPECT_NE(hostile.body.find("&amp;state=x%22%3E%3Cscript%3E%26y\">Open Vensilor</a>"), std::string::npos)
        << hostile.body;
    EXPECT_EQ(hostile.body.find("<script"), std::string::npos) << hostile.body;
}

TEST_F(SignInTest, RefusesIncompleteConnectLinksAndMissingTokens)
{
    start();
    const std::string origin = service().workspace_origin();
    EXPECT_EQ(send({"GET", origin + "/desktop/connect?state=" + state, {}, std::nullopt}).status, 400);
    // Being present is not enough for a challenge: this one has 5 characters where challenge_of
    // gives 43.
    EXPECT_EQ(
        send({"GET", origin + "/desktop/connect?state=" + state + "&code_challenge=short", {}, std::nullopt}).status,
        400);
    // An unknown token and, below, no Authorization header at all get the same 401.
    EXPECT_EQ(get(api("/clients/browse?q=&page=1"), "not-a-token").status, 401);
    EXPECT_EQ(send({"GET", api("/clients/browse?q=&page=1"), {"Accept: application/json"}, std::nullopt}).status, 401);
    // An exchange without the JSON type is refused before the code is looked at.
    EXPECT_EQ(send({"POST", api("/auth/desktop/exchange"), {}, std::string("{}")}).status, 415);
}

} // namespace
} // namespace vensilor::devservice::testing
