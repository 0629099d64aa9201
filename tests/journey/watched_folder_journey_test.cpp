// Signed in, a folder watched from the settings' suggestion: a PDF saved into it is shown in "To
// file" with its suggested Client, filed into a folder of that Client, received by the service
// once and moved into "Filed".
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/credentials/account_key.hpp"
#include "journey/journey_fixture.hpp"
#include "store/settings_table.hpp"
#include "store/watched_table.hpp"

namespace {

namespace fs = std::filesystem;
using vensilor::testing::eventually;
using vensilor::testing::journey_client;
using vensilor::testing::journey_client_uuid;

// Drives the signed-in program through its page with XPath presses and page scripts, and checks
// each step where its effect shows: in the page, the program's store, the print folder on disk or
// the files the service received. The suite's set-up prepares Documents before anything is
// pressed, accepting the suggestion makes the print folder watched, and only then is the PDF
// written into it. The store helpers open the store anew and answer with a plain count, so the
// test can poll them until the program has caught up.
constexpr char payroll_uuid[] = "af5d8bb0-9f2e-4ea4-b658-90e0f94855d0";
constexpr char file_name[] = "Harbour Street payroll.pdf";

class WatchedFolderJourney : public vensilor::testing::Journey<vensilor::testing::SignedInFixture> {
protected:
    static void SetUpTestSuite()
    {
        SignedInFixture::SetUpTestSuite();
        // With an empty home the paths below would be relative, and Documents would be made in the
        // current directory.
        if (s_home.empty())
            return;
        // The program asks for the Documents folder first when the settings open, so it reads this.
        fs::create_directories(documents());
        write_text(fs::path(s_home) / "config" / "user-dirs.dirs",
                   "XDG_DOCUMENTS_DIR=\"" + documents().string() + "\"\n");
    }

    static fs::path documents() { return fs::path(s_home) / "Documents"; }
    static fs::path print_folder() { return documents() / "Vensilor Print"; }

    // A missing store, no signed-in account, a failed load and absent settings all count as 0, so
    // a poll for 1 goes on until every one of them is there.
    static std::size_t watched_folders()
    {
        auto const store = program_store();
        auto const account = signed_in();
        if (!store || !account)
            return 0;
        auto settings = vensilor::store::load_settings(
            *store, vensilor::store::settings_key(vensilor::credentials::account_key(*account)));
        return settings && *settings ? (*settings)->watched_folders.size() : 0;
    }

    static std::size_t watched_rows()
    {
        auto const store = program_store();
        auto const account = signed_in();
        if (!store || !account)
            return 0;
        auto rows = vensilor::store::list_watched_files(*store, vensilor::credentials::account_key(*account));
        return rows ? rows->size() : 0;
    }

    // The row is found by a button in it whose whole trimmed text is the file name, so more path
    // can be appended to reach another button of the same row. The name goes between single
    // quotes, so it must hold none itself.
    static std::string to_file_row()
    {
        return std::string("//div[@data-test='to-file-row'][.//button[normalize-space()='") + file_name + "']]";
    }
};

TEST_F(WatchedFolderJourney, SavedPdfIsListedWithItsClientFiledAndMovedIntoFiled)
{
    ASSERT_TRUE(press("//button[@data-test='account']")) << "the settings did not open";
    std::string const suggestion
        = "//li[@data-test='watch-suggestion'][.//span[normalize-space()='Vensilor Print']]//button";
    ASSERT_FALSE(program().element(suggestion).empty())
        << "no Vensilor Print suggestion: " << program().execute("return document.body.innerText");
    screenshot("settings");
    ASSERT_TRUE(press(suggestion));
    ASSERT_TRUE(eventually([] { return watched_folders() == 1; })) << "the folder was not watched";
    // The set-up above creates only Documents. The PDF below needs this folder to exist, as an
    // ofstream makes no directories.
    EXPECT_TRUE(fs::is_directory(print_folder()));
    ASSERT_TRUE(program().wait_for("return [...document.querySelectorAll('[data-test=watched-folder]')].some((e) => "
                                   "e.innerText.includes('Vensilor Print'))",
                                   20));
    screenshot("watched");
    ASSERT_TRUE(press("//*[@data-test='dialog']//button[@aria-label='Close']"));
    // The next press aims at the page behind the dialog, so the dialog has to be gone first.
    ASSERT_TRUE(program().wait_for("return !document.querySelector('[data-test=dialog]')", 20));

    // Saved as a program prints: written, then complete.
    std::string const bytes = "%PDF-1.7\n" + std::string(40'000, 'p') + "\n%%EOF\n";
    {
        // The block closes the stream, so all 40,016 bytes (9 of header, 40,000 of filler, 7 of
        // trailer) are written out before the page is asked for the file.
        std::ofstream out(print_folder() / file_name, std::ios::binary);
        out << bytes;
    }
    ASSERT_TRUE(press("//button[@data-test='to-file']"));
    ASSERT_FALSE(program().element(to_file_row(), 30).empty())
        << "the file was not listed; the page says: " << alerts();
    // Name and Client are tested on one row, so a Client suggested for another file does not pass.
    ASSERT_TRUE(program().wait_for(
        "return [...document.querySelectorAll('[data-test=to-file-row]')].some((r) => r.innerText.includes('"
            + std::string(file_name) + "') && r.querySelector('[data-test=suggested]').innerText.trim() === '"
            + journey_client + "')",
        20))
        << "no suggested Client";
    screenshot("to-file");

    ASSERT_TRUE(press(to_file_row() + "//button[normalize-space()='File']"));
    // Until the dialog has its chosen Client the null test makes the script answer false instead
    // of throwing, and the wait goes on.
    ASSERT_TRUE(program().wait_for("const c = document.querySelector('[data-test=chosen-client]'); "
                                   "return !!c && c.innerText.trim() === '"
                                       + std::string(journey_client) + "'",
                                   20))
        << "the filing dialog did not choose the suggested Client";
    ASSERT_TRUE(press("//*[@data-test='dialog']//button[.//span[normalize-space()='Payroll']]"));
    // The button's text carries the folder's name, so finding it shows that the choice of Payroll
    // was taken before anything is submitted.
    std::string const submit = "//*[@data-test='dialog']//button[@type='submit'][normalize-space()='File to Payroll']";
    ASSERT_FALSE(program().element(submit).empty()) << "the dialog does not offer to file to Payroll";
    screenshot("filing");
    ASSERT_TRUE(press(submit));

    EXPECT_TRUE(
        eventually([&] { return fs::is_regular_file(print_folder() / "Filed" / file_name); }, std::chrono::seconds(60)))
        << "not moved into Filed; the page says: " << alerts();
    // Present in "Filed" and gone from here: a move, not a copy.
    EXPECT_FALSE(fs::exists(print_folder() / file_name));
    auto const served = s_service->files_named(file_name);
    // Two entries would mean a second upload, and none would make the reads of served[0] below
    // invalid, so this one stops the test.
    ASSERT_EQ(served.size(), 1u) << "the file is not on the service exactly once";
    // Compared inside EXPECT_TRUE, so a mismatch prints the message and not both files.
    EXPECT_TRUE(served[0].bytes == bytes) << "the file has other bytes on the service";
    EXPECT_EQ(served[0].client, journey_client_uuid);
    EXPECT_EQ(served[0].folder, std::optional<std::string>(payroll_uuid));
    EXPECT_TRUE(eventually([] { return watched_rows() == 0; }));
    EXPECT_TRUE(program().wait_for("return document.querySelectorAll('[data-test=to-file-row]').length === 0", 20));
    screenshot("filed");
}

} // namespace
