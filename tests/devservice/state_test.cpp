#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "https_client.hpp"

namespace vensilor::devservice::testing {
namespace {

using nlohmann::json;

constexpr char const* contact_sheet = "9823beb1-e6ba-4ad7-8de4-5321ad915a36"; // version 2
constexpr char const* architects = "aa5bf365-1867-4db7-9c80-f9be67fd4c1e"; // Okafor & Lind Architects LLP

std::string hex_sha256(std::string const& bytes)
{
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : digest)
        text += {digits[c >> 4], digits[c & 15]};
    return text;
}

class StateTest : public ServiceTest {
protected:
    std::filesystem::path state_file() const { return dir() / "state.json"; }
    std::filesystem::path blob_folder() const { return dir() / "state.json.files"; }
    std::filesystem::path journal_file() const { return dir() / "state.json.journal"; }

    std::set<std::string> blobs_on_disk() const
    {
        std::set<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(blob_folder()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // The blobs once there are `count` of them, or as they are after ten seconds.
    std::set<std::string> blobs_once(std::size_t count) const
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::set<std::string> names = blobs_on_disk();
        while (names.size() != count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            names = blobs_on_disk();
        }
        return names;
    }

    // Whether the blob is gone, within ten seconds.
    bool blob_goes(std::string const& name) const
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::filesystem::exists(blob_folder() / name) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !std::filesystem::exists(blob_folder() / name);
    }

    // Opens an upload of a new file at the Bakery's top level and sends `sent` of its parts: the
    // session, and for each part its bytes and ETag.
    json upload_in_parts(std::string const& token, std::string const& name, std::string const& operation,
                         std::vector<std::string> const& pieces, std::size_t sent)
    {
        const Answer opened = post_json(api("/clients/" + std::string(bakery) + "/uploads"), token,
                                        new_file_in_parts(name, operation, pieces));
        EXPECT_EQ(opened.status, 201) << opened.body;
        json session = opened.json().at("data");
        json listed = json::array();
        for (std::size_t i = 0; i < sent; ++i) {
            const Answer answer = put(session.at("transport").at("parts").value(std::to_string(i + 1), ""), pieces[i]);
            EXPECT_EQ(answer.status, 200) << answer.body;
            listed.push_back({{"ETag", answer.header("etag")}, {"PartNumber", i + 1}});
        }
        session["listed"] = listed;
        return session;
    }

    Answer put(std::string const& url, std::string const& bytes)
    {
        return send({"PUT", url, {"Content-Type: text/csv", "x-amz-checksum-sha256: " + checksum_of(bytes)}, bytes});
    }

    // A start writes the document whole, with what the journal added, and an empty journal.
    void restart_with_the_document_whole()
    {
        restart();
        service().stop();
    }

    json version_body(std::uint32_t base, std::string const& bytes, char const* operation) const
    {
        return json{{"base_version", base},           {"checksum", checksum_of(bytes)},
                    {"content_type", "text/csv"},     {"file_name", "Client contact sheet.docx"},
                    {"file_size", bytes.size()},      {"operation_uuid", operation},
                    {"part_checksums", json::array()}};
    }
};

// What a demo had when the service stopped is there when it starts again: the sign-in, a made
// folder, a saved version, an upload still open and the addresses handed out before.
TEST_F(StateTest, ARestartedServiceGoesOnWhereItStopped)
{
    start({}, KeptState::in_file);
    const std::string token = service().issue_token();
    const Answer made
        = post_json(api("/clients/" + std::string(bakery) + "/folders"), token, {{"name", "Kept across a restart"}});
    ASSERT_EQ(made.status, 201) << made.body;

    const std::string uploads = api("/files/" + std::string(contact_sheet) + "/uploads");
    const std::string saved = "name,phone\nHarbour Street Bakery,01632 960124\n";
    const Answer first = post_json(uploads, token, version_body(2, saved, "61111111-2222-4333-8444-555555555555"));
    ASSERT_EQ(first.status, 201) << first.body;
    const json first_session = first.json().at("data");
    ASSERT_EQ(put(first_session.at("transport").value("url", ""), saved).status, 200);
    ASSERT_EQ(
        post_json(api("/uploads/" + first_session.value("uuid", "") + "/complete"), token, {{"parts", json::array()}})
            .status,
        200);
    const Answer opened = get(api("/files/" + std::string(contact_sheet) + "/edit"), token);
    ASSERT_EQ(opened.status, 200) << opened.body;
    const std::string download = opened.json().at("data").value("download_url", "");
    // Bytes that are not UTF-8 go through the file as they are.
    const std::string next = std::string("\xff\xfe binary \x00 save", 17);
    const Answer open_upload = post_json(uploads, token, version_body(3, next, "71111111-2222-4333-8444-555555555555"));
    ASSERT_EQ(open_upload.status, 201) << open_upload.body;
    const json pending = open_upload.json().at("data");
    ASSERT_EQ(put(pending.at("transport").value("url", ""), next).status, 200);

    restart();

    const Answer folders = get(api("/clients/" + std::string(bakery) + "/folders?parent_uuid="), token);
    ASSERT_EQ(folders.status, 200) << "the sign-in did not outlive the restart: " << folders.body;
    EXPECT_NE(folders.body.find("\"Kept across a restart\""), std::string::npos) << folders.body;
    EXPECT_EQ(get(api("/files/" + std::string(contact_sheet) + "/edit"), token).json().at("data").value("version", 0),
              3);
    const Answer downloaded = send({"GET", download, {}, std::nullopt});
    EXPECT_EQ(downloaded.status, 200);
    EXPECT_EQ(downloaded.body, saved);

    // The open upload resumes as the same session and completes from the part sent before.
    const Answer resumed = post_json(uploads, token, version_body(3, next, "71111111-2222-4333-8444-555555555555"));
    ASSERT_EQ(resumed.status, 200) << resumed.body;
    EXPECT_EQ(resumed.json().at("data").value("uuid", ""), pending.value("uuid", ""));
    const Answer done
        = post_json(api("/uploads/" + pending.value("uuid", "") + "/complete"), token, {{"parts", json::array()}});
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.json().at("data").at("file").value("version", 0), 4);
    EXPECT_EQ(service().file(contact_sheet)->bytes, next);

    // A reset is kept too: the next start is back at the demo data.
    service().reset();
    restart();
    EXPECT_EQ(get(api("/clients/" + std::string(bakery) + "/folders?parent_uuid="), token).status, 401);
    EXPECT_EQ(service().file(contact_sheet)->version, 2u);
}

// The bytes of files and parts are files of their own, named by their SHA-256; the state
// document only names them, and a blob goes once nothing refers to it any more.
TEST_F(StateTest, BytesLiveBesideTheStateAndGoWhenNothingRefersToThem)
{
    start({}, KeptState::in_file);
    const std::string token = service().issue_token();
    const std::vector<std::string> pieces{pattern_bytes(part_size, 'a'), pattern_bytes(part_size, 'b'),
                                          pattern_bytes(1000, 'c')};
    const json session = upload_in_parts(token, "Ledger 2024.pdf", "81111111-2222-4333-8444-555555555555", pieces, 3);
    const std::set<std::string> seeded = blobs_on_disk();
    for (auto const& piece : pieces)
        EXPECT_TRUE(seeded.contains(hex_sha256(piece))) << "a part is not a file of its own";
    EXPECT_LT(std::filesystem::file_size(state_file()), 64u * 1024) << "the state document holds the bytes";

    const Answer done = post_json(api("/uploads/" + session.value("uuid", "") + "/complete"), token,
                                  {{"parts", session.at("listed")}});
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(blobs_on_disk(), seeded) << "the completed file is its parts, not another copy";
    auto const stored = service().files_named("Ledger 2024.pdf");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored.front().bytes == pieces[0] + pieces[1] + pieces[2]);

    // A new version replaces the parts; an upload cancelled with a part sent lets its part go.
    const std::string edit = "the whole file, edited";
    const json version{{"base_version", 1},
                       {"checksum", checksum_of(edit)},
                       {"content_type", "application/pdf"},
                       {"file_name", "Ledger 2024.pdf"},
                       {"file_size", edit.size()},
                       {"operation_uuid", "91111111-2222-4333-8444-555555555555"},
                       {"part_checksums", json::array()}};
    const Answer opened = post_json(api("/files/" + stored.front().uuid + "/uploads"), token, version);
    ASSERT_EQ(opened.status, 201) << opened.body;
    const json pending = opened.json().at("data");
    ASSERT_EQ(put(pending.at("transport").value("url", ""), edit).status, 200);
    ASSERT_EQ(
        post_json(api("/uploads/" + pending.value("uuid", "") + "/complete"), token, {{"parts", json::array()}}).status,
        200);
    const std::vector<std::string> dropped{pattern_bytes(part_size, 'd'), pattern_bytes(10, 'e')};
    const json cancelled = upload_in_parts(token, "Dropped.pdf", "a1111111-2222-4333-8444-555555555555", dropped, 1);
    ASSERT_EQ(send({"DELETE",
                    api("/uploads/" + cancelled.value("uuid", "")),
                    {"Authorization: Bearer " + token},
                    std::nullopt})
                  .status,
              200);

    // They go once the lines that let them go are on disk, which the service sees to after it
    // answered.
    const std::set<std::string> now = blobs_once(seeded.size() + 1 - pieces.size());
    EXPECT_TRUE(now.contains(hex_sha256(edit)));
    for (auto const& gone : {pieces[0], pieces[1], pieces[2], dropped[0]})
        EXPECT_FALSE(now.contains(hex_sha256(gone))) << "a blob nothing refers to is still there";
    EXPECT_EQ(read_all(blob_folder() / hex_sha256(edit)), edit);

    // What a stop between a write and the next state left behind goes at the next start; what
    // the service did not make stays.
    std::ofstream(blob_folder() / hex_sha256("orphan")) << "orphan";
    std::ofstream(blob_folder() / ".tmp-torn") << "tor";
    std::ofstream(blob_folder() / "notes.txt") << "mine";
    restart();
    EXPECT_EQ(blobs_on_disk().size(), now.size() + 1);
    EXPECT_TRUE(blobs_on_disk().contains("notes.txt"));
    EXPECT_EQ(service().files_named("Ledger 2024.pdf").at(0).bytes, edit);
}

// A state file of the first format held every byte as Base64 in the document: it is read, its
// bytes become blobs, and the document is written again in the current format.
TEST_F(StateTest, AStateFileOfTheEarlierFormatIsReadAndWrittenAgainWithoutItsBytes)
{
    start({}, KeptState::in_file);
    const std::string token = service().issue_token();
    const std::string saved = std::string("\xff\xfe kept \x00 bytes", 16);
    const std::string uuid = service().add_file(bakery, "Kept.csv", saved);
    const std::vector<std::string> pieces{pattern_bytes(part_size, 'f'), pattern_bytes(77, 'g')};
    const json session = upload_in_parts(token, "Half sent.pdf", "b1111111-2222-4333-8444-555555555555", pieces, 1);
    restart_with_the_document_whole();

    // The document as the first format wrote it.
    json state = json::parse(read_all(state_file()));
    auto const inline_bytes = [&](json& holder, json const& blobs) {
        std::string bytes;
        for (json const& blob : blobs)
            bytes += read_all(blob_folder() / blob.value("sha256", ""));
        std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
        text.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                             reinterpret_cast<unsigned char const*>(bytes.data()),
                                                             static_cast<int>(bytes.size()))));
        holder["bytes"] = text;
    };
    state["format"] = 1;
    for (json& file : state["workspace"]["files"]) {
        inline_bytes(file, file["content"]);
        file.erase("content");
    }
    for (auto& [id, upload] : state["workspace"]["uploads"].items())
        for (json& numbered : upload["parts"]) {
            inline_bytes(numbered[1], json::array({numbered[1]["blob"]}));
            numbered[1].erase("blob");
        }
    std::filesystem::remove_all(blob_folder());
    std::ofstream(state_file(), std::ios::trunc) << state.dump();

    restart();
    EXPECT_EQ(service().file(uuid)->bytes, saved);
    json again = json::parse(read_all(state_file()));
    EXPECT_EQ(again.value("format", 0), 3);
    EXPECT_EQ(again.dump().find("\"bytes\""), std::string::npos);
    const Answer sent = put(session.at("transport").at("parts").value("2", ""), pieces[1]);
    ASSERT_EQ(sent.status, 200) << sent.body;
    json listed = session.at("listed");
    listed.push_back({{"ETag", sent.header("etag")}, {"PartNumber", 2}});
    const Answer done
        = post_json(api("/uploads/" + session.value("uuid", "") + "/complete"), token, {{"parts", listed}});
    ASSERT_EQ(done.status, 200) << "the part sent before the restart was lost: " << done.body;
    EXPECT_TRUE(service().files_named("Half sent.pdf").at(0).bytes == pieces[0] + pieces[1]);
}

std::size_t line_count(std::string const& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A change costs a line of the journal, whatever the workspace holds; the document is written
// whole again only once the journal has grown past it, and then holds every change.
TEST_F(StateTest, AChangeIsALineOfTheJournalUntilTheJournalOutgrowsTheDocument)
{
    start({}, KeptState::in_file);
    const std::string token = service().issue_token();
    const std::string document = read_all(state_file());
    const std::string journal = read_all(journal_file());
    for (int i = 0; i < 3; ++i)
        service().add_file(bakery, "Line " + std::to_string(i) + ".csv", "a change, a line");
    // Neither a read nor a refused request is a change.
    EXPECT_EQ(get(api("/clients/" + std::string(bakery) + "/folders?parent_uuid="), token).status, 200);
    EXPECT_EQ(post_json(api("/clients/" + std::string(bakery) + "/folders"), token, {{"name", ""}}).status, 422);
    EXPECT_EQ(read_all(state_file()), document) << "a change wrote the document whole";
    EXPECT_EQ(line_count(read_all(journal_file())), line_count(journal) + 3) << read_all(journal_file());
    service().stop();

    // With no floor under it, the journal is folded in as soon as it is larger than the document.
    Settings small;
    small.journal_limit = 0;
    start(small, KeptState::in_file);
    std::uint64_t const generation = json::parse(read_all(state_file())).at("generation");
    std::vector<std::string> added;
    while (json::parse(read_all(state_file())).at("generation") == generation && added.size() < 500) {
        added.push_back("Folded " + std::to_string(added.size()) + ".csv");
        service().add_file(bakery, added.back(), "folded in");
        ASSERT_LE(std::filesystem::file_size(journal_file()), std::filesystem::file_size(state_file()) + 4096);
    }
    ASSERT_LT(added.size(), 500u) << "the journal was never folded into the document";
    EXPECT_EQ(line_count(read_all(journal_file())), 1u) << "the new journal holds more than its first line";
    service().add_file(bakery, "After.csv", "after the fold");
    restart();
    for (std::string const& name : added)
        EXPECT_EQ(service().files_named(name).size(), 1u) << name;
    EXPECT_EQ(service().files_named("After.csv").size(), 1u);
}

// What the disk holds while the service serves is the state it answered, as a kill leaves it;
// what a system crash can leave besides (a line cut short, a line on disk before its bytes, the
// journal of the document before) gives the state as it was at the last whole change.
TEST_F(StateTest, WhatTheDiskHoldsWhileServingGivesTheLastWholeState)
{
    start({}, KeptState::in_file);
    const std::string first = service().add_file(bakery, "First.csv", "first");
    service().add_file(bakery, "Second.csv", "second");
    ASSERT_EQ(service().add_version(first, "first, edited"), 2u);
    // A copy takes a while, and the flush lets the first bytes go on a thread of its own: copied
    // from the disk as the flush leaves it, not from one that changes underneath.
    service().wait_for_flush();
    std::filesystem::path const held = dir() / "held";
    std::filesystem::create_directories(held);
    for (auto const& name : {"state.json", "state.json.journal"})
        std::filesystem::copy_file(dir() / name, held / name);
    std::filesystem::copy(blob_folder(), held / "state.json.files");
    // Until the line that let it go was flushed, the first version's bytes were there.
    std::ofstream(held / "state.json.files" / hex_sha256("first")) << "first";

    struct Case {
        char const* what;
        std::function<void(std::filesystem::path const&)> crash;
        std::uint32_t first_version;
        std::string first_bytes;
    };
    auto const append = [](std::filesystem::path const& file, std::string const& text) {
        std::ofstream(file, std::ios::app | std::ios::binary) << text;
    };
    const Case cases[] = {
        {"killed while serving", [](auto const&) {}, 2, "first, edited"},
        {"its last line cut short",
         [&](auto const& folder) { append(folder / "state.json.journal", R"([{"op":"add","path":"/workspace/fi)"); }, 2,
         "first, edited"},
        {"the last change's bytes not on disk",
         [](auto const& folder) { std::filesystem::remove(folder / "state.json.files" / hex_sha256("first, edited")); },
         1, "first"},
    };
    for (Case const& each : cases) {
        SCOPED_TRACE(each.what);
        std::filesystem::path const folder = dir() / "crashed";
        std::filesystem::remove_all(folder);
        std::filesystem::copy(held, folder, std::filesystem::copy_options::recursive);
        each.crash(folder);
        Settings settings;
        settings.output_dir = dir();
        settings.state_file = folder / "state.json";
        auto started = Service::start(settings);
        ASSERT_TRUE(started.ok()) << started.error();
        auto const kept = started.value()->file(first);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->version, each.first_version);
        EXPECT_EQ(kept->bytes, each.first_bytes);
        EXPECT_EQ(started.value()->files_named("Second.csv").size(), 1u);
    }

    // A crash between writing the document whole and beginning its journal leaves the journal
    // of the document before: what it holds is in the document already, and is not added twice.
    std::filesystem::path const folder = dir() / "crashed";
    Settings settings;
    settings.output_dir = dir();
    settings.state_file = folder / "state.json";
    std::filesystem::remove_all(folder);
    std::filesystem::copy(held, folder, std::filesystem::copy_options::recursive);
    ASSERT_TRUE(Service::start(settings).ok()); // writes the document whole
    std::filesystem::copy_file(held / "state.json.journal", folder / "state.json.journal",
                               std::filesystem::copy_options::overwrite_existing);
    auto started = Service::start(settings);
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(started.value()->files_named("Second.csv").size(), 1u);
    EXPECT_EQ(started.value()->file(first)->version, 2u);
}

// Blobs are named by their bytes, so bytes that come back once their blob was collected are
// written again. A crash that undoes that write leaves out the change that brought them back, and
// only it: the changes flushed before, another Client's among them, stay.
TEST_F(StateTest, BytesThatComeBackAfterTheirBlobWentLoseOnlyTheChangeThatBroughtThemBack)
{
    start({}, KeptState::in_file);
    const std::string first = "the bytes that come back";
    const std::string second = "the bytes in between";
    const std::string uuid = service().add_file(bakery, "Returning.csv", first);
    service().add_file(architects, "Unrelated.csv", "another Client's");
    ASSERT_EQ(service().add_version(uuid, second), 2u);
    ASSERT_TRUE(blob_goes(hex_sha256(first))) << "the line that let the first bytes go was never flushed";
    ASSERT_EQ(service().add_version(uuid, first), 3u);
    ASSERT_TRUE(blob_goes(hex_sha256(second))) << "the line that brought the first bytes back was never flushed";
    std::filesystem::path const held = dir() / "held";
    std::filesystem::create_directories(held);
    for (auto const& name : {"state.json", "state.json.journal"})
        std::filesystem::copy_file(dir() / name, held / name);
    std::filesystem::copy(blob_folder(), held / "state.json.files");

    struct Case {
        char const* what;
        bool written_again_on_disk;
        std::uint32_t version;
        std::string bytes;
    };
    const Case cases[] = {
        {"killed while serving", true, 3, first},
        {"the bytes written again not on disk", false, 2, second},
    };
    for (Case const& each : cases) {
        SCOPED_TRACE(each.what);
        std::filesystem::path const folder = dir() / "crashed";
        std::filesystem::remove_all(folder);
        std::filesystem::copy(held, folder, std::filesystem::copy_options::recursive);
        if (!each.written_again_on_disk) {
            std::filesystem::remove(folder / "state.json.files" / hex_sha256(first));
            // Until the line that let them go was flushed, the bytes in between were there.
            std::ofstream(folder / "state.json.files" / hex_sha256(second)) << second;
        }
        Settings settings;
        settings.output_dir = dir();
        settings.state_file = folder / "state.json";
        auto started = Service::start(settings);
        ASSERT_TRUE(started.ok()) << started.error();
        EXPECT_EQ(started.value()->files_named("Unrelated.csv").size(), 1u) << "another Client's change was left out";
        auto const kept = started.value()->file(uuid);
        ASSERT_TRUE(kept.has_value()) << "a flushed change was left out";
        EXPECT_EQ(kept->version, each.version);
        EXPECT_EQ(kept->bytes, each.bytes);
    }
}

// A download reads the file's bytes once it let go of the state's lock. A new version meanwhile,
// and the flush that collects the bytes it let go of, leave them to the download; they go at the
// next collection after it.
TEST_F(StateTest, ADownloadWhileTheFlushCollectsItsBytesAnswersThem)
{
    start({}, KeptState::in_file);
    const std::string token = service().issue_token();
    struct Case {
        char const* what;
        HostKind host;
        std::function<Call(std::string const& uuid)> download;
        std::function<std::string(std::string const& uuid)> path;
    };
    const Case cases[] = {
        {"by a storage address", HostKind::storage,
         [&](std::string const& uuid) {
             const Answer opened = get(api("/files/" + uuid + "/edit"), token);
             EXPECT_EQ(opened.status, 200) << opened.body;
             return Call{"GET", opened.json().at("data").value("download_url", ""), {}, std::nullopt};
         },
         [](std::string const& uuid) { return "/files/" + uuid + "/versions/1"; }},
        {"from the workspace", HostKind::workspace,
         [&](std::string const& uuid) {
             return Call{"GET", api("/files/" + uuid + "/content?version=1"), {"Authorization: Bearer " + token},
                         std::nullopt};
         },
         [](std::string const& uuid) { return "/api/v1/files/" + uuid + "/content"; }},
    };
    for (Case const& each : cases) {
        SCOPED_TRACE(each.what);
        const std::string bytes = std::string("downloaded ") + each.what;
        const std::string marker = std::string("let go of beside it, ") + each.what;
        const std::string uuid = service().add_file(bakery, std::string(each.what) + ".csv", bytes);
        const std::string beside = service().add_file(bakery, std::string(each.what) + " beside.csv", marker);
        const Call download = each.download(uuid);
        FaultScript hold;
        hold.method = "GET";
        hold.host = each.host;
        hold.path = each.path(uuid);
        hold.action = FaultAction::hold_reading;
        service().add_fault(hold);

        auto answer = std::async(std::launch::async, [&] { return send(download); });
        ASSERT_TRUE(service().wait_for_held(1, std::chrono::seconds(10)));
        ASSERT_EQ(service().add_version(uuid, "a newer version"), 2u);
        ASSERT_EQ(service().add_version(beside, "its newer version"), 2u);
        // The collection that took the blob let go of last took the one before it too, unless it
        // is being read.
        ASSERT_TRUE(blob_goes(hex_sha256(marker)));
        service().release_held();
        const Answer downloaded = answer.get();
        EXPECT_EQ(downloaded.status, 200) << downloaded.body;
        EXPECT_EQ(downloaded.body, bytes);

        ASSERT_EQ(service().add_version(beside, "a change after the download"), 3u);
        EXPECT_TRUE(blob_goes(hex_sha256(bytes))) << "the bytes read stay after the download";
    }
}

// A document written whole at every change, by the service before the journal, is read and goes
// on with a journal.
TEST_F(StateTest, ADocumentOfTheFormatBeforeTheJournalIsRead)
{
    start({}, KeptState::in_file);
    const std::string uuid = service().add_file(bakery, "Whole.csv", "kept whole");
    restart_with_the_document_whole();
    json document = json::parse(read_all(state_file()));
    document["format"] = 2;
    document.erase("generation");
    std::ofstream(state_file(), std::ios::trunc) << document.dump();
    std::filesystem::remove(journal_file());

    restart();
    EXPECT_EQ(service().file(uuid)->bytes, "kept whole");
    EXPECT_EQ(json::parse(read_all(state_file())).value("format", 0), 3);
    service().add_file(bakery, "Journalled.csv", "a line");
    restart();
    EXPECT_EQ(service().files_named("Journalled.csv").size(), 1u);
    EXPECT_EQ(service().file(uuid)->bytes, "kept whole");
}

TEST_F(StateTest, AStateFileThatCannotBeReadStopsTheStartAndSaysHowToStartAfresh)
{
    start({}, KeptState::in_file);
    service().add_file(bakery, "Held.csv", "bytes held beside the state");
    restart_with_the_document_whole();
    const std::string written = read_all(state_file());
    const std::string journal = read_all(journal_file()); // its first line only
    Settings settings;
    settings.output_dir = dir();
    settings.state_file = state_file();
    struct Case {
        std::string text;
        std::string said;
        std::string journal;
    };
    const Case cases[] = {
        {"not json", "is not a JSON object", journal},
        {R"({"format": 99, "workspace": {}})", "was written by another version of the service", journal},
        {R"({"format": 1})", "workspace", journal},
        // Not what a crash leaves: changed by something else.
        {written, "cannot be applied", journal + R"([{"op":"remove","path":"/workspace/nothing"}])" + "\n"},
        {written, "does not begin as the service begins a journal", "[]\n"},
        // Its blob removed by hand: refused, not started without the file.
        {written, hex_sha256("bytes held beside the state"), journal},
    };
    std::filesystem::remove(blob_folder() / hex_sha256("bytes held beside the state"));
    for (Case const& each : cases) {
        std::ofstream(settings.state_file, std::ios::trunc) << each.text;
        std::ofstream(journal_file(), std::ios::trunc) << each.journal;
        auto started = Service::start(settings);
        ASSERT_FALSE(started.ok()) << each.text;
        EXPECT_NE(started.error().find(settings.state_file.string()), std::string::npos) << started.error();
        EXPECT_NE(started.error().find(each.said), std::string::npos) << started.error();
        EXPECT_NE(started.error().find("scripts/run --fresh"), std::string::npos) << started.error();
        EXPECT_EQ(read_all(settings.state_file), each.text) << "a refused state file was changed";
        EXPECT_EQ(read_all(journal_file()), each.journal) << "a refused journal was changed";
    }
}

} // namespace
} // namespace vensilor::devservice::testing
