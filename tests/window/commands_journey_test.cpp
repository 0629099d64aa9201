// A signed-in user's round through the real page in the real window, against the dev service:
// into a Client's folder, a new folder made and renamed there, a file dropped onto it from
// another program, and signing out.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/credentials/account_key.hpp"
#include "store/queue_table.hpp"
#include "support/desktop_user.hpp"
#include "support/linux/drag_source.hpp"
#include "support/shell_command.hpp"
#include "support/signed_in_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vensilor::testing::at;
using vensilor::testing::DragSource;
using vensilor::testing::eventually;
using vensilor::testing::file_uri;
using vensilor::testing::quoted;
using vensilor::testing::read_text;
using vensilor::testing::run;

constexpr char client_uuid[] = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";
constexpr char client_name[] = "Harbour Street Bakery Ltd";
constexpr char year_end_uuid[] = "683447c1-0cc8-4f11-9d4e-abbd1fcfb980";

class CommandsJourneyTest : public vensilor::testing::SignedInFixture {
protected:
    static json folders_on_service(std::string const& parent)
    {
        static std::string const token = s_service->issue_token("11111111-1111-4111-8111-111111111111");
        auto const [status, body]
            = service_get(std::string("/api/v1/clients/") + client_uuid + "/folders?parent_uuid=" + parent, token);
        return status == 200 ? body.value("data", json::array()) : json::array();
    }

    static std::optional<json> folder_named(json const& folders, std::string const& name)
    {
        for (auto const& folder : folders)
            if (folder.value("name", "") == name)
                return folder;
        return std::nullopt;
    }

    static json alerts()
    {
        return program().execute("return [...document.querySelectorAll('[role=alert]')].map((e) => e.innerText)");
    }

    static std::string row(std::string const& name)
    {
        return "//button[@data-test='folder-row'][.//span[normalize-space()='" + name + "']]";
    }
};

TEST_F(CommandsJourneyTest, BrowseMakeAndRenameAFolderDropAFileOntoItAndSignOut)
{
    // Into the Client and one of its folders: the folder's own contents from the service.
    std::string const client
        = program().element("//aside//button[.//span[normalize-space()='" + std::string(client_name) + "']]");
    ASSERT_TRUE(program().click(client)) << "the Client could not be chosen";
    std::string const year_end = program().element(row("2024 Year-end"));
    ASSERT_TRUE(program().click(year_end)) << "the folder could not be opened";
    ASSERT_FALSE(program().element("//nav[@aria-label='Folder']//h1[normalize-space()='2024 Year-end']").empty());
    EXPECT_FALSE(program().element(row("Bank statements")).empty()) << "the folder's own folder is not listed";
    EXPECT_FALSE(program().element("//*[normalize-space()='Draft accounts 2024.pdf']").empty())
        << "the folder's files are not listed";

    // A new folder inside it, through the page's dialog.
    ASSERT_TRUE(program().click(program().element("//button[@aria-label='New folder']")));
    std::string const name_field = program().element("//input[@id='folder-name']");
    ASSERT_TRUE(program().type(name_field, "Payroll 2025"));
    ASSERT_TRUE(program().click(program().element("//button[normalize-space()='Create folder']")));
    ASSERT_FALSE(program().element(row("Payroll 2025")).empty()) << "the new folder is not listed";
    std::optional<json> made;
    ASSERT_TRUE(eventually([&] {
        return (made = folder_named(folders_on_service(year_end_uuid), "Payroll 2025")).has_value();
    })) << folders_on_service(year_end_uuid);
    std::string const made_uuid = made->value("uuid", "");
    EXPECT_EQ(made->value("parent_uuid", json()), year_end_uuid);

    // Renamed from its row's menu, opened with the real pointer: the driver's secondary click
    // ends with a primary release, which the row takes for a click into the folder.
    // Only once no dialog is left over the list and the row itself is under its own centre.
    ASSERT_TRUE(
        program().wait_for("const e = document.evaluate(\"" + row("Payroll 2025")
                               + "\", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;"
                                 " if (!e || document.querySelector('[role=dialog]')) return false;"
                                 " const r = e.getBoundingClientRect();"
                                 " const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                                 " return !!hit && e.contains(hit);",
                           20))
        << "the new folder's row never stood clear";
    auto const [row_x, row_y] = on_screen(program(), row("Payroll 2025"));
    ASSERT_GE(row_x, 0);
    run("xdotool mousemove " + at(row_x, row_y) + " click 3");
    ASSERT_TRUE(program().click(program().element("//*[@role='menuitem'][normalize-space()='Rename']")));
    std::string const rename_field = program().element("//input[@id='folder-name']");
    ASSERT_TRUE(program().wait_for("return document.getElementById('folder-name').value === 'Payroll 2025'", 20));
    ASSERT_TRUE(program().clear(rename_field));
    ASSERT_TRUE(program().type(rename_field, "Payroll 2025-26"));
    ASSERT_TRUE(program().click(program().element("//button[@type='submit'][normalize-space()='Rename']")));
    ASSERT_FALSE(program().element(row("Payroll 2025-26")).empty()) << "the renamed folder is not listed";
    ASSERT_TRUE(eventually([&] {
        auto const renamed = folder_named(folders_on_service(year_end_uuid), "Payroll 2025-26");
        return renamed && renamed->value("uuid", "") == made_uuid;
    })) << folders_on_service(year_end_uuid);
    EXPECT_FALSE(folder_named(folders_on_service(year_end_uuid), "Payroll 2025"));

    // A file dragged from another program onto the renamed folder's row is queued for it.
    fs::path const file = fs::path(s_home) / "drop" / "Bank statement March.pdf";
    fs::create_directories(file.parent_path());
    write_text(file, "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n");
    json const rect = program().get("/window/rect").value("value", json::object());
    int const source_x = rect.value("x", 0) + rect.value("width", 0) + 60;
    ASSERT_LT(source_x + 60, 1280) << "no room for the source beside the window";
    DragSource source(source_x, rect.value("y", 0) + 100, 60, {file_uri(file)});
    ASSERT_TRUE(source.wait_shown(20));
    auto const [to_x, to_y] = on_screen(program(), row("Payroll 2025-26"));
    ASSERT_GE(to_x, 0);
    ASSERT_TRUE(drop_onto(program(), source, source_x + 30, rect.value("y", 0) + 130, to_x, to_y, "Payroll 2025-26"))
        << "the page did not offer the folder as the drop's place";
    EXPECT_TRUE(source.wait_ended(1, 20));

    auto const account = signed_in();
    ASSERT_TRUE(account);
    std::string const key = vensilor::credentials::account_key(*account);
    // The worker takes it from the queue to the service: one item, followed to its end.
    std::optional<vensilor::records::QueueItem> done;
    ASSERT_TRUE(eventually(
        [&] {
            auto store = program_store();
            if (!store)
                return false;
            auto items = vensilor::store::list_queue_items(*store, key);
            if (!items || items->size() != 1 || items->front().state != vensilor::records::QueueItemState::Completed)
                return false;
            done = items->front();
            return true;
        },
        std::chrono::seconds(60)))
        << "the dropped file was not uploaded; the page says: " << alerts();
    EXPECT_EQ(done->file_name, "Bank statement March.pdf");
    EXPECT_EQ(done->source, file);
    EXPECT_EQ(done->file_size, fs::file_size(file));
    ASSERT_TRUE(done->destination);
    EXPECT_EQ(done->destination->client_uuid, client_uuid);
    EXPECT_EQ(done->destination->folder_uuid, made_uuid);
    EXPECT_EQ(done->destination->folder_name, "Payroll 2025-26");
    EXPECT_EQ(done->destination->destination, "folder");
    // The item is stored completed before its staged copy is removed.
    EXPECT_TRUE(eventually([&] { return !fs::exists(done->spool); }, std::chrono::seconds(10)))
        << "the staged copy outlived its upload";

    auto const uploaded = s_service->files_named("Bank statement March.pdf");
    ASSERT_EQ(uploaded.size(), 1u) << "the file is not on the service exactly once";
    EXPECT_EQ(uploaded[0].bytes, read_text(file));
    EXPECT_EQ(uploaded[0].client, client_uuid);
    EXPECT_EQ(uploaded[0].folder, std::optional<std::string>(made_uuid));

    // The page shows it done: the folder it went to lists it among its own files.
    ASSERT_TRUE(program().click(program().element(row("Payroll 2025-26"))));
    EXPECT_FALSE(program().element("//nav[@aria-label='Folder']//h1[normalize-space()='Payroll 2025-26']").empty());
    EXPECT_FALSE(
        program()
            .element("//div[@data-test='file-row'][.//button[normalize-space()='Bank statement March.pdf']]", 30)
            .empty())
        << "the folder does not list the uploaded file; the page says: " << alerts();

    // The page's snapshots come as the changes since the one it holds; what it builds from them
    // is the whole answer, as a call that holds none is given it.
    json const snapshots = program().execute_async(R"JS(
        const done = arguments[0];
        (async () => {
            await window.__vensilor.invoke('snapshot', {});
            const rebuilt = await window.__vensilor.invoke('snapshot', {});
            const whole = await window.webkit.messageHandlers.vensilor.postMessage({ kind: 'invoke', command: 'snapshot', args: {} });
            return { rebuilt, whole: JSON.parse(whole) };
        })().then(done, (error) => done({ error: String(error) }));
    )JS");
    EXPECT_EQ(snapshots.value("rebuilt", json()), snapshots.value("whole", json())) << snapshots;
    EXPECT_EQ(snapshots["whole"]["queue"].size(), 1u) << snapshots;

    // Signing out: the service forgets the device, the keyring its token, the store the account.
    std::string const token
        = run("secret-tool lookup service com.vensilor.desktop account " + quoted(key) + " 2>/dev/null");
    ASSERT_FALSE(token.empty()) << "no token in the keyring while signed in";
    ASSERT_EQ(service_get("/api/v1/clients/browse", token).first, 200);
    ASSERT_TRUE(program().click(program().element("//button[@data-test='account']")));
    ASSERT_TRUE(program().click(program().element("//button[normalize-space()='Sign out']")));
    EXPECT_FALSE(program().element("//h1[normalize-space()='Sign in to Vensilor']", 30).empty())
        << "the page did not go back to signing in";
    EXPECT_TRUE(eventually([] { return !signed_in(); })) << "the store still has an active account";
    EXPECT_EQ(run("secret-tool lookup service com.vensilor.desktop account " + quoted(key) + " 2>/dev/null"), "");
    EXPECT_EQ(service_get("/api/v1/clients/browse", token).first, 401) << "the service still takes the token";
}

} // namespace
