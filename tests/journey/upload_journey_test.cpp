// Signed in, into a Client's folder: files added by dropping them from another program and
// through the file dialog, followed until the folder lists them; an upload cancelled while under
// way, and one the service refused retried.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/credentials/account_key.hpp"
#include "journey/journey_fixture.hpp"
#include "store/queue_table.hpp"

namespace {

namespace fs = std::filesystem;
using vensilor::devservice::FaultAction;
using vensilor::devservice::FaultScript;
using vensilor::devservice::HostKind;
using vensilor::testing::eventually;
using vensilor::testing::journey_client_uuid;
using vensilor::testing::journey_folder;
using vensilor::testing::journey_folder_uuid;
using vensilor::testing::read_text;

constexpr std::size_t part = vensilor::devservice::part_size;

class UploadJourney : public vensilor::testing::Journey<vensilor::testing::SignedInFixture> {
protected:
    // Whether the program's store has the user's cancel of the upload of this file.
    static bool cancel_requested(std::string const& name)
    {
        auto store = program_store();
        auto account = signed_in();
        if (!store || !account)
            return false;
        auto const key = vensilor::credentials::account_key(*account);
        auto const items = vensilor::store::list_queue_items(*store, key);
        if (!items)
            return false;
        for (auto const& item : *items)
            if (item.file_name == name) {
                auto const requested = vensilor::store::is_cancel_requested(*store, key, item.id);
                return requested && *requested;
            }
        return false;
    }

    // The folder lists the file as its own, no longer as arriving, and the service holds it
    // once, with its bytes, in that folder.
    void expect_uploaded(fs::path const& file)
    {
        std::string const name = file.filename().string();
        EXPECT_FALSE(program().element(file_row(name), 90).empty())
            << name << " is not listed in the folder; the page says: " << alerts();
        EXPECT_TRUE(eventually([&] { return !shown(arriving_row(name)); })) << name << " is still arriving";
        auto const served = s_service->files_named(name);
        ASSERT_EQ(served.size(), 1u) << name << " is not on the service exactly once";
        EXPECT_TRUE(served[0].bytes == read_text(file)) << name << " has other bytes on the service";
        EXPECT_EQ(served[0].client, journey_client_uuid);
        EXPECT_EQ(served[0].folder, std::optional<std::string>(journey_folder_uuid));
    }
};

TEST_F(UploadJourney, FilesDroppedAndChosenInTheDialogReachTheFolderOnce)
{
    fs::path const dropped = make_file("Receipts March.pdf", 180'000);
    // Over one part, so that it goes in parts.
    fs::path const chosen = make_file("General ledger 2024.pdf", part + 123'457);

    ASSERT_TRUE(open_journey_folder()) << "the folder could not be opened; the page says: " << alerts();
    screenshot("folder");

    ASSERT_TRUE(add_by_drop(dropped, journey_folder)) << "the drop did not land; the page says: " << alerts();
    ASSERT_TRUE(add_by_dialog(chosen, "file-dialog")) << "the file dialog could not be answered";
    screenshot("arriving");

    expect_uploaded(dropped);
    expect_uploaded(chosen);
    screenshot("uploaded");
}

TEST_F(UploadJourney, AnUploadUnderWayIsCancelledAndARefusedOneRetried)
{
    fs::path const cancelled = make_file("Payroll export.xlsx", 2 * part + 4'000);
    fs::path const refused = make_file("Bank letter.pdf", 90'000);
    ASSERT_TRUE(open_journey_folder()) << "the folder could not be opened; the page says: " << alerts();

    // The service holds the second part until the user has cancelled: the upload cannot end
    // before the cancel, however slowly the page answers.
    FaultScript hold;
    hold.method = "PUT";
    hold.host = HostKind::storage;
    hold.path = "/uploads/*/parts/2";
    hold.action = FaultAction::hold;
    s_service->add_fault(hold);
    ASSERT_TRUE(add_by_dialog(cancelled, "file-dialog-cancelled"));
    ASSERT_TRUE(eventually([] { return s_service->faults().empty(); }, std::chrono::seconds(60)))
        << "the upload never reached its second part";
    std::string const name = cancelled.filename().string();
    ASSERT_TRUE(eventually([&] { return arriving_shows(name, "Uploading"); })) << "the page says: " << alerts();
    screenshot("uploading");
    ASSERT_TRUE(program().click(program().element("//button[@aria-label='Cancel " + name + "']")));
    bool const requested = eventually([&] { return cancel_requested(name); });
    s_service->release_held();
    ASSERT_TRUE(requested) << "the cancel did not reach the program; the page says: " << alerts();
    EXPECT_TRUE(eventually([&] { return !shown(arriving_row(name)); }, std::chrono::seconds(60)))
        << "the cancelled upload is still listed; the page says: " << alerts();
    screenshot("cancelled");
    EXPECT_TRUE(s_service->files_named(name).empty()) << "the cancelled file is on the service";
    bool session_cancelled = false;
    for (auto const& request : s_service->requests())
        session_cancelled = session_cancelled
            || (request.method == "DELETE" && request.target.starts_with("/api/v1/uploads/")
                && request.status / 100 == 2);
    EXPECT_TRUE(session_cancelled) << "the upload session was not cancelled on the service";

    // The service refuses the next upload once; the user retries it.
    FaultScript refuse;
    refuse.method = "POST";
    refuse.host = HostKind::workspace;
    refuse.path = "/api/v1/clients/*/uploads";
    refuse.status = 422;
    refuse.body = R"({"code":"invalid","message":"Refused by a fault script"})";
    refuse.headers = {{"Content-Type", "application/json"}};
    s_service->add_fault(refuse);
    ASSERT_TRUE(add_by_dialog(refused, "file-dialog-refused"));
    std::string const refused_name = refused.filename().string();
    ASSERT_TRUE(eventually([&] { return arriving_shows(refused_name, "Upload failed"); }, std::chrono::seconds(60)))
        << "the refused upload did not show as failed; the page says: " << alerts();
    screenshot("failed");
    EXPECT_TRUE(s_service->files_named(refused_name).empty());
    ASSERT_TRUE(program().click(program().element("//button[@aria-label='Retry " + refused_name + "']")));
    expect_uploaded(refused);
    screenshot("retried");
    EXPECT_TRUE(s_service->files_named(name).empty()) << "the cancelled file reached the service after all";
}

} // namespace
