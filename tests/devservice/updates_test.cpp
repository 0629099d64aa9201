/*
 * Publishes releases to the test service, fetches them through its update manifest and has the
 * minisign program check each signature, then checks how the service's key files are made and
 * reused. The helpers write the downloaded package and the decoded signature into the test
 * directory, beside the public key the service left there, because minisign works on files.
 */
#include <fstream>
#include <sstream>

#include <sys/wait.h>

#include "devservice/keys.hpp"
#include "https_client.hpp"

namespace vensilor::devservice::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the bytes are in the file before
// minisign is started.
void write_all(fs::path const& path, std::string const& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool minisign_available() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

// Debian's minisign, checking the package against the key the service wrote out.
bool minisign_verifies(fs::path const& dir, std::string const& package, std::string const& signature_base64)
{
    auto const signature = [&] {
        std::string bytes;
        unsigned char buffer[4096];
        std::vector<unsigned char> in(signature_base64.begin(), signature_base64.end());
        const int n = EVP_DecodeBlock(buffer, in.data(), static_cast<int>(in.size()));
        // EVP_DecodeBlock gives -1 for malformed text; taking that as length 0 leaves an empty
        // signature file, which minisign turns down.
        bytes.assign(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(std::max(n, 0)));
        // EVP_DecodeBlock keeps the zero bytes that stand for padding.
        while (!bytes.empty() && bytes.back() == '\0')
            bytes.pop_back();
        return bytes;
    }();
    write_all(dir / "package", package);
    write_all(dir / "package.minisig", signature);
    const std::string command = "minisign -Vq -p '" + (dir / update_public_key_file_name).string() + "' -m '"
        + (dir / "package").string() + "' -x '" + (dir / "package.minisig").string() + "' >/dev/null 2>&1";
    int const status = std::system(command.c_str());
    // A child ended by a signal did not exit normally, so it counts as not verified, as does any
    // exit code but 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class UpdateTest : public ServiceTest { };

TEST_F(UpdateTest, ManifestOffersPackagesThatMinisignVerifies)
{
    if (!minisign_available())
        GTEST_SKIP() << "Debian's minisign is not installed";
    start();
    const Call manifest{"GET", service().manifest_url(), {}, std::nullopt};
    EXPECT_EQ(send(manifest).status, 204);

    for (const SignatureKind kind : {SignatureKind::prehashed, SignatureKind::legacy}) {
        Release release;
        release.version = kind == SignatureKind::prehashed ? "0.2.0" : "0.2.1-beta.1";
        // Ending in the version makes the two packages differ (70005 and 70012 bytes), so a
        // package left over from the first round would fail the comparison below.
        release.package = std::string(70000, 'v') + release.version;
        release.signature = kind;
        release.platforms = {platform_key, platform_key_without_kind};
        service().publish_release(release);

        const Answer answer = send(manifest);
        ASSERT_EQ(answer.status, 200);
        const json body = answer.json();
        EXPECT_EQ(body.value("version", ""), release.version);
        EXPECT_TRUE(body.contains("pub_date"));
        const json entry = body.at("platforms").at(platform_key);
        EXPECT_EQ(body.at("platforms").at(platform_key_without_kind), entry);
        const Answer package = send({"GET", entry.value("url", ""), {}, std::nullopt});
        ASSERT_EQ(package.status, 200);
        EXPECT_EQ(package.body, release.package);
        EXPECT_TRUE(minisign_verifies(dir(), package.body, entry.value("signature", ""))) << release.version;
        // One byte more under the same signature has to fail, which also shows that the helper can
        // say no.
        EXPECT_FALSE(minisign_verifies(dir(), package.body + "!", entry.value("signature", "")));
    }
    service().withdraw_release();
    EXPECT_EQ(send(manifest).status, 204);
}

TEST(KeyMaterialTest, IsMadeOnceAndReusedAndAHalfPairIsRefused)
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/vensilor-devservice-keys-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    auto first = ensure_keys(dir);
    ASSERT_TRUE(first.ok()) << first.error();
    const std::string ca = read_all(dir / ca_file_name);
    const std::string pub = read_all(dir / update_public_key_file_name);
    EXPECT_TRUE(ca.starts_with("-----BEGIN CERTIFICATE-----"));
    EXPECT_TRUE(pub.starts_with("untrusted comment: minisign public key "));
    EXPECT_EQ(read_all(dir / update_public_key_base64_file_name).size(), 153u); // 152 and the newline
    EXPECT_EQ(fs::status(dir / ca_key_file_name).permissions() & fs::perms::group_all, fs::perms::none);
    // Only the bits for others are masked here: 0640 passes and 0644 fails, whereas the check
    // above would fail 0640 too.
    EXPECT_EQ(fs::status(dir / update_secret_key_file_name).permissions() & fs::perms::others_all, fs::perms::none);

    auto second = ensure_keys(dir);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second->authority.cert_pem, ca);
    EXPECT_EQ(read_all(dir / update_public_key_file_name), pub);
    EXPECT_EQ(second->update_key.secret_key, first->update_key.secret_key);

    // The certificate now stands without its key. A new key would not match it, so ensure_keys has
    // to report an error instead of filling the gap.
    fs::remove(dir / ca_key_file_name);
    EXPECT_FALSE(ensure_keys(dir).ok());
    fs::remove_all(dir);
}

} // namespace
} // namespace vensilor::devservice::testing
