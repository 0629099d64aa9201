// The session operations on real files and a real store: where copies live, what removes them
// and what keeps them.
#include <cstdio>

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "app/editing/edit_fixture.hpp"
#include "app/editing/edit_names.hpp"
#include "app/editing/edit_outcomes.hpp"
#include "app/editing/removing_folder.hpp"
#include "support/seen_file_calls.hpp"

namespace vensilor::testing {
namespace {

using editing::CopyState;
using records::EditSessionState;

// Adds sessions that stop short of being opened, and a reuse call whose three outcomes can be
// compared as text.
class EditSessionsTest : public EditingTest {
protected:
    std::filesystem::path editing_dir() const { return m_test->data_dir() / "editing"; }

    // Makes the session's row at base version 2 but writes no copy and does not activate it, so
    // the session stays in Opening. A failure is recorded without ending the test, and an empty
    // record is returned.
    records::EditSession made(std::string const& name)
    {
        auto created = editing::create_edit_session(store(), key(), contact_sheet, name, 2, at_top_of_bakery());
        EXPECT_TRUE(created) << name << ": " << created.error().debug_text();
        return created ? *created : records::EditSession{};
    }

    // "removed", "kept" or the refusal's text.
    std::string reuse(std::string const& id, std::uint32_t version, editing::ClosedCheck const& check)
    {
        auto const removed = editing::reuse_edit_session(store(), key(), id, version, check);
        if (!removed)
            return removed.error().display_text();
        return *removed ? "removed" : "kept";
    }
};

TEST_F(EditSessionsTest, EveryServerNameGivesACopyInsideItsOwnSessionFolder)
{
    for (std::string const& name : std::vector<std::string>{
             "../../../../outside.docx", "/etc/passwd.txt", "..", std::string("a\0b/../c.pdf", 12),
             "tab\tcr\rlf\n\x1b[31m.xlsx", std::string(300, 'x') + ".pptx", "sub/dir/..\\..\\up.csv"}) {
        auto const local = editing::local_name(name);
        // A name that local_name refuses must carry the one refusal text, and no session is made
        // for it.
        if (!local) {
            EXPECT_EQ(local.error().invalid_text(), editing::cannot_edit_type) << name;
            continue;
        }
        auto const session = made(name);
        EXPECT_EQ(session.file_name, name) << "the server's name is kept as given";
        EXPECT_EQ(session.local_path.filename().string(), *local);
        auto const folder = session.local_path.parent_path();
        // The layout is editing, then a folder named by the first 12 characters of the account
        // key, then the session's own folder, then the copy. Two steps up from the session's
        // folder must therefore be the editing folder itself.
        EXPECT_EQ(folder.parent_path().parent_path(), editing_dir()) << name;
        EXPECT_EQ(folder.parent_path().filename().string(), key().substr(0, 12));
        EXPECT_EQ(folder.filename().string(), editing::folder_name(session.id));
        EXPECT_EQ(folder.filename().string().size(), 12u);
        // A path equal to its normal form has no "." or ".." parts left, so the folder checks
        // above can't be passed by a path that climbs back out.
        EXPECT_EQ(session.local_path.lexically_normal(), session.local_path) << name;
        EXPECT_EQ(session.state, EditSessionState::Opening);
        EXPECT_FALSE(std::filesystem::exists(folder)) << "the download makes the folder";
    }
}

TEST_F(EditSessionsTest, ACopyStillOpenInItsApplicationIsNotRemoved)
{
    auto const opened = open_session();
    {
        // The holder lives only in this block, so the lock file further down is the sole reason
        // for the second refusal.
        FileHolder holder(opened.local_path);
        ASSERT_TRUE(holder.holding());
        auto const discarded = editing::discard_edit_session(store(), key(), opened.id);
        ASSERT_FALSE(discarded);
        EXPECT_EQ(discarded.error().invalid_text(), editing::close_file_first);
        EXPECT_TRUE(session_exists(opened.id));
        EXPECT_TRUE(std::filesystem::exists(opened.local_path));
    }
    auto const lock = opened.local_path.parent_path() / ".~lock.Client contact sheet.docx#";
    write_file(lock, "dana,host");
    auto const finished = editing::finish_edit_session(store(), key(), opened.id);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().invalid_text(), editing::close_file_first);
    EXPECT_TRUE(session_exists(opened.id));

    std::filesystem::remove(lock);
    // With the lock gone the unchanged copy can go too: the row, the session's folder and the
    // folder's set-aside name must all have disappeared.
    ASSERT_TRUE(editing::finish_edit_session(store(), key(), opened.id));
    EXPECT_FALSE(session_exists(opened.id));
    EXPECT_FALSE(std::filesystem::exists(opened.local_path.parent_path()));
    EXPECT_FALSE(std::filesystem::exists(opened.local_path.parent_path().string() + ".removing"));
}

TEST_F(EditSessionsTest, APathOutsideASessionFolderHasNothingElseRemoved)
{
    auto const victim = m_test->scratch() / "victim";
    write_file(victim / "keep.docx", "precious");
    write_file(editing_dir() / "K" / "keep.docx", "precious too");
    // None of these has the shape editing/account/session/file. The first and second lead to the
    // victim folder, the third lacks a session folder, and the last has the right depth only
    // because ".." is counted as a folder.
    for (auto const& path : {editing_dir() / ".." / ".." / "victim" / "keep.docx", victim / "keep.docx",
                             editing_dir() / "K" / "keep.docx", editing_dir() / "K" / ".." / "keep.docx"}) {
        auto session = open_session();
        // The stored row is made to point at the foreign path, so the discard below works from
        // that path and not from the folder the session was opened in.
        session.local_path = path;
        ASSERT_TRUE(store::save_edit(store(), key(), session.id, session));
        auto const moved = editing::prepare_edit_paths(m_test->data_dir(), path);
        ASSERT_TRUE(moved);
        // An empty result is a success with nothing to set aside. That lets the discard still end
        // the session, where an error would leave a row the user could not get rid of.
        EXPECT_FALSE(*moved) << path;
        ASSERT_TRUE(editing::discard_edit_session(store(), key(), session.id));
        EXPECT_FALSE(session_exists(session.id));
    }
    EXPECT_EQ(read_file(victim / "keep.docx"), "precious");
    EXPECT_EQ(read_file(editing_dir() / "K" / "keep.docx"), "precious too");
}

TEST_F(EditSessionsTest, AFolderSetAsideReachesTheDiskBeforeItsRowGoes)
{
    auto const opened = open_session();
    auto const folder = opened.local_path.parent_path();
    // The removal runs in a child process whose file calls are observed, and the child reports
    // through its exit status: 0 when the order held, 1 when the removal failed, 2 when the order
    // was wrong.
    int const status = in_child_seeing_file_calls([&](SeenFileCalls const& seen) {
        if (!editing::remove_edit_session(store(), opened))
            return 1;
        // The session's folder is first renamed with the removing suffix, and its parent must be
        // synced before the database is written. Otherwise a power loss could keep the row's
        // deletion but lose the rename, leaving a folder under its old name that no row points to.
        // The result is empty when the order held and otherwise describes what was seen.
        auto const order = seen.synced_after_rename(std::filesystem::path(folder) += editing::removing_suffix,
                                                    {folder.parent_path()}, store().database_path());
        std::fprintf(stderr, "%s", order.c_str());
        return order.empty() ? 0 : 2;
    });
    if (status == filter_refused)
        GTEST_SKIP() << "the kernel refused the filter that sees the file calls";
    EXPECT_EQ(status, 0) << "1: not removed; 2: the account's folder was not synced before the row went";
    // The parent process reads the store itself here, so the child's removal must have reached the
    // files they share.
    EXPECT_FALSE(session_exists(opened.id));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(EditSessionsTest, ReusingKeepsAnUpToDateOrChangedSessionAndReplacesAStaleClosedOne)
{
    int checks = 0;
    // Builds a check that gives a fixed answer and counts its calls, so the test can also prove
    // when the copy's state was not asked for.
    auto const answer = [&](CopyState state) {
        return [&checks, state](std::filesystem::path const&) {
            ++checks;
            return state;
        };
    };
    // The session is based on version 2. Offered version 2 it is up to date and kept; offered
    // version 3 with a changed copy it is kept as well, because replacing it would lose the user's
    // edit. Neither case needs the closed check.
    auto const up_to_date = open_session();
    EXPECT_EQ(reuse(up_to_date.id, 2, answer(CopyState::Closed)), "kept");

    save_copy(up_to_date, "changed");
    EXPECT_EQ(reuse(up_to_date.id, 3, answer(CopyState::Closed)), "kept");
    EXPECT_TRUE(session_exists(up_to_date.id));
    EXPECT_EQ(checks, 0);

    auto const stale_open = open_session();
    EXPECT_EQ(reuse(stale_open.id, 3, answer(CopyState::Open)), editing::newer_version_waiting);
    EXPECT_TRUE(session_exists(stale_open.id));

    // Unknown does not block the replacement, only Open does. Types whose state can't be told,
    // such as PDF, would otherwise never be refreshed.
    EXPECT_EQ(reuse(stale_open.id, 3, answer(CopyState::Unknown)), "removed");
    EXPECT_FALSE(session_exists(stale_open.id));
    EXPECT_FALSE(std::filesystem::exists(stale_open.local_path.parent_path()));

    auto const gone = open_session();
    std::filesystem::remove(gone.local_path);
    checks = 0;
    // The check would answer Open and so refuse, but with no copy on disk there is nothing to
    // protect and it must not be called.
    EXPECT_EQ(reuse(gone.id, 3, answer(CopyState::Open)), "removed");
    EXPECT_EQ(checks, 0) << "a missing copy is not asked about";

    EXPECT_EQ(reuse(gone.id, 3, answer(CopyState::Closed)), editing::no_longer_open);
}

TEST_F(EditSessionsTest, FindingSkipsSessionsStillOpening)
{
    // This session has a row for the same file but was never activated, so the first search must
    // come back empty without an error. Once a second session is opened, the search must return
    // that one.
    auto const opening = made(contact_sheet_name);
    auto const found_none = editing::find_edit_for_file(store(), key(), contact_sheet);
    ASSERT_TRUE(found_none);
    EXPECT_FALSE(*found_none);
    auto const opened = open_session();
    auto const found = editing::find_edit_for_file(store(), key(), contact_sheet);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->id, opened.id);
    EXPECT_NE(opening.id, opened.id);
}

TEST_F(EditSessionsTest, FinishingAnUnchangedMissingOrOpeningCopyEndsTheSessionAtOnce)
{
    auto const unchanged = open_session();
    auto const gone = open_session();
    std::filesystem::remove(gone.local_path);
    auto const opening = made(contact_sheet_name);
    // None of the three has changes to send: one copy equals what was downloaded, one is missing
    // and one was never written. Finishing therefore returns no queue items and removes the row in
    // the same call.
    for (auto const* session : {&unchanged, &gone, &opening}) {
        auto const finished = editing::finish_edit_session(store(), key(), session->id);
        ASSERT_TRUE(finished) << finished.error().debug_text();
        EXPECT_TRUE(finished->empty());
        EXPECT_FALSE(session_exists(session->id));
    }
    EXPECT_TRUE(store::list_queue_items(store(), key())->empty());

    auto const again = editing::finish_edit_session(store(), key(), unchanged.id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().invalid_text(), editing::no_longer_open);
}

TEST_F(EditSessionsTest, OnlyRefusedChangesAreSavedAsACopy)
{
    // The session is still in Editing, with no refused change behind it, so saving as a copy must
    // fail and leave the working copy where it is.
    auto const opened = open_session();
    auto const refused = editing::save_edit_as_copy(store(), key(), opened.id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().invalid_text(), editing::only_refused_changes);
    EXPECT_TRUE(std::filesystem::exists(opened.local_path));
}

TEST_F(EditSessionsTest, OutcomesOfAnotherItemLeaveTheSessionAlone)
{
    auto const opened = open_session();
    save_copy(opened, "changed");
    auto const item = editing::save_edit_change(store(), key(), opened);
    ASSERT_TRUE(item && *item);
    // The altered item matches the real one in everything but its id, including the session it
    // belongs to. The three outcome calls must compare that id with the session's pending item,
    // and report success while changing nothing, or a late result could overwrite the state of a
    // newer save.
    auto other = **item;
    other.id = "00000000-0000-4000-8000-00000000abcd";
    auto const before = session(opened.id);
    EXPECT_TRUE(editing::record_saved_version(store(), key(), other, 9, 1));
    EXPECT_TRUE(editing::mark_edit_failed(store(), key(), other));
    EXPECT_TRUE(editing::release_pending_save(store(), key(), other, EditSessionState::Conflict));
    EXPECT_EQ(session(opened.id), before);
}

TEST_F(EditSessionsTest, TheCopyIsMarkedWithWhereItCameFromWithoutTheSignature)
{
    auto const opened = open_session();
    // Both the query, which carries the signature, and the fragment must be cut off before the
    // address is stored with the file. The call has to succeed even where the file system keeps no
    // user attributes, as the skip below comes after this assertion.
    ASSERT_TRUE(editing::mark_internet_zone(opened.local_path,
                                            "https://bkt.storage.localhost:8443/files/x?X-Amz-Signature=secret#f"));
    char value[256] = {};
    auto const size = ::getxattr(opened.local_path.c_str(), "user.xdg.origin.url", value, sizeof value);
    if (size < 0)
        GTEST_SKIP() << "this file system keeps no user attributes";
    // getxattr adds no terminating zero, so the string is built from the size it returned.
    EXPECT_EQ(std::string(value, static_cast<std::size_t>(size)), "https://bkt.storage.localhost:8443/files/x");

    auto const missing = editing::mark_internet_zone(opened.local_path.parent_path() / "gone.docx", "https://x/");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(records::ErrorKind::Io));
}

} // namespace
} // namespace vensilor::testing
