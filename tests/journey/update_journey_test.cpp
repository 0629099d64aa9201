// An update the dev service offers: found from the settings, announced on the page, and
// installed with a restart, after which the new executable is the one that runs. The program is
// a copy of the build's, so that the update can replace it.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "journey/journey_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vensilor::testing::eventually;
using vensilor::testing::quoted;
using vensilor::testing::read_text;

class UpdateJourney : public vensilor::testing::Journey<vensilor::testing::SignedInFixture> {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("DISPLAY"))
            return;
        s_installed = scratch_folder("journey-installed").string();
        fs::path const program = fs::path(s_installed) / "vensilor";
        fs::copy_file(VENSILOR_BINARY_DIR "/vensilor", program);
        s_executable = program.string();
        // The development build asks the service's usual port for updates.
        s_port = vensilor::devservice::default_port;
        SignedInFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        SignedInFixture::TearDownTestSuite();
        if (!s_installed.empty())
            fs::remove_all(s_installed);
    }

    static inline std::string s_installed;
};

TEST_F(UpdateJourney, AnOfferedUpdateIsDownloadedAnnouncedAndInstalledWithRestart)
{
    fs::path const ran = fs::path(s_installed) / "new-version-ran.txt";
    vensilor::devservice::Release release;
    release.version = "99.0.0";
    release.package = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + quoted(ran.string()) + "\n";
    s_service->publish_release(release);

    ASSERT_TRUE(program().click(program().element("//button[@data-test='account']")));
    std::string const check = program().element("//button[normalize-space()='Check for updates']");
    ASSERT_FALSE(check.empty()) << "the settings offer no update check";
    screenshot("settings");
    ASSERT_TRUE(program().click(check));
    EXPECT_TRUE(program().wait_for("const e = document.querySelector('[data-test=update-status]'); "
                                   "return !!e && e.innerText.trim() === 'Version 99.0.0 is ready'",
                                   60))
        << "the update was not announced; the page says: " << alerts();
    EXPECT_FALSE(
        program().element("//button[@data-test='account'][.//span[normalize-space()='Update ready']]").empty());
    screenshot("update-ready");
    int downloads = 0;
    for (auto const& request : s_service->requests())
        downloads += request.method == "GET" && request.target.starts_with("/desktop/stable/packages/99.0.0/")
            && request.status == 200;
    EXPECT_EQ(downloads, 1) << "the package was not downloaded once";

    std::string const restart = program().element("//button[normalize-space()='Restart to update']");
    ASSERT_FALSE(restart.empty());
    // The driver may answer the click with an error: the program it drives is gone by then.
    program().click(restart);
    ASSERT_TRUE(eventually([&] { return fs::exists(ran) && !read_text(ran).empty(); }, std::chrono::seconds(60)))
        << "the new executable did not run";
    EXPECT_EQ(read_text(s_executable), release.package) << "the update is not in place of the program";
    auto const arguments = lines(ran);
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments[0], s_executable);
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--automation"), arguments.end())
        << "the restart dropped the program's arguments";
}

} // namespace
