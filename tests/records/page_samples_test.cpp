// The records as the page receives them: one sample of each, written by the records' own writers
// into a file that the page's contract test reads through its own types. A change to a record's
// keys shows here as a stale file, and once the file is written again, in the page's test.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/app_error.hpp"
#include "records/snapshot.hpp"

namespace vensilor::records {
namespace {

// The path starts at the source tree that the build passes in, so the test reads and writes the
// same checked-in file from whatever directory it runs.
std::filesystem::path const samples_file
    = std::filesystem::path(VENSILOR_SOURCE_DIR) / "page" / "tests" / "unit" / "fixtures" / "native-records.json";

// One value fills the file's checksum, its part checksums and the edit's synced checksum. The
// samples show where checksums stand and what form they take, not how they relate to one another.
std::string const checksum = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";

// Sets the folder, task and request item as well as the client, so the samples show the optional
// keys of a destination holding text.
Destination full_destination()
{
    return {.client_uuid = "8d3f9a1e-2b4c-4d5e-8f6a-7b8c9d0e1f2a",
            .client_name = "Acme Holdings",
            .folder_uuid = "0c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f",
            .folder_name = "Tax",
            .destination = "uploads",
            .task_uuid = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b",
            .task_name = "Year end",
            .request_item_uuid = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
            .request_item_name = "Bank statements"};
}

// The sparse counterpart of full_destination(). With no folder_uuid the writer puts null for that
// key, while the task and request item keys are left out altogether, so the page must cope with
// both forms of absence.
Destination top_level_destination()
{
    return {.client_uuid = "8d3f9a1e-2b4c-4d5e-8f6a-7b8c9d0e1f2a",
            .client_name = "Acme Holdings",
            .folder_name = "Files",
            .destination = "root"};
}

// Builds an item with its optional fields filled, except version_of, and callers then reset what
// their case lacks. One stored part against three part checksums makes it an upload that is partly
// done. The quotes inside the ETag belong to its value, so the written sample also shows them
// escaped.
QueueItem upload(std::string id, QueueItemState state)
{
    return {.id = std::move(id),
            .operation_uuid = "9f8e7d6c-5b4a-4392-8172-6f5e4d3c2b1a",
            .account = "acct",
            .source = "/home/ann/Scans/Statement.pdf",
            .spool = "/home/ann/.local/share/spool/acct/q1",
            .file_name = "Statement.pdf",
            .file_size = 12'582'912,
            .content_type = "application/pdf",
            .checksum = checksum,
            .part_checksums = {checksum, checksum, checksum},
            .destination = full_destination(),
            .state = state,
            .session = "s1",
            .parts = {{1, "\"etag-1\""}},
            .web_url = "https://workspace.example.com/files/f1",
            .error = "The connection failed",
            .attempts = 2,
            .retry_at = 1'760'000'000};
}

// Builds one snapshot whose records refer to one another by id: queue item q2 is the pending item
// of edit e1 and names e1 in its version target, and watched file w1 names queue item q3. Change
// an id in one place and the other must follow, or the sample describes a state that does not hang
// together.
Snapshot sample_snapshot()
{
    Snapshot snapshot;
    snapshot.account = Account{.origin = "https://workspace.example.com",
                               .user_uuid = "u1",
                               .tenant_id = "t1",
                               .name = "Ann Lee",
                               .workspace_name = "Lee & Co"};
    snapshot.settings.autostart = true;
    // Both forms of destination go in, so the page's types meet the full and the sparse one in the
    // same list.
    snapshot.settings.recent_clients = {full_destination(), top_level_destination()};
    // The first folder carries a set of existing names and the second leaves that field at its
    // default, which puts both written forms in the file.
    snapshot.settings.watched_folders = {
        {.path = "/home/ann/Scans", .since = 1'750'000'000, .existing = std::set<std::string>{"Old.pdf"}},
        {.path = "/home/ann/Inbox", .since = 1'750'000'100},
    };
    snapshot.queue.push_back(upload("q1", QueueItemState::Uploading));
    auto version = upload("q2", QueueItemState::Failed);
    // A new version of a stored file goes to that file and not to a folder, so the destination is
    // cleared before version_of is set.
    version.destination.reset();
    version.version_of = VersionTarget{
        .file_uuid = "f1", .client_uuid = "8d3f9a1e-2b4c-4d5e-8f6a-7b8c9d0e1f2a", .base_version = 3, .edit_id = "e1"};
    snapshot.queue.push_back(std::move(version));
    auto waiting = upload("q3", QueueItemState::Queued);
    waiting.destination = top_level_destination();
    // Resetting the optionals writes them as null and clearing the vectors writes them as empty
    // arrays. The attempts and retry time that upload() set stay as they are.
    waiting.operation_uuid.reset();
    waiting.session.reset();
    waiting.web_url.reset();
    waiting.error.reset();
    waiting.part_checksums.clear();
    waiting.parts.clear();
    snapshot.queue.push_back(std::move(waiting));
    snapshot.edits.push_back({.id = "e1",
                              .account = "acct",
                              .file_uuid = "f1",
                              .file_name = "Budget.xlsx",
                              .local_path = "/home/ann/.local/share/edits/e1/Budget.xlsx",
                              .base_version = 3,
                              .synced_checksum = checksum,
                              .state = EditSessionState::Saving,
                              .pending_item = "q2",
                              .saved_version = 3,
                              .saved_at = 1'760'000'100,
                              .closing = false,
                              .copy_to = full_destination()});
    // The second edit leaves out the synced checksum, pending item and saved version that e1
    // carries, so the file also shows an edit with those at their defaults.
    snapshot.edits.push_back({.id = "e2",
                              .account = "acct",
                              .file_uuid = "f2",
                              .file_name = "Notes.docx",
                              .local_path = "/home/ann/.local/share/edits/e2/Notes.docx",
                              .base_version = 1,
                              .state = EditSessionState::Opening,
                              .closing = true,
                              .copy_to = top_level_destination()});
    // The modified time is seconds times 1,000,000,000, here 1,760,000,000,000,000,000. The
    // conversion to UInt128 must come before the multiplication: with a 32-bit int the two plain
    // literals would be multiplied as 32-bit unsigned numbers and wrap round.
    snapshot.to_file.push_back({.id = "w1",
                                .account = "acct",
                                .path = "/home/ann/Scans/Receipt.pdf",
                                .file_name = "Receipt.pdf",
                                .file_size = 20'480,
                                .modified = UInt128(1'760'000'000) * 1'000'000'000u,
                                .detected_at = 1'760'000'001,
                                .state = WatchedFileState::Filed,
                                .queue_item = "q3"});
    snapshot.to_file.push_back({.id = "w2",
                                .account = "acct",
                                .path = "/home/ann/Scans/Invoice.pdf",
                                .file_name = "Invoice.pdf",
                                .file_size = 4'096,
                                .modified = 0,
                                .detected_at = 1'760'000'002,
                                .state = WatchedFileState::ToFile});
    snapshot.version = "0.1.11";
    snapshot.update = "0.1.12";
    return snapshot;
}

// Writes one member of the "enums" object. For a name X with the values a and b it gives "X":
// ["a","b"] and then a comma, which `last` drops because JSON allows none after the final member.
// The views are copied into strings first, so that the list is written as a vector of strings.
template <std::size_t N>
std::string names_line(std::string_view name, std::array<std::string_view, N> const& names, bool last)
{
    std::vector<std::string> values(names.begin(), names.end());
    return "  \"" + std::string(name) + "\": " + *to_json(values) + (last ? "\n" : ",\n");
}

// The refusal texts that the page compares exactly, by the name of their kind.
std::string errors_text()
{
    // A vector keeps the order of these calls, and that order is part of the text compared byte
    // for byte.
    std::vector<std::pair<std::string_view, AppError>> errors;
    errors.emplace_back("TwoFactorSetupRequired", AppError::two_factor_setup_required());
    errors.emplace_back("SignInRejected", AppError::sign_in_rejected());
    errors.emplace_back("Network", AppError::network("connect failed"));
    errors.emplace_back("Api", AppError::api(503));
    std::string text;
    for (std::size_t i = 0; i < errors.size(); ++i)
        text += "  \"" + std::string(errors[i].first) + "\": " + *to_json(errors[i].second.display_text())
            + (i + 1 < errors.size() ? ",\n" : "\n");
    return text;
}

// One record per line, each written by its own writer.
std::string samples_text()
{
    auto const snapshot = sample_snapshot();
    std::string text = "{\n\"records\": {\n";
    // Appends one named array to `text`, which it holds by reference, so the calls below must run
    // in the order the file is to have. It takes a vector of whichever record to_json can write,
    // and the last call must pass true to leave out the comma.
    auto const add = [&](std::string_view name, auto const& samples, bool last = false) {
        text += "  \"" + std::string(name) + "\": [\n";
        for (std::size_t i = 0; i < samples.size(); ++i)
            text += "    " + *to_json(samples[i]) + (i + 1 < samples.size() ? ",\n" : "\n");
        text += last ? "  ]\n" : "  ],\n";
    };
    // A copy with the account, the update and the queue taken away. Settings, edits and watched
    // files stay, so the second snapshot differs from the first in just those three members.
    auto signed_out = snapshot;
    signed_out.account.reset();
    signed_out.update.reset();
    signed_out.queue.clear();
    add("Snapshot", std::vector<Snapshot>{snapshot, signed_out});
    add("WatchSuggestion", std::vector<WatchSuggestion>{{.path = "/home/ann/Documents", .label = "Documents"}}, true);
    text += "},\n\"enums\": {\n";
    // The names come from the records' own arrays, so a state that is added or renamed there
    // changes this text and makes the stored file stale.
    text += names_line("QueueItemState", queue_item_state_names, false);
    text += names_line("EditSessionState", edit_session_state_names, false);
    text += names_line("WatchedFileState", watched_file_state_names, true);
    text += "},\n\"errors\": {\n" + errors_text() + "}\n}\n";
    return text;
}

// Compares the stored file with freshly written samples, or replaces it when the environment
// variable is set. Both ways use the text built on the first line, so a file written by one run
// matches the next run until a record or a sample changes.
TEST(PageSamples, FileMatchesTheRecordsWriters)
{
    std::string const expected = samples_text();
    // The variable counts as soon as it exists, whatever its value, so setting it to 0 also writes
    // the file.
    if (std::getenv("VENSILOR_WRITE_PAGE_SAMPLES")) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement.
        // Binary mode here and in the read below keeps line ends as they are, which the byte
        // comparison needs.
        std::ofstream(samples_file, std::ios::binary | std::ios::trunc) << expected;
        // The skip also returns from the test, so a run that writes the file is reported as
        // skipped and not as a passed comparison.
        GTEST_SKIP() << "wrote " << samples_file;
    }
    std::ifstream in(samples_file, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << samples_file;
    // The extra parentheses round the first iterator keep this line from being parsed as the
    // declaration of a function.
    std::string const stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, expected) << samples_file << " is stale: run this test with VENSILOR_WRITE_PAGE_SAMPLES=1, "
                                << "then the page's contract test";
}

} // namespace
} // namespace vensilor::records
