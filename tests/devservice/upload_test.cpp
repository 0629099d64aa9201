/*
 * Drives uploads through the test service from end to end: a session is opened with a JSON
 * request, the bytes go by PUT to the addresses the session hands out, and a completion call turns
 * them into a file. The ETag that storage returns for a part has to come back in the completion
 * under that part's number, so the order is open, send, complete. The tests cover an upload in
 * parts, a new version of an existing file, and completions racing a cancellation.
 */
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "https_client.hpp"

namespace vensilor::devservice::testing {
namespace {

using nlohmann::json;

// The tests use these records without creating them, so the identifiers have to match the data the
// service starts with.
constexpr char const* year_end_folder = "683447c1-0cc8-4f11-9d4e-abbd1fcfb980";
constexpr char const* year_end_job = "0e46c215-b5fa-4b0c-9b18-bd763f20134c";
constexpr char const* savings_statement = "3a7cfb36-6088-455f-8763-54b65ed08d6b";
constexpr char const* contact_sheet = "9823beb1-e6ba-4ad7-8de4-5321ad915a36"; // version 2

class UploadTest : public ServiceTest {
protected:
    // Sends bytes to a storage address with no Authorization header. The checksum is passed
    // separately from the bytes so that a test can send one that does not belong to them. The
    // content type is fixed, and the CSV upload below goes out with it too.
    Answer put(std::string const& url, std::string const& bytes, std::string const& checksum)
    {
        return send({"PUT", url, {"Content-Type: application/pdf", "x-amz-checksum-sha256: " + checksum}, bytes});
    }

    // A new file at the Client's top level with every part sent: its session and the body that
    // completes it.
    std::pair<std::string, json> sent_in_parts(std::string const& token, std::string const& name,
                                               std::string const& operation, std::size_t parts)
    {
        std::vector<std::string> pieces;
        // Every part but the last has the full part size. With three parts the sizes are
        // part_size, part_size and 1000, filled from 'a', 'b' and 'c'.
        for (std::size_t i = 0; i < parts; ++i)
            pieces.push_back(pattern_bytes(i + 1 < parts ? part_size : 1000, static_cast<char>('a' + i)));
        const Answer opened = post_json(api("/clients/" + std::string(bakery) + "/uploads"), token,
                                        new_file_in_parts(name, operation, pieces));
        // The checks in this helper are EXPECT because ASSERT returns without a value and so does
        // not compile in a function that returns one.
        EXPECT_EQ(opened.status, 201) << opened.body;
        const json session = opened.json().at("data");
        json listed = json::array();
        for (std::size_t i = 0; i < parts; ++i) {
            // The transport names its parts by decimal strings counted from "1", while PartNumber
            // in the completion is the same count as a number.
            const Answer sent = put(session.at("transport").at("parts").value(std::to_string(i + 1), ""), pieces[i],
                                    checksum_of(pieces[i]));
            EXPECT_EQ(sent.status, 200) << sent.body;
            listed.push_back({{"ETag", sent.header("etag")}, {"PartNumber", i + 1}});
        }
        return {session.value("uuid", ""), json{{"parts", listed}}};
    }
};

TEST_F(UploadTest, TwoPartUploadCompletesIntoARequestItemAndRefusesABadChecksum)
{
    start();
    const std::string token = service().issue_token();
    const std::string part1 = pattern_bytes(part_size, 'a');
    const std::string part2 = pattern_bytes(1000, 'b');
    const std::string file = part1 + part2;
    // The whole file's checksum and one checksum for each part, in order, are declared before any
    // bytes are sent. Giving part checksums is what makes this an upload in parts; the version
    // test below sends an empty list and gets a single address.
    const json create{{"checksum", checksum_of(file)},
                      {"content_type", "application/pdf"},
                      {"destination", "folder"},
                      {"file_name", "Savings statement Dec 2024.pdf"},
                      {"file_size", file.size()},
                      {"folder_uuid", year_end_folder},
                      {"operation_uuid", "c0a8e2f4-1b3d-4e5f-8a7b-9c0d1e2f3a4b"},
                      {"part_checksums", {checksum_of(part1), checksum_of(part2)}},
                      {"request_item_uuid", savings_statement},
                      {"task_uuid", year_end_job}};

    const Answer opened = post_json(api("/clients/" + std::string(bakery) + "/uploads"), token, create);
    ASSERT_EQ(opened.status, 201) << opened.body;
    const json session = opened.json().at("data");
    EXPECT_EQ(session.value("status", ""), "pending");
    const json parts = session.at("transport").at("parts");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_FALSE(session.at("transport").contains("url"));
    const std::string uuid = session.value("uuid", "");

    // Storage refuses bytes whose checksum header is not theirs, and keeps nothing of them.
    const Answer refused = put(parts.value("2", ""), part2, checksum_of(part1));
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("<Code>BadDigest</Code>"), std::string::npos) << refused.body;
    // The header is right for these bytes, so the refusal has to come from what was declared for
    // part 2: 1001 bytes arrive where 1000 were announced.
    EXPECT_EQ(put(parts.value("2", ""), part2 + "x", checksum_of(part2 + "x")).status, 400);

    // Part 2 goes to the same address that refused it twice, so a refusal must not use up the
    // address.
    const Answer sent1 = put(parts.value("1", ""), part1, checksum_of(part1));
    const Answer sent2 = put(parts.value("2", ""), part2, checksum_of(part2));
    ASSERT_EQ(sent1.status, 200) << sent1.body;
    ASSERT_EQ(sent2.status, 200) << sent2.body;
    const std::string etag1 = sent1.header("etag");
    const std::string etag2 = sent2.header("etag");
    EXPECT_FALSE(etag1.empty());
    // The swapped completion below means something only if the two tags differ.
    EXPECT_NE(etag1, etag2);

    // The same operation resumes the same session.
    const Answer resumed = post_json(api("/clients/" + std::string(bakery) + "/uploads"), token, create);
    // 200 instead of 201 tells a resumed session from a new one.
    EXPECT_EQ(resumed.status, 200);
    EXPECT_EQ(resumed.json().at("data").value("uuid", ""), uuid);

    const std::string complete = api("/uploads/" + uuid + "/complete");
    // Both parts are listed but with their tags exchanged. This refusal and the next one, where
    // part 2 is left out, must keep the session open, because the correct list is sent to the same
    // address afterwards.
    EXPECT_EQ(post_json(complete, token,
                        {{"parts",
                          json::array({{{"ETag", etag2}, {"PartNumber", 1}}, {{"ETag", etag1}, {"PartNumber", 2}}})}})
                  .status,
              400);
    EXPECT_EQ(post_json(complete, token, {{"parts", json::array({{{"ETag", etag1}, {"PartNumber", 1}}})}}).status, 400);
    const Answer done = post_json(
        complete, token,
        {{"parts", json::array({{{"ETag", etag1}, {"PartNumber", 1}}, {{"ETag", etag2}, {"PartNumber", 2}}})}});
    ASSERT_EQ(done.status, 200) << done.body;
    const json completed = done.json().at("data");
    EXPECT_EQ(completed.value("status", ""), "completed");
    EXPECT_TRUE(completed.at("file").value("web_url", "").starts_with(service().workspace_origin() + "/clients/"));
    EXPECT_EQ(completed.at("file").value("version", 0), 1);
    // The whole object is compared, so an extra field would fail as well. The outer parentheses
    // keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(completed.at("request_item"),
              (json{{"attached", true}, {"name", "Savings account statement"}, {"request", "Bank statements"}}));
    EXPECT_FALSE(completed.contains("transport"));

    // The new file is listed in its folder with all its bytes, and the session reads back completed.
    const Answer listing
        = get(api("/clients/" + std::string(bakery) + "/files?folder_uuid=" + year_end_folder + "&page=1"), token);
    const json files = listing.json().at("data").at("files");
    auto const found = std::find_if(files.begin(), files.end(), [](json const& f) {
        return f.value("name", "") == "Savings statement Dec 2024.pdf";
    });
    ASSERT_NE(found, files.end()) << listing.body;
    EXPECT_EQ(found->value("size", 0u), file.size());
    EXPECT_EQ(get(api("/uploads/" + uuid), token).json().at("data").value("status", ""), "completed");
    // A completed upload can no longer be cancelled; the file it made stays.
    EXPECT_EQ(send({"DELETE", api("/uploads/" + uuid), {"Authorization: Bearer " + token}, std::nullopt}).status, 409);

    // No storage transfer carried the web service's token.
    for (RecordedRequest const& r : service().requests()) {
        // The method is enough to pick out the storage transfers, since this test sends PUT
        // through put() alone.
        if (r.method == "PUT") {
            for (auto const& [name, value] : r.headers)
                EXPECT_NE(name, "Authorization");
        }
    }
}

TEST_F(UploadTest, VersionUploadsFollowTheBaseVersionAndCancelledSessionsStayCancelled)
{
    start();
    const std::string token = service().issue_token();
    const std::string bytes = "name,phone\nHarbour Street Bakery,01632 960123\n";
    // Builds the request for a new version that fits in one transfer. Each call needs an operation
    // of its own, because a repeated one would resume the earlier session instead of having its
    // base version checked.
    auto const version_body = [&](std::uint32_t base, char const* operation) {
        return json{{"base_version", base},           {"checksum", checksum_of(bytes)},
                    {"content_type", "text/csv"},     {"file_name", "Client contact sheet.docx"},
                    {"file_size", bytes.size()},      {"operation_uuid", operation},
                    {"part_checksums", json::array()}};
    };
    const std::string uploads = api("/files/" + std::string(contact_sheet) + "/uploads");
    // The sheet is already at version 2, so a change based on version 1 is refused before any
    // session is opened.
    EXPECT_EQ(post_json(uploads, token, version_body(1, "11111111-2222-4333-8444-555555555555")).status, 409);

    const Answer opened = post_json(uploads, token, version_body(2, "21111111-2222-4333-8444-555555555555"));
    ASSERT_EQ(opened.status, 201) << opened.body;
    const json session = opened.json().at("data");
    ASSERT_TRUE(session.at("transport").contains("url"));
    EXPECT_EQ(put(session.at("transport").value("url", ""), bytes, checksum_of(bytes)).status, 200);
    // A single transfer has no parts to list, so the completion carries an empty array and no
    // ETag.
    const Answer done
        = post_json(api("/uploads/" + session.value("uuid", "") + "/complete"), token, {{"parts", json::array()}});
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.json().at("data").at("file").value("version", 0), 3);
    // A change that started from version 2 is now stale.
    EXPECT_EQ(post_json(uploads, token, version_body(2, "31111111-2222-4333-8444-555555555555")).status, 409);

    // Version 3 is now the current one, so this session opens; it is cancelled before any bytes
    // are sent.
    const Answer other = post_json(uploads, token, version_body(3, "41111111-2222-4333-8444-555555555555"));
    ASSERT_EQ(other.status, 201);
    const std::string uuid = other.json().at("data").value("uuid", "");
    const Answer cancelled
        = send({"DELETE", api("/uploads/" + uuid), {"Authorization: Bearer " + token}, std::nullopt});
    EXPECT_EQ(cancelled.status, 200);
    EXPECT_EQ(cancelled.json().at("data").value("status", ""), "cancelled");
    // Completing a cancelled session gives 410, not the 400 of a bad part list: no corrected
    // request can bring it back.
    EXPECT_EQ(post_json(api("/uploads/" + uuid + "/complete"), token, {{"parts", json::array()}}).status, 410);
    const std::string lookup = api("/clients/" + std::string(bakery) + "/uploads/operations/");
    // Cancelling does not erase the session: its operation still leads to it, while an operation
    // that was never used gives 404.
    EXPECT_EQ(get(lookup + "41111111-2222-4333-8444-555555555555", token).json().at("data").value("uuid", ""), uuid);
    EXPECT_EQ(get(lookup + "51111111-2222-4333-8444-555555555555", token).status, 404);
}

// A completion joins and hashes the parts outside the service's lock; whatever settles the upload
// meanwhile (another completion of it, a cancellation) is seen before anything is stored.
TEST_F(UploadTest, CompletionsAndACancellationAtOnceSettleTheUploadOnce)
{
    start();
    const std::string token = service().issue_token();
    enum class Racer { complete, cancel };
    struct Case {
        // Serves as both the trace label and the uploaded file's name, so it has to be unique for
        // files_named to count one case's files alone.
        char const* name;
        std::vector<Racer> racers;
    };
    const Case cases[] = {
        {"Four completions.pdf", {Racer::complete, Racer::complete, Racer::complete, Racer::complete}},
        {"A completion and a cancellation.pdf", {Racer::complete, Racer::cancel, Racer::complete}},
    };
    int operation = 0;
    for (Case const& each : cases) {
        SCOPED_TRACE(each.name);
        // 36 characters and the terminating zero: the fixed text is 24 long and the counter is
        // padded to 12, so the first case ends in 000000000001.
        char uuid[37];
        std::snprintf(uuid, sizeof uuid, "a1b2c3d4-0000-4000-8000-%012d", ++operation);
        auto const [session, completion] = sent_in_parts(token, each.name, uuid, 3);
        // Sized before the threads start and not resized while they run. Each thread writes its
        // own element, so no lock is needed.
        std::vector<Answer> answers(each.racers.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < each.racers.size(); ++i)
            threads.emplace_back([&, i] {
                answers[i] = each.racers[i] == Racer::complete
                    ? post_json(api("/uploads/" + session + "/complete"), token, completion)
                    : send({"DELETE", api("/uploads/" + session), {"Authorization: Bearer " + token}, std::nullopt});
            });
        // The answers may be read only after every thread has ended.
        for (auto& thread : threads)
            thread.join();

        // Which racer wins is left open, so the test reads the final state first and holds the
        // stored files and every answer against it.
        const std::string status = get(api("/uploads/" + session), token).json().at("data").value("status", "");
        auto const stored = service().files_named(each.name);
        if (status == "completed") {
            // However many completions ran, one file is stored. The check has to stop the test on
            // failure, since front() is used here and again below.
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored.front().bytes.size(), 2 * part_size + 1000);
        } else {
            EXPECT_EQ(status, "cancelled");
            EXPECT_TRUE(stored.empty());
        }
        // Every completion tells the one outcome, the same file each time; a cancellation that
        // came after the completion is refused.
        for (std::size_t i = 0; i < answers.size(); ++i) {
            if (each.racers[i] == Racer::cancel) {
                // In the second case a winning completion gives 200, 409, 200 in racer order, and
                // a winning cancellation gives 410, 200, 410.
                EXPECT_EQ(answers[i].status, status == "completed" ? 409 : 200) << answers[i].body;
            } else if (status == "completed") {
                ASSERT_EQ(answers[i].status, 200) << answers[i].body;
                EXPECT_EQ(answers[i].json().at("data").at("file").value("web_url", ""),
                          service().workspace_origin() + "/clients/" + bakery + "/files/" + stored.front().uuid);
            } else {
                EXPECT_EQ(answers[i].status, 410) << answers[i].body;
            }
        }
    }
}

} // namespace
} // namespace vensilor::devservice::testing
