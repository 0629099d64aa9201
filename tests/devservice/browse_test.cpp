/*
 * Drives the listing, folder and edit routes of a running service over HTTPS and checks what they
 * answer. The fixture starts the service with two entries to a page, so that a few demo records
 * already spill over several pages, and keeps a token for the API requests. Listings are followed
 * through next_page until it is null. Folder changes go out as JSON bodies, and the edit answer
 * leads on to a storage address that is fetched without the token.
 */
#include "https_client.hpp"

namespace vensilor::devservice::testing {
namespace {

using nlohmann::json;

class BrowseTest : public ServiceTest {
protected:
    void SetUp() override
    {
        Settings settings;
        // Seven clients at two to a page make 4 pages, the last with one entry. The page counts
        // and sizes expected below all rest on this number.
        settings.page_size = 2;
        start(std::move(settings));
        token = service().issue_token();
    }
    std::string token;
};

TEST_F(BrowseTest, ListingsPageThroughEveryEntryOnce)
{
    std::vector<std::string> names;
    // Held as json because next_page comes back as a number or as null, and null ends the loop.
    json next = 1;
    int pages = 0;
    // The cap of 10 ends the walk if next_page never turns null; the count check below then fails
    // instead of the test hanging.
    while (!next.is_null() && pages < 10) {
        const Answer page = get(api("/clients/browse?q=&page=" + std::to_string(next.get<int>())), token);
        ASSERT_EQ(page.status, 200) << page.body;
        const json body = page.json();
        EXPECT_LE(body.at("data").size(), 2u);
        for (json const& client : body.at("data"))
            names.push_back(client.value("name", ""));
        next = body.at("next_page");
        ++pages;
    }
    EXPECT_EQ(pages, 4);
    // The comparison is ordered, so it catches a wrong sort as well as an entry repeated or
    // skipped at a page border.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Brightwater Dental Ltd", "Harbour Street Bakery Ltd",
                                        "Meadowgate Veterinary Practice", "Northfield Community Trust",
                                        "Okafor & Lind Architects LLP", "Priya Raman (sole trader)",
                                        "Smith & Sons Plumbing"}));

    const json beyond = get(api("/clients/browse?q=&page=9"), token).json();
    EXPECT_TRUE(beyond.at("data").empty());
    EXPECT_TRUE(beyond.at("next_page").is_null());
    // In a query + stands for a space and %26 for an ampersand, so the search text is "smith &
    // sons"; it must match the stored name despite its capitals.
    const json search = get(api("/clients/browse?q=smith+%26+sons&page=1"), token).json();
    ASSERT_EQ(search.at("data").size(), 1u);
    EXPECT_EQ(search.at("data")[0].value("name", ""), "Smith & Sons Plumbing");
    // Pages count from 1, so 0 is out of range, and 4294967296 is 2 to the 32nd, one more than an
    // unsigned 32-bit number holds.
    for (char const* page : {"0", "x", "4294967296", ""})
        EXPECT_EQ(get(api(std::string("/clients/browse?q=&page=") + page), token).status, 400) << page;

    // Folders keep next_page beside data, files inside it; a Client may be named in any UUID form.
    const std::string braced = "{5E6A0A2E-DD70-434D-81D7-7CFFB7DECC0C}";
    // An empty parent_uuid asks for the top level, where three folders make a page of two and a
    // page of one.
    const json folders1 = get(api("/clients/" + braced + "/folders?parent_uuid=&page=1"), token).json();
    EXPECT_EQ(folders1.at("data").size(), 2u);
    EXPECT_EQ(folders1.at("next_page"), 2);
    EXPECT_TRUE(folders1.at("data")[0].at("parent_uuid").is_null());
    const json folders2 = get(api("/clients/" + braced + "/folders?parent_uuid=&page=2"), token).json();
    EXPECT_EQ(folders2.at("data").size(), 1u);
    EXPECT_TRUE(folders2.at("next_page").is_null());
    // The path is read as it came: an escaped brace is no brace, and so no id.
    const std::string escaped = "/clients/%7B5E6A0A2E-DD70-434D-81D7-7CFFB7DECC0C%7D/folders?parent_uuid=&page=1";
    EXPECT_EQ(get(api(escaped), token).status, 404);
    EXPECT_EQ(service().requests().back().target, "/api/v1" + escaped);
    // Two files fill one page exactly, and next_page is still null: a full page does not by itself
    // mean that more follows.
    const json files = get(api("/clients/" + std::string(bakery) + "/files?folder_uuid=&page=1"), token).json();
    EXPECT_EQ(files.at("data").at("files").size(), 2u);
    EXPECT_TRUE(files.at("data").at("next_page").is_null());
    EXPECT_FALSE(files.contains("next_page"));
    const json jobs = get(api("/clients/" + std::string(bakery) + "/jobs?page=1"), token).json();
    ASSERT_EQ(jobs.at("data").size(), 2u);
    EXPECT_EQ(jobs.at("data")[0].at("requests")[0].at("items")[0].value("has_document", false), true);
    EXPECT_EQ(get(api("/clients/not-a-uuid/jobs?page=1"), token).status, 404);
}

TEST_F(BrowseTest, FoldersAreMadeAndRenamedAndFilesHandedOutForEditing)
{
    const std::string folders = api("/clients/" + std::string(bakery) + "/folders");
    const Answer made = post_json(folders, token, {{"name", "  Correspondence "}, {"parent_uuid", nullptr}});
    ASSERT_EQ(made.status, 201) << made.body;
    const json folder = made.json().at("data");
    EXPECT_EQ(folder.value("name", ""), "Correspondence");
    // Names clash without regard to case under the same parent.
    EXPECT_EQ(post_json(folders, token, {{"name", "correspondence"}, {"parent_uuid", nullptr}}).status, 409);
    EXPECT_EQ(post_json(folders, token, {{"name", "Letters"}, {"parent_uuid", "9f1d3b7c-9e2a-4d60-8a11-000000000000"}})
                  .status,
              422);
    // A blank name has nothing left once the blanks are trimmed, as they were for the first
    // folder.
    EXPECT_EQ(post_json(folders, token, {{"name", " "}, {"parent_uuid", nullptr}}).status, 422);
    const std::string uuid = folder.value("uuid", "");
    const Answer renamed = post_json(folders + "/" + uuid, token, {{"name", "Letters 2025"}}, "PATCH");
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(renamed.json().at("data").value("name", ""), "Letters 2025");

    // The edit answer points at storage, which serves the bytes to a request without the token.
    const Answer edit = get(api("/files/9823beb1-e6ba-4ad7-8de4-5321ad915a36/edit"), token);
    ASSERT_EQ(edit.status, 200) << edit.body;
    const json file = edit.json().at("data");
    EXPECT_EQ(file.value("name", ""), "Client contact sheet.docx");
    EXPECT_EQ(file.value("version", 0), 2);
    const std::string address = file.value("download_url", "");
    // The prefix stops at the colon because the port is picked anew at each start.
    EXPECT_TRUE(address.starts_with("https://vensilor-dev.storage.localhost:")) << address;
    const Answer download = send({"GET", address, {}, std::nullopt});
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body.size(), 9120u);
    EXPECT_EQ(send({"GET", address, {"Authorization: Bearer " + token}, std::nullopt}).status, 400);
    EXPECT_EQ(send({"GET", address + "x", {}, std::nullopt}).status, 403);
    // A file in a signature request cannot be edited.
    EXPECT_EQ(get(api("/files/b37523a5-3b4a-4ee2-8463-513755ac0ecd/edit"), token).status, 409);
}

} // namespace
} // namespace vensilor::devservice::testing
