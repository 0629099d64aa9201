/*
 * Checks signature verification against the real minisign tool instead of stored samples. The
 * fixture makes a package and a key pair in a scratch directory, sign has the tool sign the
 * package, and the tests then alter the package, key or comment and expect failure. The code under
 * test takes key and signature files as base64 of their whole text, so the helpers encode each
 * file before passing it on. The minisign program must be installed for the fixture's tests to
 * run.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sodium.h>

#include "app/updates/minisign.hpp"
#include "support/test_app.hpp"

namespace vensilor::updates {
namespace {

// A file that can't be opened gives an empty string, not an error; it shows later as a key or
// signature that is refused.
std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string base64(std::string const& bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The computed length includes the terminating zero that libsodium writes: 3 bytes need 4
    // characters plus 1, so 5 are reserved and 4 kept.
    out.resize(out.size() - 1);
    return out;
}

// Borrows the string's memory. A temporary such as m_package + "x" lives just long enough for the
// call it is passed to, so the span must not be kept.
std::span<unsigned char const> bytes_of(std::string const& text)
{
    return {reinterpret_cast<unsigned char const*>(text.data()), text.size()};
}

// Keys and signatures made by Debian's minisign tool, the one the maker signs releases with.
class MinisignTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto const dir = m_dir.path();
        m_package = std::string(100'000, 'x') + "the new executable";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the tool reads it.
        std::ofstream(dir / "package", std::ios::binary) << m_package;
        // -W makes a key without a password, which lets the tool run with no one to answer a
        // prompt.
        run("minisign -G -W -p '" + (dir / "key.pub").string() + "' -s '" + (dir / "key.sec").string() + "'");
        auto const key = parse_minisign_public_key(base64(read_file(dir / "key.pub")));
        ASSERT_TRUE(key);
        m_key = *key;
    }

    // Input comes from /dev/null, so a prompt ends at once instead of hanging the test. A failed
    // assertion leaves only this helper; the caller continues.
    void run(std::string const& command)
    {
        ASSERT_EQ(std::system((command + " > /dev/null 2>&1 < /dev/null").c_str()), 0) << command;
    }

    std::string sign(std::string const& extra)
    {
        auto const dir = m_dir.path();
        // If signing fails, no signature from an earlier call is left to be read in its place.
        std::filesystem::remove(dir / "package.minisig");
        run("minisign -S " + extra + " -s '" + (dir / "key.sec").string() + "' -m '" + (dir / "package").string()
            + "' -t 'Vensilor 9.0.0'");
        return base64(read_file(dir / "package.minisig"));
    }

    testing::ScratchDir m_dir;
    std::string m_package;
    MinisignPublicKey m_key;
};

TEST_F(MinisignTool, PrehashedAndLegacySignaturesVerify)
{
    // -H asks for the prehashed form and -l for the legacy one; the empty string takes the tool's
    // default.
    for (std::string const extra : {"", "-H", "-l"}) {
        auto const signature = sign(extra);
        EXPECT_TRUE(verify_minisign(m_key, signature, bytes_of(m_package))) << "minisign -S " << extra;

        auto changed = m_package;
        // Flips one bit in the middle of the filler, at index 50009, where "x" becomes "y". The
        // length stays the same, unlike in the appended case below.
        changed[changed.size() / 2] ^= 0x01;
        EXPECT_FALSE(verify_minisign(m_key, signature, bytes_of(changed))) << "minisign -S " << extra;
        EXPECT_FALSE(verify_minisign(m_key, signature, bytes_of(m_package + "x"))) << "minisign -S " << extra;
    }
}

TEST_F(MinisignTool, AnotherKeyOrAnAlteredCommentFails)
{
    auto const signature = sign("");
    auto const dir = m_dir.path();
    run("minisign -G -W -f -p '" + (dir / "other.pub").string() + "' -s '" + (dir / "other.sec").string() + "'");
    auto const other = parse_minisign_public_key(base64(read_file(dir / "other.pub")));
    ASSERT_TRUE(other);
    EXPECT_FALSE(verify_minisign(*other, signature, bytes_of(m_package)));

    auto text = read_file(dir / "package.minisig");
    auto const at = text.find("Vensilor 9.0.0");
    ASSERT_NE(at, std::string::npos);
    // Both texts have 14 characters, so only two digits change. The package and its own signature
    // are untouched; the check must fail because the trusted comment is signed as well.
    text.replace(at, 14, "Vensilor 9.9.9");
    EXPECT_FALSE(verify_minisign(m_key, base64(text), bytes_of(m_package)));
    EXPECT_FALSE(verify_minisign(m_key, "not base64!", bytes_of(m_package)));
    EXPECT_FALSE(verify_minisign(m_key, "", bytes_of(m_package)));
}

TEST(MinisignKey, RefusesWhatIsNotAPublicKeyFile)
{
    EXPECT_FALSE(parse_minisign_public_key(""));
    // Valid base64 with a comment line, but the key line holds just 3 bytes, so decoding alone
    // must not be enough.
    EXPECT_FALSE(parse_minisign_public_key(base64("untrusted comment: x\nAAAA\n")));
    EXPECT_FALSE(parse_minisign_public_key("@@@"));
}

} // namespace
} // namespace vensilor::updates
