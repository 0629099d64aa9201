// A PDF saved into a watched folder, through the real page in the real window against the dev
// service: the folder watched from the settings' suggestion, the file shown in "To file" with its
// suggested Client, filed into a folder of that Client, received by the service once and moved
// into "Filed".
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/credentials/account_key.hpp"
#include "store/settings_table.hpp"
#include "store/watched_table.hpp"
#include "support/shell_command.hpp"
#include "support/signed_in_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vensilor::testing::eventually;

// The two ids are compared with what the dev service stored: this one with the file's client, the
// next with its folder.
constexpr char client_uuid[] = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";
constexpr char payroll_uuid[] = "af5d8bb0-9f2e-4ea4-b658-90e0f94855d0";
// Spliced into single-quoted XPath and JavaScript strings below, so it must not contain an
// apostrophe.
constexpr char file_name[] = "Harbour Street payroll.pdf";

class WatchedFolderJourneyTest : public vensilor::testing::SignedInFixture {
protected:
    static void SetUpTestSuite()
    {
        SignedInFixture::SetUpTestSuite();
        // With no home from the base fixture, documents() would be the relative path "Documents"
        // and the directories would be made in the working directory.
        if (s_home.empty())
            return;
        // The program asks for the Documents folder first when the settings open, so it reads this.
        fs::create_directories(documents());
        write_text(fs::path(s_home) / "config" / "user-dirs.dirs",
                   "XDG_DOCUMENTS_DIR=\"" + documents().string() + "\"\n");
    }

    static fs::path documents() { return fs::path(s_home) / "Documents"; }
    static fs::path print_folder() { return documents() / "Vensilor Print"; }

    // Opens the store and reads the settings afresh on each call, so that eventually can poll it.
    // A store, account or settings that cannot be read counts as 0, which keeps a wait for 1
    // going.
    static std::size_t watched_folders()
    {
        auto const store = program_store();
        auto const account = signed_in();
        if (!store || !account)
            return 0;
        auto settings = vensilor::store::load_settings(
            *store, vensilor::store::settings_key(vensilor::credentials::account_key(*account)));
        // Two checks before the value is used: the load may fail, or succeed with nothing saved
        // under this account's key.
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

    // Counts the files that match in name, Client, folder and every byte. An upload sent twice
    // gives 2, and one filed in another folder or cut short gives 0.
    static std::size_t served(std::string const& bytes)
    {
        std::size_t count = 0;
        for (auto const& file : s_service->files())
            if (file.name == file_name && file.client == client_uuid && file.folder == payroll_uuid
                && file.bytes == bytes)
                ++count;
        return count;
    }

    // An element that is not found comes back as an empty string, which must not be passed on to
    // click.
    static bool click(std::string const& xpath)
    {
        std::string const found = program().element(xpath);
        return !found.empty() && program().click(found);
    }
};

TEST_F(WatchedFolderJourneyTest, SavedPdfIsListedWithItsClientFiledAndMovedIntoFiled)
{
    ASSERT_TRUE(click("//button[@data-test='account']")) << "the settings did not open";
    ASSERT_TRUE(click("//li[@data-test='watch-suggestion'][.//span[normalize-space()='Vensilor Print']]//button"))
        << "no Vensilor Print suggestion: " << program().execute("return document.body.innerText");
    ASSERT_TRUE(eventually([] { return watched_folders() == 1; })) << "the folder was not watched";
    // The suite setup above makes only Documents, so accepting the suggestion has to create this
    // folder.
    EXPECT_TRUE(fs::is_directory(print_folder()));
    ASSERT_TRUE(program().wait_for("return [...document.querySelectorAll('[data-test=watched-folder]')].some((e) => "
                                   "e.innerText.includes('Vensilor "
                                   "Print'))",
                                   20));
    // The filing step below also looks for its buttons inside data-test='dialog', so the settings
    // dialog has to be gone first.
    ASSERT_TRUE(click("//*[@data-test='dialog']//button[@aria-label='Close']"));
    ASSERT_TRUE(program().wait_for("return !document.querySelector('[data-test=dialog]')", 20));

    // Saved as a program prints: written, then complete.
    std::string const bytes = "%PDF-1.7\n" + std::string(40'000, 'p') + "\n%%EOF\n";
    {
        // The inner block closes the stream, so all 40,016 bytes (9 + 40,000 + 7) are written out
        // before the page is asked for the file.
        std::ofstream out(print_folder() / file_name, std::ios::binary);
        out << bytes;
    }
    ASSERT_TRUE(click("//button[@data-test='to-file']"));
    // Matches the row through the button that carries the file name. Appending to this path keeps
    // the later click on "File" within the same row, and the exact text match keeps it off the
    // name button.
    std::string const row
        = std::string("//div[@data-test='to-file-row'][.//button[normalize-space()='") + file_name + "']]";
    ASSERT_FALSE(program().element(row, 30).empty()) << "the file was not listed";
    ASSERT_TRUE(program().wait_for(
        "return [...document.querySelectorAll('[data-test=to-file-row]')].some((r) => r.innerText.includes('"
            + std::string(file_name)
            + "') && r.querySelector('[data-test=suggested]').innerText.trim() === 'Harbour Street Bakery Ltd')",
        20))
        << "no suggested Client";

    ASSERT_TRUE(click(row + "//button[normalize-space()='File']"));
    // The test picks no Client itself: the suggested one must already be chosen in the dialog
    // before a folder is clicked.
    ASSERT_TRUE(program().wait_for(
        "const c = document.querySelector('[data-test=chosen-client]'); return !!c && c.innerText.trim() === "
        "'Harbour Street Bakery Ltd'",
        20));
    ASSERT_TRUE(click("//*[@data-test='dialog']//button[.//span[normalize-space()='Payroll']]"));
    // The button's text names the chosen folder, so finding it also proves that the click on
    // Payroll took effect.
    ASSERT_TRUE(click("//*[@data-test='dialog']//button[@type='submit'][normalize-space()='File to Payroll']"));

    EXPECT_TRUE(
        eventually([&] { return fs::is_regular_file(print_folder() / "Filed" / file_name); }, std::chrono::seconds(60)))
        << "not moved into Filed";
    EXPECT_FALSE(fs::exists(print_folder() / file_name));
    // Checked once, without polling: a file that has reached "Filed" must already be on the
    // service.
    EXPECT_EQ(served(bytes), 1u);
    // The row in the store and the row on the page may go a little after the file has moved, so
    // both are waited for.
    EXPECT_TRUE(eventually([] { return watched_rows() == 0; }));
    EXPECT_TRUE(program().wait_for("return document.querySelectorAll('[data-test=to-file-row]').length === 0", 20));
}

} // namespace
