/*
 * Runs update checks and installs against a local release service. A check reads the manifest,
 * downloads the package, verifies it and keeps it in the app's pending_update slot. An install
 * takes the package from that slot, verifies it once more, puts it in place of the executable and
 * then exits or restarts through a recording process object. The two steps share nothing but the
 * slot, so install tests must run a successful check first. The last tests feed version, date and
 * manifest text straight to their parsers, with no service or app.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/app_state.hpp"
#include "app/network/dev_service_fixture.hpp"
#include "app/updates/manifest.hpp"
#include "app/updates/rfc3339.hpp"
#include "app/updates/semver.hpp"
#include "app/updates/updater.hpp"

namespace vensilor::updates {
namespace {

using namespace std::chrono_literals;

// Adds an executable to replace and a package to offer. m_app, m_service and m_config come from
// the base fixture.
class UpdaterTest : public testing::DevServiceTest {
protected:
    void SetUp() override
    {
        // Runs first, because every step below works on the app the base fixture holds.
        DevServiceTest::SetUp();
        m_app.manage_state();
        m_target = m_app.scratch() / "bin" / "vensilor";
        // copy_file makes no folders and would throw if "bin" were missing.
        std::filesystem::create_directories(m_target.parent_path());
        // /bin/true prints nothing, so any output seen after an install must come from the new
        // package. The copy throws if the target exists, so the scratch folder has to be fresh for
        // each test.
        std::filesystem::copy_file("/bin/true", m_target);
        // An install replaces whatever this path names, so it must point into the scratch folder
        // before any test installs.
        m_app.platform().paths->set_executable_path(m_target);
    }

    // Offers m_package under the given version. The text is passed on as it stands, so "v0.2.0"
    // reaches the manifest with its prefix.
    void publish(std::string const& version, devservice::SignatureKind kind = devservice::SignatureKind::prehashed)
    {
        devservice::Release release;
        release.version = version;
        release.package = m_package;
        release.signature = kind;
        m_service->publish_release(release);
    }

    // Counts requests for the manifest alone; package downloads have other targets and do not add
    // to it.
    std::size_t manifest_requests()
    {
        std::size_t count = 0;
        for (auto const& request : m_service->requests())
            count += request.target == "/desktop/stable/latest.json";
        return count;
    }

    // Counts over the whole test, as nothing here clears the events. Tests therefore compare
    // running totals.
    std::size_t changed_events()
    {
        std::size_t count = 0;
        for (auto const& event : m_app.platform().page_events->events())
            count += event.name == "desktop:changed";
        return count;
    }

    // Gives tests the same slot that the check fills and the install empties, so they can reset
    // it, poison it or alter its package.
    core::AppState& state() { return m_app.app().state(); }

    // A real script, so that the install test can run it and see its arguments echoed back.
    std::string m_package = "#!/bin/sh\necho updated \"$@\"\n";
    std::filesystem::path m_target;
};

TEST_F(UpdaterTest, FindsDownloadsAndKeepsANewerRelease)
{
    // Both signature kinds have to verify, each through a full check and download.
    for (auto kind : {devservice::SignatureKind::prehashed, devservice::SignatureKind::legacy}) {
        // A filled slot would make the second round return at once, and the legacy signature would
        // never be tried. The lock is a temporary, released before the check needs it.
        state().pending_update.lock()->reset();
        publish("v0.2.0", kind);
        auto const found = check_for_update(m_app.app(), m_config);
        ASSERT_TRUE(found) << found.error().debug_text();
        // The published "v0.2.0" comes back as "0.2.0": versions are kept and shown without the
        // prefix.
        EXPECT_EQ(*found, std::optional<std::string>("0.2.0"));
        // Taken only after the check has returned and released at the end of the round, before the
        // next round locks the slot again.
        auto slot = state().pending_update.lock();
        ASSERT_TRUE(slot->has_value());
        EXPECT_EQ((*slot)->version, "0.2.0");
        EXPECT_EQ(std::string((*slot)->package.begin(), (*slot)->package.end()), m_package);
    }
    // One event for each of the two rounds that filled the slot.
    EXPECT_EQ(changed_events(), 2u);
    EXPECT_EQ(ready_update_version(m_app.app()), std::optional<std::string>("0.2.0"));

    // While one is ready: its version at once, with no request and no event.
    m_service->clear_requests();
    auto const again = check_for_update(m_app.app(), m_config);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::optional<std::string>("0.2.0"));
    EXPECT_TRUE(m_service->requests().empty());
    EXPECT_EQ(changed_events(), 2u);
}

// A success with no value means there is nothing to install, which callers must tell apart from a
// failed check.
TEST_F(UpdaterTest, NoUpdateWhenNothingNewer)
{
    auto const none = check_for_update(m_app.app(), m_config); // 204: nothing on offer
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // None of these ranks above 0.1.11: the rc comes before its release, 0.1.10 is lower, and
    // v0.1.11 is equal once its prefix is dropped.
    for (std::string const version : {"0.1.11", "0.1.11-rc.1", "0.1.10", "v0.1.11"}) {
        publish(version);
        auto const same = check_for_update(m_app.app(), m_config);
        ASSERT_TRUE(same) << version;
        EXPECT_FALSE(*same) << version;
    }
    EXPECT_EQ(changed_events(), 0u);
    EXPECT_FALSE(ready_update_version(m_app.app()));
}

// The served package differs from the signed one by a single trailing space, enough to keep it out
// of the slot.
TEST_F(UpdaterTest, PackageThatDoesNotVerifyIsNotKept)
{
    publish("0.2.0");
    devservice::FaultScript fault;
    // Matches packages but not the manifest, so the check gets as far as the download.
    fault.path = "/desktop/stable/packages/*/*";
    // With a status of 200 the transfer itself succeeds, which leaves the signature as the only
    // ground for refusal.
    fault.status = 200;
    fault.body = m_package + " ";
    m_service->add_fault(fault);
    auto const refused = check_for_update(m_app.app(), m_config);
    ASSERT_FALSE(refused);
    // A bad signature is shown to the user as a failed download, with no word about signatures.
    EXPECT_EQ(refused.error().display_text(), "The update could not be downloaded. Retry later");
    EXPECT_FALSE(ready_update_version(m_app.app()));
    EXPECT_EQ(changed_events(), 0u);
}

// A good release stays published throughout, so it is the scripted manifest answer that makes each
// check fail.
TEST_F(UpdaterTest, CheckFailures)
{
    publish("0.2.0");
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    // A complete entry, so the cases that use it fail for another reason.
    auto const entry = R"({"url":"https://x.example/p","signature":"c2ln"})";
    // Version "0.2" has two numbers where three are needed, and February has no 30th day. A "-deb"
    // entry does not serve this build. In the case with two platforms the linux entry is complete,
    // yet the windows entry without a signature spoils the whole manifest.
    std::vector<Case> const cases = {
        {500, "", "Updates could not be checked. Retry later"},
        {302, "", "Updates could not be checked. Retry later"},
        {200, "not json", "Updates could not be checked. Retry later"},
        {200, R"({"version":"0.2.0"})", "Updates could not be checked. Retry later"},
        {200, R"({"version":"0.2.0","url":"https://x.example/p"})", "Updates could not be checked. Retry later"},
        {200, R"({"version":"0.2","url":"https://x.example/p","signature":"c2ln"})",
         "Updates could not be checked. Retry later"},
        {200,
         std::string(R"({"version":"0.2.0","pub_date":"2025-02-30T00:00:00Z","platforms":{"linux-x86_64":)") + entry
             + "}}",
         "Updates could not be checked. Retry later"},
        {200, std::string(R"({"version":"0.2.0","platforms":{"linux-x86_64-deb":)") + entry + "}}",
         "Updates could not be checked. Retry later"},
        {200,
         std::string(R"({"version":"0.2.0","platforms":{"linux-x86_64":)") + entry
             + R"(,"windows-x86_64":{"url":"https://x.example/w"}}})",
         "Updates could not be checked. Retry later"},
        {404, "", "Updates could not be checked. Retry later"},
    };
    for (auto const& c : cases) {
        // Drops the previous case's answer, so that each check meets only its own.
        m_service->clear_faults();
        devservice::FaultScript fault;
        fault.path = "/desktop/stable/latest.json";
        fault.status = c.status;
        fault.body = c.body;
        m_service->add_fault(fault);
        auto const result = check_for_update(m_app.app(), m_config);
        // Guards the next line, which may read error() only from a failed result.
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error().display_text(), c.text) << c.body;
    }
}

TEST_F(UpdaterTest, BuildSettingsThatRefuse)
{
    // An empty url or key stands for a build configured without that setting.
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> key;
        std::string text;
    };
    // Each row spoils one setting and keeps the other good, so the message can be pinned on it.
    // Missing settings and an address that does not parse have texts of their own; the plain http
    // address and the unusable key share the general one.
    std::vector<Case> const cases = {
        {std::nullopt, m_config.updates.public_key, "This build does not receive updates"},
        {m_config.updates.manifest_url, std::nullopt, "This build has no update signing key"},
        {"not a url", m_config.updates.public_key, "The update address is invalid"},
        {"http://workspace.localhost/latest.json", m_config.updates.public_key, "Updates are unavailable"},
        {m_config.updates.manifest_url, "bm90IGEga2V5", "Updates are unavailable"},
    };
    for (auto const& c : cases) {
        // Works on a copy, so m_config still holds good values for the next round.
        auto config = m_config;
        config.updates.manifest_url = c.url;
        config.updates.public_key = c.key;
        auto const result = check_for_update(m_app.app(), config);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display_text(), c.text);
    }
}

// A poisoned slot has to come back as an error from both check and install, not as an empty slot
// or a crash.
TEST_F(UpdaterTest, PoisonedSlot)
{
    // With a newer release on offer, the failure can only come from the slot.
    publish("0.2.0");
    testing::poison(state().pending_update);
    auto const result = check_for_update(m_app.app(), m_config);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display_text(), "Updates are unavailable");
    // This call has no error to return, so a poisoned slot reads as no update ready.
    EXPECT_FALSE(ready_update_version(m_app.app()));
    auto const install = install_ready_update(m_app.app(), AfterInstall::Exit, m_config);
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error().display_text(), "Updates are unavailable");
}

TEST_F(UpdaterTest, InstallsOverTheExecutableAndExits)
{
    // An empty slot is no failure: the result is a success holding false.
    auto const empty = install_ready_update(m_app.app(), AfterInstall::Exit, m_config);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);

    publish("0.2.0");
    ASSERT_TRUE(check_for_update(m_app.app(), m_config));
    auto const installed = install_ready_update(m_app.app(), AfterInstall::Exit, m_config);
    ASSERT_TRUE(installed) << installed.error().debug_text();
    EXPECT_TRUE(*installed);
    // The exit is recorded, not carried out, which is why the test can go on to look at the
    // installed file.
    EXPECT_EQ(m_app.platform().process->exits(), std::vector<int>{0});
    EXPECT_EQ(m_app.platform().process->restarts(), 0);
    EXPECT_FALSE(ready_update_version(m_app.app()));

    EXPECT_EQ(read_text(m_target), m_package);
    struct stat info = {};
    ASSERT_EQ(::stat(m_target.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. The
    // package arrives as plain bytes, so the install has to set the execute bits itself.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // Nothing but the executable is left in its folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(m_target.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
    // The new file is what runs.
    std::FILE* pipe = ::popen((m_target.string() + " --background").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // The expected line is 21 bytes with its newline, plus the terminator, so it fits in one read.
    char line[64] = {};
    // popen succeeds even when the shell cannot run the file; in that case the pipe gives no line
    // and the test stops here.
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    EXPECT_STREQ(line, "updated --background\n");
}

// The file is replaced as before, but the app restarts once and records no exit.
TEST_F(UpdaterTest, InstallWithRestart)
{
    publish("0.2.0");
    ASSERT_TRUE(check_for_update(m_app.app(), m_config));
    auto const installed = install_ready_update(m_app.app(), AfterInstall::Restart, m_config);
    ASSERT_TRUE(installed);
    EXPECT_EQ(m_app.platform().process->restarts(), 1);
    EXPECT_TRUE(m_app.platform().process->exits().empty());
    EXPECT_EQ(read_text(m_target), m_package);
}

TEST_F(UpdaterTest, FailedInstallLeavesTheSlotEmptyAndNothingBehind)
{
    publish("0.2.0");
    ASSERT_TRUE(check_for_update(m_app.app(), m_config));
    // Nothing can be renamed over a folder, whoever runs the test.
    auto const folder = m_target.parent_path() / "folder";
    std::filesystem::create_directory(folder);
    // Changed only after the check, so the package is in the slot and the install is the step that
    // fails.
    m_app.platform().paths->set_executable_path(folder);
    auto const failed = install_ready_update(m_app.app(), AfterInstall::Exit, m_config);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display_text(), "The update could not be installed. Retry later");
    // The slot is emptied even when the install fails, so a retry starts with a new check and
    // download.
    EXPECT_FALSE(ready_update_version(m_app.app()));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    std::size_t entries = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(m_target.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 2u); // the executable and the folder: no partial file
    // After a failed install the app must keep running, although an exit was asked for.
    EXPECT_TRUE(m_app.platform().process->exits().empty());

    // The next check downloads the release again.
    auto const again = check_for_update(m_app.app(), m_config);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::optional<std::string>("0.2.0"));
}

// Changes the package while it waits in the slot. The signature held at download time, so only a
// second verification during the install can catch it.
TEST_F(UpdaterTest, InstallVerifiesAgain)
{
    publish("0.2.0");
    ASSERT_TRUE(check_for_update(m_app.app(), m_config));
    (*state().pending_update.lock())->package.push_back('!');
    // Read before the install, to show below that the executable was not touched.
    auto const original = read_text(m_target);
    auto const failed = install_ready_update(m_app.app(), AfterInstall::Exit, m_config);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display_text(), "The update could not be installed. Retry later");
    EXPECT_EQ(read_text(m_target), original);
    EXPECT_FALSE(ready_update_version(m_app.app()));
}

// Drives the background loop on a fake clock through one check that finds the release and one that
// has nothing to do.
TEST_F(UpdaterTest, BackgroundChecksWaitAndNotifyOnce)
{
    publish("0.2.0");
    auto& clock = *m_app.platform().clock;
    // Copies for the loop to capture by value, so that it does not reach into the fixture while
    // running beside the test.
    auto const app = m_app.app();
    auto const config = m_config;
    app.run_time().spawn_loop([app, config] { run_update_checks(app, config); });

    // The loop must be asleep before the clock moves; time advanced earlier would not count
    // towards its sleep.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(manifest_requests(), 0u);
    clock.advance(60s);
    // Once the loop sleeps again its check is over, so the counts below no longer change.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(manifest_requests(), 1u);
    auto notices = m_app.platform().notices->notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Vensilor 0.2.0 is ready");
    EXPECT_EQ(notices[0].body, "It installs the next time you quit or restart Vensilor.");

    // With the update ready, later checks ask nothing and say nothing.
    clock.advance(21'600s);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(manifest_requests(), 1u);
    EXPECT_EQ(m_app.platform().notices->notices().size(), 1u);
    auto const sleeps = clock.sleeps();
    // The first wait, the six-hour wait after the first check, and the one the loop is in now.
    ASSERT_GE(sleeps.size(), 3u);
    EXPECT_EQ(sleeps[0], 60s);
    EXPECT_EQ(sleeps[1], 21'600s);
    m_app.app().stop();
}

// Two checks fail in different ways and the third finds the release, which shows that a failure
// neither ends the loop nor changes its six-hour wait.
TEST_F(UpdaterTest, BackgroundChecksThatFailLeaveNoTraceAndGoOn)
{
    publish("0.2.0");
    // Replaces the scripted manifest answer. Call it only while the loop sleeps, or a check under
    // way might meet either answer.
    auto const fail_with = [&](int status, std::string body) {
        m_service->clear_faults();
        devservice::FaultScript fault;
        fault.path = "/desktop/stable/latest.json";
        fault.status = status;
        fault.body = std::move(body);
        m_service->add_fault(fault);
    };
    auto& clock = *m_app.platform().clock;
    auto const app = m_app.app();
    auto const config = m_config;
    // Set before the loop starts, so that its first check already meets the fault.
    fail_with(500, "");
    app.run_time().spawn_loop([app, config] { run_update_checks(app, config); });

    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(60s);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    fail_with(200, "not json");
    clock.advance(21'600s);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // With the faults gone, the release published at the start is visible again.
    m_service->clear_faults();
    clock.advance(21'600s);
    ASSERT_TRUE(clock.wait_for_sleepers(1));

    // The error log holds only the failures the user met while browsing or signing in.
    EXPECT_FALSE(std::filesystem::exists(m_app.data_dir() / "logs" / "vensilor.log"));
    // One request each at 60 s, 21,660 s and 43,260 s.
    EXPECT_EQ(manifest_requests(), 3u);
    // From the third check; the two failures tell the user nothing.
    EXPECT_EQ(m_app.platform().notices->notices().size(), 1u);
    m_app.app().stop();
}

TEST(SemanticVersion, OrdersAsTheManifestNeeds)
{
    // Dereferences without a check, so pass only text that parses.
    auto const v = [](char const* text) { return *parse_version(text); };
    auto const greater
        = [&](char const* a, char const* b) { return compare(v(a), v(b)) == std::strong_ordering::greater; };
    EXPECT_TRUE(greater("0.1.12", "0.1.11"));
    EXPECT_TRUE(greater("0.1.12-rc.1", "0.1.11"));
    EXPECT_TRUE(greater("0.1.11", "0.1.11-rc.1"));
    EXPECT_TRUE(greater("0.1.11-rc.2", "0.1.11-rc.1"));
    // Numeric parts compare as numbers; as text, "10" would sort before "9".
    EXPECT_TRUE(greater("0.1.11-rc.10", "0.1.11-rc.9"));
    // A word outranks a number, and in the next line a longer list outranks its own beginning.
    EXPECT_TRUE(greater("0.1.11-alpha", "0.1.11-9"));
    EXPECT_TRUE(greater("0.1.11-alpha.1", "0.1.11-alpha"));
    // Semantic Versioning gives build metadata no rank, but compare does order it, so a rebuild
    // marked +1 counts as newer.
    EXPECT_TRUE(greater("0.1.11+1", "0.1.11"));
    EXPECT_TRUE(greater("1.0.0", "0.99.99"));
    EXPECT_EQ(compare(v("vv0.1.11"), v("0.1.11")), std::strong_ordering::equal);
    EXPECT_EQ(v("v1.2.3-rc.1+b.7").text(), "1.2.3-rc.1+b.7");
    // Refused here are too few or too many numbers, leading zeros, empty parts after a sign or
    // between dots, a capital V and a letter in place of a number.
    for (auto const* bad :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b", "V1.2.3", "1.2.x"})
        EXPECT_FALSE(parse_version(bad)) << bad;
    // Leading zeros are allowed in build metadata, unlike in the pre-release "01" above.
    EXPECT_TRUE(parse_version("1.2.3+001"));
}

TEST(Rfc3339, DateTimesInRange)
{
    // 2024 is a leap year, lower-case t and z are accepted, and second 60 allows for a leap
    // second.
    for (auto const* good :
         {"2025-02-28T13:05:09Z", "2024-02-29t00:00:00z", "2025-12-31T23:59:60.123+14:00", "1999-01-01T00:00:00-05:30"})
        EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
    // 1900 divides by 100 but not by 400, so it has no 29 February. The rest break one rule each,
    // such as a space for the T, a missing offset, a dot without digits or an offset without its
    // colon.
    for (auto const* bad :
         {"", "2025-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-01-01T24:00:00Z",
          "2025-01-01 00:00:00Z", "2025-01-01T00:00:00", "2025-01-01T00:00:00.Z", "2025-01-01T00:00:00+0100",
          "2025-1-01T00:00:00Z", "2025-01-01T00:00:00+24:00"})
        EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
}

TEST(Manifest, PlatformEntryWithItsKindFirst)
{
    // The key with the package kind comes first and the plain platform key second; read_manifest
    // tries them in that order.
    auto const keys = platform_keys("appimage");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].ends_with("-appimage"));
    // The plain key stands first in the text, so choosing a/2 shows that the order of the keys
    // decides, not that of the manifest.
    auto const both = read_manifest(R"({"version":"1.0.0","platforms":{")" + keys[1]
                                        + R"(":{"url":"https://a/1","signature":"s1"},")" + keys[0]
                                        + R"(":{"url":"https://a/2","signature":"s2"}}})",
                                    keys);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->url, "https://a/2");
    // With no platforms object, the top-level url and signature are used whatever the keys. A null
    // in notes is accepted.
    auto const plain = read_manifest(R"({"version":"1.0.0","notes":null,"url":"https://a/3","signature":"s3"})", keys);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->signature, "s3");
}

} // namespace
} // namespace vensilor::updates
