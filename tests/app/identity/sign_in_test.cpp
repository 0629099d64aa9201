/*
 * Runs the desktop sign-in from end to end against a local service, with test doubles for the
 * browser opener, clock, credential store, windows and page events. A test usually calls start()
 * to get the connect address, browse() to turn it into the deep link, and finish_sign_in() with
 * that link or an altered one. The pending sign-in in the app state joins the steps: a link
 * refused for its form, state or age leaves it there, while one that reaches the exchange uses it
 * up. finish_sign_in reports failures as page events, which last_failure() reads. The workspace
 * address and code challenge are tested alone, without the service.
 */
#include <regex>

#include <gtest/gtest.h>

#include "app/core/app_state.hpp"
#include "app/credentials/account_key.hpp"
#include "app/credentials/credentials.hpp"
#include "app/identity/sign_in.hpp"
#include "app/network/api_request.hpp"
#include "app/network/dev_service_fixture.hpp"
#include "store/settings_table.hpp"
#include "store/store.hpp"

namespace vensilor::identity {
namespace {

using namespace std::chrono_literals;

class SignInTest : public testing::DevServiceTest {
protected:
    // The base set-up has to come first, because the store is opened in the data directory of its
    // app. The sign-in functions receive only the app and find the store and the pending slot
    // through the managed state, so state() can be used only after this.
    void SetUp() override
    {
        DevServiceTest::SetUp();
        auto store = store::init_store(m_app.data_dir());
        ASSERT_TRUE(store) << store.error().debug_text();
        m_app.app().manage(std::make_unique<core::AppState>(*store));
    }

    core::AppState& state() { return m_app.app().state(); }

    // Starts a sign-in and returns the connect page address that was opened.
    std::string start()
    {
        auto const started = start_sign_in(m_app.app(), m_service->workspace_origin());
        EXPECT_TRUE(started) << (started ? "" : started.error().debug_text());
        // The opener records each call as text, "open_url " followed by the address. Taking the
        // last one lets a test start several sign-ins in a row.
        auto const calls = m_app.platform().opener->calls();
        EXPECT_FALSE(calls.empty());
        return calls.back().substr(std::string("open_url ").size());
    }

    // What the browser does with the connect page: the service sends it on to the deep link.
    std::string browse(std::string const& connect)
    {
        // The client does not follow redirects, so the 302 itself comes back and its Location can
        // be read. That address has the app's own scheme, which an HTTP client could not fetch
        // anyway.
        auto client = network::build_http_client(m_config);
        network::HttpRequest request;
        request.url = *network::parse_url(connect);
        auto const answer = client->send(request);
        EXPECT_TRUE(answer);
        EXPECT_EQ(answer->status, 302);
        return answer->header("Location").value_or("");
    }

    std::vector<testing::EmittedEvent> events() { return m_app.platform().page_events->events(); }

    std::string log_text() { return read_text(m_app.data_dir() / "logs" / "vensilor.log"); }

    // Events pile up over a test, so the search runs from the newest back. The payload is a JSON
    // string and is parsed to get rid of its quotes and escapes. The result is empty if no sign-in
    // has failed.
    std::string last_failure()
    {
        auto const all = events();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->name == "desktop:sign-in-failed")
                return nlohmann::json::parse(it->payload_json).get<std::string>();
        return {};
    }
};

TEST_F(SignInTest, CompletesThroughTheDeepLink)
{
    auto const connect = start();
    std::smatch parts;
    // The state is 72 characters, two UUID texts of 36 joined. The challenge is 43: the 32 bytes
    // of a SHA-256 digest are 256 bits, which base64url without padding writes in 43 characters of
    // 6 bits.
    ASSERT_TRUE(std::regex_match(
        connect, parts,
        std::regex(
            R"(https://workspace\.localhost:\d+/desktop/connect\?state=([0-9a-f-]{72})&code_challenge=([A-Za-z0-9_-]{43}))")))
        << connect;
    {
        // The block lets go of the slot's lock before finish_sign_in below needs the same slot.
        auto slot = state().pending_sign_in.lock();
        ASSERT_TRUE(slot->has_value());
        EXPECT_EQ((*slot)->state, parts[1].str());
        // The address carries only the digest of the verifier. The verifier itself stays in the
        // slot until the exchange, and hashing it must give the challenge that was sent.
        EXPECT_EQ(code_challenge((*slot)->code_verifier), parts[2].str());
        EXPECT_EQ((*slot)->code_verifier.size(), 72u);
    }

    auto const link = browse(connect);
    ASSERT_TRUE(link.starts_with("vensilor-desktop://login/exchange?code=")) << link;
    // browse() made a request of its own; without this the count of one below would be wrong.
    m_service->clear_requests();
    finish_sign_in(m_app.app(), link, m_config);

    // One exchange: a JSON POST that carries no bearer token.
    auto const requests = m_service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v1/auth/desktop/exchange");
    auto const sent = sent_headers(requests[0]);
    for (auto const& [name, value] : sent)
        EXPECT_NE(name, "Authorization");
    EXPECT_NE(
        std::find(sent.begin(), sent.end(), std::pair<std::string, std::string>{"Content-Type", "application/json"}),
        sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), std::pair<std::string, std::string>{"Accept", "application/json"}),
              sent.end());
    // The result holds an optional: the first test is for a failed read, the second for an id that
    // was never stored. That is why the id is reached with two dereferences below.
    auto const device_id = store::load_device_id(state().store);
    ASSERT_TRUE(device_id && *device_id);
    // The 5 is the length of "code=". The code runs from there to "&state=", so this relies on the
    // service putting the code first.
    std::string const code = link.substr(link.find("code=") + 5, link.find("&state=") - link.find("code=") - 5);
    // The body is compared from both ends, up to the verifier and from device_id on. This fixes
    // the order of the fields and the compact form without repeating the verifier.
    EXPECT_EQ(requests[0].body.substr(0, requests[0].body.find(",\"code_verifier\"")), "{\"code\":\"" + code + "\"");
    EXPECT_TRUE(requests[0].body.ends_with(",\"device_id\":\"" + **device_id + "\",\"device_name\":\"Linux\"}"))
        << requests[0].body;

    // Signed in: the slot, the settings, the credential, the page and the window.
    auto const expected = account();
    EXPECT_EQ(*state().signed_in.read(), std::optional<records::Account>(expected));
    EXPECT_EQ(*store::load_active_account(state().store), std::optional<records::Account>(expected));
    EXPECT_TRUE(
        m_app.platform().credentials->secret(credentials::credential_service, credentials::account_key(expected)));
    EXPECT_FALSE(state().pending_sign_in.lock()->has_value());
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(events().back().name, "desktop:changed");
    auto const window = m_app.platform().windows->main()->calls();
    EXPECT_NE(std::find(window.begin(), window.end(), "show"), window.end());

    // The stored token is one the service takes.
    auto const browsing = network::api_request(m_app.app(), expected, network::HttpMethod::Get,
                                               "/clients/browse?q=&page=1", std::nullopt, m_config);
    // api_request takes the token from the credential store, so an accepted call shows that the
    // exchange stored the right one under the right account.
    EXPECT_TRUE(browsing) << browsing.error().debug_text();
}

TEST_F(SignInTest, DeviceIdIsMadeOnceAndKept)
{
    auto const first = ensure_device_id(m_app.app());
    auto const second = ensure_device_id(m_app.app());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // The form of a random UUID: the third group starts with the version digit 4, and the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(
        std::regex_match(*first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

TEST_F(SignInTest, WrongStateLeavesThePendingSignIn)
{
    auto const link = browse(start());
    // An x is no hex digit, so the altered state differs from the real one whatever digit it
    // replaces, and its length stays the same.
    auto const wrong = std::regex_replace(link, std::regex("state=[0-9a-f]"), "state=x");
    finish_sign_in(m_app.app(), wrong, m_config);
    EXPECT_EQ(last_failure(), "This sign-in request expired. Start again");
    EXPECT_TRUE(state().pending_sign_in.lock()->has_value());

    // The right link still completes it.
    finish_sign_in(m_app.app(), link, m_config);
    EXPECT_TRUE(state().signed_in.read()->has_value());
}

TEST_F(SignInTest, LateLinkIsRefusedAtThreeHundredAndOneSeconds)
{
    auto const link = browse(start());
    // The age counts in whole seconds: 300.9 s is cut to 300 and would still pass, as the next
    // test shows. Another 100 ms makes it 301, the first value that is refused.
    m_app.platform().clock->advance(300'900ms);
    // The lambda holds the lock only while it runs, so the slot is free again when finish_sign_in
    // needs it.
    auto const check = [&] {
        auto slot = state().pending_sign_in.lock();
        return std::chrono::duration_cast<std::chrono::seconds>(m_app.app().clock().monotonic_now() - (*slot)->started);
    };
    EXPECT_EQ(check(), 300s);
    m_app.platform().clock->advance(100ms);
    finish_sign_in(m_app.app(), link, m_config);
    EXPECT_EQ(last_failure(), "This sign-in request expired. Start again");
    EXPECT_TRUE(state().pending_sign_in.lock()->has_value());
    EXPECT_FALSE(state().signed_in.read()->has_value());
}

// The counterpart of the test above: comparing the exact duration instead of whole seconds would
// refuse this link at 300.9 s.
TEST_F(SignInTest, LinkJustInTimeCompletes)
{
    auto const link = browse(start());
    m_app.platform().clock->advance(300'900ms);
    finish_sign_in(m_app.app(), link, m_config);
    EXPECT_TRUE(state().signed_in.read()->has_value()) << last_failure();
}

TEST_F(SignInTest, UsedCodeIsRefusedByTheService)
{
    auto const first = browse(start());
    finish_sign_in(m_app.app(), first, m_config);
    ASSERT_TRUE(state().signed_in.read()->has_value());

    // The same link again: nothing is pending any more.
    finish_sign_in(m_app.app(), first, m_config);
    EXPECT_EQ(last_failure(), "Start sign-in from the desktop app");

    // The used code with the state of a new sign-in: the service refuses the exchange.
    auto const second = browse(start());
    // This piece keeps its "code=" and the next one its "&state=", so the two join into a
    // well-formed query that mixes an old code with a fresh state. The app accepts the state, and
    // only the service can notice the used code.
    std::string const old_code = first.substr(first.find("code="), first.find("&state=") - first.find("code="));
    std::string const new_state = second.substr(second.find("&state="));
    finish_sign_in(m_app.app(), "vensilor-desktop://login/exchange?" + old_code + new_state, m_config);
    EXPECT_EQ(last_failure(), "The server could not accept this request (400)");
    // The pending sign-in was taken before the exchange: a new one is needed.
    EXPECT_FALSE(state().pending_sign_in.lock()->has_value());

    auto const log = log_text();
    EXPECT_NE(log.find("sign-in: The server could not accept this request (400)"), std::string::npos) << log;
    // The 5 skips "code=", so the bare code is looked for. The log may name the failure but not
    // the code.
    EXPECT_EQ(log.find(old_code.substr(5)), std::string::npos);
}

TEST_F(SignInTest, AnswersThatCannotBeUsedLeakNothing)
{
    // In turn: an account that is not an object, a tenant id with a colon, an empty user id, and
    // valid JSON followed by more text. Each holds the token, so a message that quoted the answer
    // would show up in the log.
    std::vector<std::string> const bodies = {
        R"({"token":"SECRET-TOKEN-1","account":5})",
        R"({"token":"SECRET-TOKEN-1","account":{"user_uuid":"u","tenant_id":"a:b","name":"n","workspace_name":"w"}})",
        R"({"token":"SECRET-TOKEN-1","account":{"user_uuid":"","tenant_id":"t","name":"n","workspace_name":"w"}})",
        R"({"token":"SECRET-TOKEN-1"} SECRET-TOKEN-1)",
    };
    for (auto const& body : bodies) {
        devservice::FaultScript fault;
        fault.path = "/api/v1/auth/desktop/exchange";
        // With status 200 the failure can come only from reading the body, not from the status.
        fault.status = 200;
        fault.body = body;
        m_service->add_fault(fault);
        // Each round needs a new sign-in, because the exchange before it used up the pending one.
        finish_sign_in(m_app.app(), browse(start()), m_config);
        EXPECT_EQ(last_failure(), "The connection failed. Check your internet connection and retry") << body;
        EXPECT_FALSE(state().signed_in.read()->has_value());
    }
    EXPECT_EQ(log_text().find("SECRET-TOKEN-1"), std::string::npos) << log_text();
    EXPECT_EQ(
        m_app.platform().credentials->secret(credentials::credential_service, credentials::account_key(account())),
        std::nullopt);
}

TEST_F(SignInTest, MalformedLinksAreRefused)
{
    auto const link = browse(start());
    // The query is cut into its two pairs so that the cases can leave one out, double it or swap
    // the order.
    std::string const query = link.substr(link.find('?') + 1);
    std::string const code = query.substr(0, query.find('&'));
    std::string const state_pair = query.substr(query.find('&') + 1);
    struct Case {
        std::string url;
        std::string text;
    };
    // The first ten have the wrong address or a number of pairs other than two: "&x=1" makes
    // three, the code alone makes one. The last two have the right address and two pairs, but not
    // one code and one state, and get a text of their own.
    std::vector<Case> const cases = {
        {"not a link", "Start sign-in from the desktop app"},
        {"https://login/exchange?" + query, "Start sign-in from the desktop app"},
        {"vensilor-desktop://LOGIN/exchange?" + query, "Start sign-in from the desktop app"},
        {"vensilor-desktop://log%69n/exchange?" + query, "Start sign-in from the desktop app"},
        {"vensilor-desktop://login/exchange/?" + query, "Start sign-in from the desktop app"},
        {"vensilor-desktop://user@login/exchange?" + query, "Start sign-in from the desktop app"},
        {"vensilor-desktop://login/exchange?" + query + "#", "Start sign-in from the desktop app"},
        {"vensilor-desktop://login/exchange?" + query + "&x=1", "Start sign-in from the desktop app"},
        {"vensilor-desktop://login/exchange?" + code, "Start sign-in from the desktop app"},
        {"vensilor-desktop:login/exchange?" + query, "Start sign-in from the desktop app"},
        {"vensilor-desktop://login/exchange?" + code + "&" + code, "Start sign-in again"},
        {"vensilor-desktop://login/exchange?" + code + "&=x", "Start sign-in again"},
    };
    for (auto const& c : cases) {
        finish_sign_in(m_app.app(), c.url, m_config);
        EXPECT_EQ(last_failure(), c.text) << c.url;
    }
    // None of the refusals used up the pending sign-in, which is why one link serves the whole
    // table and still completes below.
    EXPECT_TRUE(state().pending_sign_in.lock()->has_value());

    // Order of the pairs, a port and dot segments do not matter.
    finish_sign_in(m_app.app(), "vensilor-desktop://login:7/./x/../exchange?" + state_pair + "&" + code, m_config);
    EXPECT_TRUE(state().signed_in.read()->has_value()) << last_failure();
}

TEST_F(SignInTest, CredentialStoreFailuresAreWorded)
{
    auto const link = browse(start());
    m_app.platform().credentials->set_available(false);
    finish_sign_in(m_app.app(), link, m_config);
    EXPECT_EQ(last_failure(), "The secure credential store is unavailable");
    EXPECT_FALSE(state().signed_in.read()->has_value());

    // The store can be reached again and only writing fails, which must be worded differently from
    // a store that is not there. A new sign-in supplies the link for this second attempt.
    m_app.platform().credentials->set_available(true);
    m_app.platform().credentials->fail("write");
    finish_sign_in(m_app.app(), browse(start()), m_config);
    EXPECT_EQ(last_failure(), "Your secure credential store could not save the sign-in");
    // An account whose token could not be saved must not be left active in the settings, or the
    // app would take itself for signed in without a credential.
    EXPECT_FALSE(store::load_active_account(state().store)->has_value());
}

TEST_F(SignInTest, StartRefusals)
{
    m_app.platform().opener->set_succeeding(false);
    auto const closed = start_sign_in(m_app.app(), m_service->workspace_origin());
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().display_text(), "The sign-in page could not open");
    // The slot is filled even though the page did not open, so a failed opening does not take the
    // pending sign-in away.
    EXPECT_TRUE(state().pending_sign_in.lock()->has_value());

    // With the slot poisoned, starting is refused with a text that differs from the one for a page
    // that could not open.
    testing::poison(state().pending_sign_in);
    auto const poisoned = start_sign_in(m_app.app(), m_service->workspace_origin());
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error().display_text(), "Sign in again");
}

TEST(CheckWorkspaceOrigin, NormalisesOrRefuses)
{
    struct Case {
        std::string text;
        std::string origin; // or the refusal
    };
    // The first eight are accepted: case, outer spaces, the default port, odd slashes and dot
    // segments vanish, and a non-ASCII host becomes punycode. The next three are no URLs with a
    // host. The others parse but are not a bare HTTPS origin; "ws.example:443" reads as the scheme
    // "ws.example". The literal with the umlaut is split because the "c" after \xBC would
    // otherwise count as another hex digit.
    std::vector<Case> const cases = {
        {" HTTPS://WS.Example:443/ ", "https://ws.example"},
        {"https://ws.example", "https://ws.example"},
        {"https://ws.example:8443", "https://ws.example:8443"},
        {"https:ws.example", "https://ws.example"},
        {"https:\\\\ws.example\\", "https://ws.example"},
        {"https://ws.example/a/..", "https://ws.example"},
        {"https://ws.example/%2e", "https://ws.example"},
        {"https://b\xC3\xBC"
         "cher.example",
         "https://xn--bcher-kva.example"},
        {"ws.example", "Enter a valid workspace URL"},
        {"", "Enter a valid workspace URL"},
        {"https://", "Enter a valid workspace URL"},
        {"ws.example:443", "Use the HTTPS address of your workspace"},
        {"localhost:8080", "Use the HTTPS address of your workspace"},
        {"http://ws.example", "Use the HTTPS address of your workspace"},
        {"https://ws.example/app", "Use the HTTPS address of your workspace"},
        {"https://ws.example/?", "Use the HTTPS address of your workspace"},
        {"https://ws.example/?a=1", "Use the HTTPS address of your workspace"},
        {"https://ws.example/#", "Use the HTTPS address of your workspace"},
        {"https://user@ws.example/", "Use the HTTPS address of your workspace"},
        {"https://:pw@ws.example/", "Use the HTTPS address of your workspace"},
    };
    for (auto const& c : cases) {
        auto const origin = check_workspace_origin(c.text);
        // An accepted address gives the origin and a refused one its text, so one comparison
        // covers both kinds of case.
        EXPECT_EQ(origin ? *origin : origin.error().display_text(), c.origin) << c.text;
    }
}

TEST(CodeChallenge, IsTheBase64urlSha256OfTheVerifierText)
{
    // The digest of the text's bytes, never of anything decoded from it: SHA-256("abc").
    EXPECT_EQ(code_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    // Two random UUIDs joined without a separator: 2 × 36 = 72 characters, within the 43 to 128
    // that PKCE allows for a verifier.
    auto const secret = new_sign_in_secret();
    ASSERT_TRUE(secret);
    EXPECT_TRUE(std::regex_match(
        *secret, std::regex("([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}){2}")));
}

} // namespace
} // namespace vensilor::identity
