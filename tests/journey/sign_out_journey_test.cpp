// Signing out from the settings: the service no longer knows the device, the keyring no longer
// holds its token, and the program asks to sign in again.
#include <string>

#include <gtest/gtest.h>

#include "app/credentials/account_key.hpp"
#include "journey/journey_fixture.hpp"

namespace {

using vensilor::testing::eventually;
using vensilor::testing::quoted;
using vensilor::testing::run;

// The token is read from the keyring and kept before the click on "Sign out", since afterwards the
// keyring should no longer give it. The same string is sent to the service before and after, so a
// 200 that becomes a 401 shows the sign-out ended that token.
class SignOutJourney : public vensilor::testing::Journey<vensilor::testing::SignedInFixture> {
protected:
    static std::string keyring_token(std::string const& key)
    {
        // With no matching entry the lookup prints nothing, so empty means no token. A failed
        // lookup looks the same; the non-empty check while signed in tells them apart.
        return run("secret-tool lookup service com.vensilor.desktop account " + quoted(key) + " 2>/dev/null");
    }
};

TEST_F(SignOutJourney, SigningOutDisconnectsTheDeviceForgetsTheTokenAndShowsSignIn)
{
    auto const account = signed_in();
    ASSERT_TRUE(account);
    std::string const key = vensilor::credentials::account_key(*account);
    std::string const token = keyring_token(key);
    ASSERT_FALSE(token.empty()) << "no token in the keyring while signed in";
    ASSERT_EQ(service_get("/api/v1/clients/browse", token).first, 200);
    screenshot("signed-in");

    ASSERT_TRUE(program().click(program().element("//button[@data-test='account']")));
    std::string const sign_out = program().element("//button[normalize-space()='Sign out']");
    ASSERT_FALSE(sign_out.empty()) << "the settings offer no way to sign out";
    screenshot("settings");
    ASSERT_TRUE(program().click(sign_out));

    // From here on a failed check does not stop the test, so the keyring and the service are still
    // looked at.
    EXPECT_FALSE(program().element("//h1[normalize-space()='Sign in to Vensilor']", 30).empty())
        << "the sign-in screen did not show; the page says: " << alerts();
    screenshot("signed-out");
    EXPECT_TRUE(eventually([&] { return keyring_token(key).empty(); })) << "the keyring still holds the token";
    EXPECT_EQ(service_get("/api/v1/clients/browse", token).first, 401) << "the service still takes the device's token";
}

} // namespace
