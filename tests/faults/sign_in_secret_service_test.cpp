// Signing in through the browser while the Secret Service is away, then locked: the page says
// the credential store is unavailable, the program stays up and signed out, and once the store
// is back the same sign-in goes through with the token in the keyring.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/credentials/account_key.hpp"
#include "support/own_secret_service.hpp"
#include "support/signed_in_fixture.hpp"

namespace vensilor::testing {
namespace {

constexpr char store_unavailable[] = "The secure credential store is unavailable";

class SignInSecretServiceTest : public WorkspaceDesktopFixture {
protected:
    // The bus comes first: the program, and every later launch of its link, must use it.
    static void SetUpTestSuite()
    {
        if (!std::getenv("DISPLAY"))
            return;
        s_keyring_home = scratch_folder("keyring");
        s_secrets = std::make_unique<OwnSecretService>(s_keyring_home);
        if (!s_secrets->bus_started() || !s_secrets->start()) {
            s_failure = "no session bus and keyring of the test's own";
            return;
        }
        WorkspaceDesktopFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        WorkspaceDesktopFixture::TearDownTestSuite();
        s_secrets.reset();
        // The bus takes its socket away as it ends, maybe while the folder is removed.
        std::error_code removing;
        if (!s_keyring_home.empty())
            std::filesystem::remove_all(s_keyring_home, removing);
    }

    static std::size_t browser_visits() { return lines(std::filesystem::path(s_home) / "redirected.txt").size(); }

    // Signs in as the user does and waits for the browser to hand its link on. The earlier
    // try's problem line went with the press, so what the page shows from then on is this try's.
    static std::string sign_in_through_browser()
    {
        auto const before = browser_visits();
        if (std::string const failed = press_sign_in(); !failed.empty())
            return failed;
        if (!eventually([&] { return browser_visits() > before; }))
            return "the browser never handed on a link";
        return {};
    }

    static bool problem_shown(std::string const& text)
    {
        return program().wait_for("return [...document.querySelectorAll('[role=alert]')]"
                                  ".some((e) => e.innerText.trim() === "
                                      + nlohmann::json(text).dump() + ")",
                                  20);
    }
    static std::string alerts()
    {
        return program()
            .execute("return [...document.querySelectorAll('[role=alert]')].map((e) => e.innerText)")
            .dump();
    }

    // Whatever the keyring holds for the program, under any account.
    static std::string program_secrets() { return run("secret-tool search --all service com.vensilor.desktop 2>&1"); }

    static inline std::filesystem::path s_keyring_home;
    static inline std::unique_ptr<OwnSecretService> s_secrets;
};

TEST_F(SignInSecretServiceTest, AwayOrLockedFailsWithItsTextAndTheSameSignInWorksOnceItIsBack)
{
    ASSERT_FALSE(program().element("//h1[normalize-space()='Sign in to Vensilor']", 30).empty());

    ASSERT_TRUE(s_secrets->stop());
    ASSERT_EQ(sign_in_through_browser(), "");
    EXPECT_TRUE(problem_shown(store_unavailable)) << alerts();
    EXPECT_FALSE(signed_in().has_value()) << "signed in with no token kept";
    EXPECT_TRUE(program().wait_for("return document.body.innerText.includes('Sign in to Vensilor')", 5))
        << "the page left the sign-in view";

    // Back, but locked, with nobody there to answer its unlock prompt.
    ASSERT_TRUE(s_secrets->start());
    OwnSecretService::lock();
    ASSERT_EQ(sign_in_through_browser(), "");
    EXPECT_TRUE(problem_shown(store_unavailable)) << alerts();
    EXPECT_FALSE(signed_in().has_value()) << "signed in with no token kept";

    // Unlocked, as at the next login.
    ASSERT_TRUE(s_secrets->stop());
    ASSERT_TRUE(s_secrets->start());
    EXPECT_EQ(program_secrets(), "") << "a failed sign-in left a token";
    ASSERT_EQ(sign_in_through_browser(), "");
    ASSERT_TRUE(eventually([] { return signed_in().has_value(); })) << alerts();
    EXPECT_FALSE(program().element("//aside//span[normalize-space()='Whitfield & Marsh Accountants']", 30).empty())
        << "the workspace did not show";
    std::string const token = OwnSecretService::lookup(credentials::account_key(*signed_in()));
    ASSERT_FALSE(token.empty()) << "no token in the keyring: " << program_secrets();
    EXPECT_EQ(service_get("/api/v1/clients/browse", token).first, 200) << "the kept token is not the one issued";
}

} // namespace
} // namespace vensilor::testing
