/*
 * Pins down two promises of the credentials code: which account fields the key is hashed from, and
 * how reading a token reports its failures. The second test writes and reads through the same key,
 * first with an empty store, then with a token in it, then with the store switched off.
 */
#include <gtest/gtest.h>

#include "app/credentials/account_key.hpp"
#include "app/credentials/credentials.hpp"
#include "support/memory_platform.hpp"

namespace vensilor::credentials {
namespace {

records::Account sample() { return {"https://ws.example", "user-1", "tenant-9", "Dana", "Whitfield"}; }

TEST(AccountKey, IsTheHexSha256OfOriginTenantAndUser)
{
    // printf 'https://ws.example:tenant-9:user-1' | sha256sum
    EXPECT_EQ(account_key(sample()), "547932b413ebe387a694980f1008803a0d2848df1046fdda6db6e40ae416b016");
    auto swapped = sample();
    // This hashes user-1 before tenant-9, so a key that ignored the order of its parts would fail
    // here.
    std::swap(swapped.user_uuid, swapped.tenant_id);
    EXPECT_NE(account_key(swapped), account_key(sample()));
    auto renamed = sample();
    renamed.name = "Other";
    renamed.workspace_name = "Other";
    EXPECT_EQ(account_key(renamed), account_key(sample()));
    auto other_origin = sample();
    other_origin.origin = "https://WS.example";
    EXPECT_NE(account_key(other_origin), account_key(sample()));
}

TEST(ReadToken, TellsAMissingSecretFromAnUnavailableStore)
{
    testing::MemoryCredentialStore store;
    auto const missing = read_token(store, sample());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(records::ErrorKind::SignInRejected));

    // The token holds a two-byte and a three-byte UTF-8 character, so the comparisons below also
    // show that its bytes come back unaltered.
    std::string const token = "t\xC3\xB6ken-\xE2\x82\xAC";
    ASSERT_TRUE(credential_entry(store, sample())->set_secret(token).ok());
    EXPECT_EQ(store.secret("com.vensilor.desktop", account_key(sample())), token);
    EXPECT_EQ(*read_token(store, sample()), token);

    store.set_available(false);
    auto const locked = read_token(store, sample());
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().display_text(), "The secure credential store is unavailable");
}

} // namespace
} // namespace vensilor::credentials
