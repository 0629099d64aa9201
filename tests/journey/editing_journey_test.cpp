// Signed in, in a Client's folder: a server file opened for editing (its application a stub that
// records the path it is handed), a change saved there becomes a new version on the service, and
// the session ends from the page's edit menu, once by stopping and once by discarding changes the
// service refused.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/credentials/account_key.hpp"
#include "journey/journey_fixture.hpp"
#include "store/edits_table.hpp"

namespace {

namespace fs = std::filesystem;
using vensilor::testing::eventually;
using vensilor::testing::read_text;

constexpr char notes_uuid[] = "00d9f4ad-53a2-42b6-b3f5-f28807f0cbd4";
constexpr char notes_name[] = "Notes for Dana.txt";

class EditingJourney : public vensilor::testing::Journey<vensilor::testing::SignedInFixture> {
protected:
    static void SetUpTestSuite()
    {
        SignedInFixture::SetUpTestSuite();
        if (!s_failure.empty() || s_home.empty())
            return;
        record_edited_text();
    }

    static std::vector<std::string> edited() { return lines(fs::path(s_home) / "edited.txt"); }

    static std::vector<vensilor::records::EditSession> sessions()
    {
        auto store = program_store();
        auto account = signed_in();
        if (!store || !account)
            return {};
        auto listed = vensilor::store::list_edits(*store, vensilor::credentials::account_key(*account));
        return listed ? *listed : std::vector<vensilor::records::EditSession>{};
    }

    static std::optional<vensilor::devservice::ServedFile> served() { return s_service->file(notes_uuid); }

    static std::string edit_menu()
    {
        return "//button[contains(@aria-label, ', actions for " + std::string(notes_name) + "')]";
    }

    static std::string badge(std::string const& label)
    {
        return edit_menu() + "[.//*[normalize-space()='" + label + "']]";
    }

    // Presses the file's name, which opens an editable file on this computer, and gives the
    // working copy the editor was handed.
    static std::optional<fs::path> open_notes()
    {
        auto const before = edited().size();
        if (!press(file_row(notes_name) + "//button[normalize-space()='" + notes_name + "']"))
            return std::nullopt;
        if (!eventually([&] { return edited().size() > before; }, std::chrono::seconds(30)))
            return std::nullopt;
        return fs::path(edited().back());
    }

    static bool choose(std::string const& item)
    {
        return press(edit_menu()) && press("//*[@role='menuitem'][normalize-space()='" + item + "']");
    }
};

TEST_F(EditingJourney, OpenChangeStopAndDiscardFromThePage)
{
    ASSERT_TRUE(open_journey_folder()) << "the folder could not be opened; the page says: " << alerts();
    auto const original = served();
    ASSERT_TRUE(original);
    screenshot("folder");

    // Opened: a working copy of the service's file inside the program's editing folder.
    auto const copy = open_notes();
    ASSERT_TRUE(copy) << "the editor was not handed a copy; the page says: " << alerts();
    fs::path const editing = fs::path(s_home) / "share" / "com.vensilor.desktop" / "editing";
    EXPECT_EQ(copy->parent_path().parent_path().parent_path(), editing);
    EXPECT_EQ(copy->filename(), notes_name);
    EXPECT_EQ(read_text(*copy), original->bytes);
    ASSERT_FALSE(program().element(badge("Open"), 30).empty()) << "the page shows no edit session";
    screenshot("opened");

    // Saved in the application: the worker sends it as the next version.
    write_text(*copy, "Stock count on 31 December: 415 trays, checked again.\n");
    ASSERT_TRUE(eventually(
        [&] {
            auto const now = served();
            return now && now->version == original->version + 1;
        },
        std::chrono::seconds(60)))
        << "no new version on the service; the page says: " << alerts();
    EXPECT_EQ(served()->bytes, read_text(*copy));

    // Stopped from the edit menu: the copy is synced, so the session and its folder end at once.
    ASSERT_TRUE(eventually([] {
        auto const all = sessions();
        return all.size() == 1 && !all[0].pending_item && all[0].state == vensilor::records::EditSessionState::Editing;
    }));
    screenshot("saved");
    ASSERT_TRUE(press(edit_menu())) << "no edit menu";
    std::string const stop = program().element("//*[@role='menuitem'][normalize-space()='Stop editing']");
    ASSERT_FALSE(stop.empty()) << "the edit menu did not offer to stop";
    screenshot("edit-menu");
    ASSERT_TRUE(program().click(stop));
    EXPECT_TRUE(eventually([] { return sessions().empty(); })) << alerts();
    EXPECT_FALSE(fs::exists(copy->parent_path()));
    EXPECT_TRUE(program().wait_for("return !document.evaluate(\"" + edit_menu()
                                       + "\", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)"
                                         ".singleNodeValue",
                                   30))
        << "the page still shows the session";
    screenshot("stopped");

    // Opened again, then a colleague saves first: the user's change is refused and kept, until
    // the user discards it from the page.
    auto const again = open_notes();
    ASSERT_TRUE(again) << alerts();
    EXPECT_NE(again->parent_path(), copy->parent_path()) << "a new session has a folder of its own";
    auto const colleague = s_service->add_version(notes_uuid, "A colleague's count.\n");
    ASSERT_TRUE(colleague);
    write_text(*again, "My own count.\n");
    ASSERT_FALSE(program().element(badge("Not saved"), 60).empty()) << "no conflict shown; " << alerts();
    EXPECT_EQ(read_text(*again), "My own count.\n");
    EXPECT_EQ(served()->bytes, "A colleague's count.\n");
    screenshot("not-saved");

    ASSERT_TRUE(choose("Discard my changes"));
    std::string const discard = program().element("//div[@role='dialog']//button[normalize-space()='Discard']");
    ASSERT_FALSE(discard.empty()) << "no question before discarding";
    screenshot("discard");
    ASSERT_TRUE(program().click(discard));
    EXPECT_TRUE(eventually([] { return sessions().empty(); })) << alerts();
    EXPECT_FALSE(fs::exists(again->parent_path()));
    EXPECT_EQ(served()->version, *colleague);
    EXPECT_EQ(served()->bytes, "A colleague's count.\n");
    screenshot("discarded");
}

} // namespace
