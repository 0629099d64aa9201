/*
 * Checks which upload addresses count as storage addresses and what comes back for them. An
 * accepted text yields the parsed address, which is what gets sent, and a refused one yields a
 * single message whatever the reason. The suffix is fixed by a helper, so the results do not
 * change with the build's own configuration; only the last test looks at that.
 */
#include <gtest/gtest.h>

#include "app/network/storage_url.hpp"

namespace vensilor::network {
namespace {

ServerConfig release_suffix()
{
    ServerConfig config;
    config.storage_suffix = ".amazonaws.com";
    return config;
}

TEST(CheckStorageUrl, AcceptsOnlyHttpsSubdomainsWithoutCredentialsOrFragment)
{
    struct Case {
        std::string text;
        bool accepted;
    };
    // The suffix starts with a dot and needs a label before it, which rules out "amazonaws.com",
    // ".amazonaws.com" and "bucketamazonaws.com". A port is allowed. A bare "#" is refused like a
    // full fragment, because an empty fragment still counts as present. In the backslash case the
    // host ends at the backslash, so it is evil.example.
    std::vector<Case> const cases = {
        {"https://bucket.s3.amazonaws.com/key?X-Amz-Signature=abc", true},
        {"https://bucket.s3.eu-west-2.amazonaws.com:8443/a/b?x=1&y", true},
        {"HTTPS://BUCKET.S3.AMAZONAWS.COM/key", true},
        {"https://b.amazonaws.com", true},
        {"http://bucket.s3.amazonaws.com/key", false},
        {"https://amazonaws.com/key", false},
        {"https://.amazonaws.com/key", false},
        {"https://bucketamazonaws.com/key", false},
        {"https://x.amazonaws.com./key", false},
        {"https://x.amazonaws.com.evil.example/key", false},
        {"https://user@bucket.s3.amazonaws.com/key", false},
        {"https://:pw@bucket.s3.amazonaws.com/key", false},
        {"https://bucket.s3.amazonaws.com/key#", false},
        {"https://bucket.s3.amazonaws.com/key#part", false},
        {"https://evil.example\\@bucket.s3.amazonaws.com/", false},
        {"https://b.s3.amazonaws.com%00%C3%A9/x", false},
        {"https://b.s3.amazonaws.com%C3%A9%00/x", false},
        {"bucket.s3.amazonaws.com/key", false},
        {"", false},
    };
    for (auto const& c : cases) {
        auto const checked = check_storage_url(c.text, release_suffix());
        EXPECT_EQ(checked.has_value(), c.accepted) << c.text;
        if (!checked) {
            EXPECT_EQ(checked.error().display_text(), "The upload address is invalid") << c.text;
        }
    }
}

TEST(CheckStorageUrl, TheCheckedHostIsTheOneSentTo)
{
    // The WHATWG host of this text is the storage host; libcurl's own parser would pick
    // evil.com. What is sent is the parsed address, whose serialisation leaves no doubt.
    auto const checked = check_storage_url("https://b.s3.amazonaws.com\\@evil.com/", release_suffix());
    ASSERT_TRUE(checked);
    EXPECT_EQ(*checked->host, "b.s3.amazonaws.com");
    EXPECT_EQ(checked->href(), "https://b.s3.amazonaws.com/@evil.com/");
}

TEST(CheckStorageUrl, BuildConfigurationHasAStorageSuffix)
{
    auto const suffix = build_server_config().storage_suffix;
    // This must stop the test, since front() on an empty string is undefined.
    ASSERT_FALSE(suffix.empty());
    // Without the leading dot, a host that merely ends in the same letters would match.
    EXPECT_EQ(suffix.front(), '.');
    EXPECT_EQ(std::string_view(".amazonaws.com").size(), 14u);
}

} // namespace
} // namespace vensilor::network
