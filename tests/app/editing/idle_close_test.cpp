// The idle close on real copies and a real store, its times given by hand: worker time for the
// waits, the wall clock for the 12-hour rule of copies whose state is unknown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/editing/edit_fixture.hpp"
#include "app/editing/edit_watch.hpp"

namespace vensilor::testing {
namespace {

using editing::CopyState;
using records::EditSessionState;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The tracker is a member, so it lives through the passes of one test, and a run of passes with
// growing `at` plays out a wait without sleeping. Worker time and m_wall are independent: a test
// moves either one alone.
class IdleCloseTest : public EditingTest {
protected:
    // One idle-close pass at worker time `at`; the ids it removed.
    std::vector<std::string> pass(milliseconds at, editing::ClosedCheck const& check)
    {
        // A failed pass is reported by the expectation and then looks like an empty list, so a
        // test that expects nothing to close still fails.
        auto closed = editing::close_idle_edits(m_idle, store(), key(), at, m_wall, check);
        EXPECT_TRUE(closed) << closed.error().debug_text();
        return closed ? *closed : std::vector<std::string>{};
    }

    // The check keeps a reference to `state`, so a test can change its variable between passes,
    // and the variable has to outlive the check. m_checks counts the calls, which tells a copy
    // that was asked and kept from one that was not asked.
    editing::ClosedCheck answering(CopyState const& state)
    {
        return [this, &state](std::filesystem::path const&) {
            ++m_checks;
            return state;
        };
    }

    static void set_last_write(std::filesystem::path const& path, std::chrono::system_clock::time_point when)
    {
        // The time is split into whole seconds and the nanoseconds left over: 1'500'000'000
        // becomes {1, 500'000'000}. Times before 1970 would give a negative remainder, which
        // utimensat refuses. The access time and the modification time get the same value.
        auto const since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        timespec const times[2]
            = {{since / 1'000'000'000, since % 1'000'000'000}, {since / 1'000'000'000, since % 1'000'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    editing::IdleTracker m_idle;
    std::chrono::system_clock::time_point m_wall = std::chrono::system_clock::now();
    int m_checks = 0;
};

TEST_F(IdleCloseTest, AClosedCopyUnchangedForNinetySecondsEndsItsSession)
{
    auto const opened = open_session();
    CopyState const closed = CopyState::Closed;
    // The first pass only starts the wait. At 89'999 ms, one millisecond short, the copy is not
    // even asked about, so m_checks is still 0.
    EXPECT_TRUE(pass(seconds(0), answering(closed)).empty());
    EXPECT_TRUE(pass(milliseconds(89'999), answering(closed)).empty());
    EXPECT_EQ(m_checks, 0);
    EXPECT_EQ(pass(seconds(90), answering(closed)), std::vector<std::string>{opened.id});
    EXPECT_EQ(m_checks, 1);
    EXPECT_FALSE(session_exists(opened.id));
    // The directory around the copy goes as well, not just the file.
    EXPECT_FALSE(std::filesystem::exists(opened.local_path.parent_path()));
    EXPECT_TRUE(m_idle.empty());
}

TEST_F(IdleCloseTest, AnOpenCopyIsAskedAgainOnlyEveryThirtySeconds)
{
    auto const opened = open_session();
    CopyState state = CopyState::Open;
    for (int at = 0; at <= 149; at += 1)
        EXPECT_TRUE(pass(seconds(at), answering(state)).empty());
    // The wait ends at 90, and each answer of Open puts the next check 30 s later: 90, 120, then
    // 150, which lies just past the loop.
    EXPECT_EQ(m_checks, 2) << "at 90 and 120";
    state = CopyState::Closed;
    EXPECT_EQ(pass(seconds(150), answering(state)), std::vector<std::string>{opened.id});
}

TEST_F(IdleCloseTest, AnUnknownCopyEndsOnlyTwelveHoursAfterItsLastWrite)
{
    auto const opened = open_session();
    CopyState const unknown = CopyState::Unknown;
    // Eleven hours is under the limit, so the check at 90 asks, gets Unknown and keeps the
    // session.
    set_last_write(opened.local_path, m_wall - std::chrono::hours(11));
    EXPECT_TRUE(pass(seconds(0), answering(unknown)).empty());
    EXPECT_TRUE(pass(seconds(90), answering(unknown)).empty());
    m_wall += std::chrono::hours(2); // a last write in the future of the clock is not old either
    set_last_write(opened.local_path, m_wall + std::chrono::hours(1));
    // The changed write time restarts the wait at 91, so 181 is the first pass that can ask again.
    EXPECT_TRUE(pass(seconds(91), answering(unknown)).empty());
    EXPECT_TRUE(pass(seconds(181), answering(unknown)).empty());
    // Exactly twelve hours is old enough. The wait begins anew at 200 and ends at 290.
    set_last_write(opened.local_path, m_wall - std::chrono::hours(12));
    EXPECT_TRUE(pass(seconds(200), answering(unknown)).empty()) << "a new last write starts the wait";
    EXPECT_EQ(pass(seconds(290), answering(unknown)), std::vector<std::string>{opened.id});
}

TEST_F(IdleCloseTest, AChangeDuringTheWaitStartsItAgainAndClearsTheLastCheck)
{
    auto const opened = open_session();
    CopyState state = CopyState::Open;
    pass(seconds(0), answering(state));
    pass(seconds(90), answering(state));
    ASSERT_EQ(m_checks, 1);
    save_copy(opened, "a longer change of the copy");
    // This pass notices the change and moves the end of the wait to 190. If the check made at 90
    // were still remembered, the next one would be due at 120 and the pass at 189 would ask.
    pass(seconds(100), answering(state));
    state = CopyState::Closed;
    EXPECT_TRUE(pass(seconds(189), answering(state)).empty());
    EXPECT_EQ(m_checks, 1);
    // Changed and not yet uploaded: asked, but kept until the change is saved.
    EXPECT_TRUE(pass(seconds(190), answering(state)).empty());
    EXPECT_EQ(m_checks, 2);
    EXPECT_TRUE(session_exists(opened.id));
}

// Each case gets a session of its own and deletes it at the end, so the next one starts with an
// empty store. The passes run to 300 s, well beyond the 90 s wait, and the tracker must stay
// empty: such sessions do not even begin to wait.
TEST_F(IdleCloseTest, SessionsWithSomethingLeftToSaveAreNeverAsked)
{
    struct Case {
        EditSessionState state;
        bool pending;
        bool closing;
    };
    for (auto const& [state, pending, closing] : {
             Case{EditSessionState::Saving, true, false},
             Case{EditSessionState::Conflict, false, false},
             Case{EditSessionState::Failed, true, false},
             Case{EditSessionState::Editing, true, false},
             Case{EditSessionState::Editing, false, true},
         }) {
        auto opened = open_session();
        opened.state = state;
        if (pending)
            opened.pending_item = "00000000-0000-4000-8000-000000000001";
        opened.closing = closing;
        // The pass is given the store and not `opened`, so the changed fields count only once they
        // are saved.
        ASSERT_TRUE(store::save_edit(store(), key(), opened.id, opened));
        CopyState const closed = CopyState::Closed;
        for (int at = 0; at <= 300; at += 10)
            EXPECT_TRUE(pass(seconds(at), answering(closed)).empty());
        EXPECT_EQ(m_checks, 0) << records::state_name(state);
        EXPECT_TRUE(m_idle.empty());
        ASSERT_TRUE(store::delete_edit(store(), key(), opened.id));
    }
}

TEST_F(IdleCloseTest, ACopyHeldByAnotherProcessOrBesideALockFileStaysOpen)
{
    auto const held = open_session();
    FileHolder holder(held.local_path);
    // Without this the child might not have the file open, and the pass at 90 would prove nothing
    // about held copies.
    ASSERT_TRUE(holder.holding());
    auto const locked = open_session();
    // Office programs put an owner file whose name starts with "~$" beside an open document; this
    // one lies in the directory of the copy.
    auto const lock = locked.local_path.parent_path() / "~$ient contact sheet.docx";
    write_file(lock, "owner");

    pass(seconds(0), editing::edit_copy_closed);
    EXPECT_TRUE(pass(seconds(90), editing::edit_copy_closed).empty());
    holder.release();
    std::filesystem::remove(lock);
    // Both copies are free by now, but the check at 90 found them in use, so 119 is one second too
    // early for the next.
    EXPECT_TRUE(pass(seconds(119), editing::edit_copy_closed).empty()) << "the next check comes 30 s later";
    auto const closed = pass(seconds(120), editing::edit_copy_closed);
    EXPECT_EQ(closed.size(), 2u);
    EXPECT_FALSE(session_exists(held.id));
    EXPECT_FALSE(session_exists(locked.id));
}

// The session is deleted behind the tracker's back; the next pass must drop its entry and keep the
// other one.
TEST_F(IdleCloseTest, ForgottenSessionsLeaveTheTracker)
{
    auto const first = open_session();
    auto const second = open_session();
    CopyState const open = CopyState::Open;
    pass(seconds(0), answering(open));
    EXPECT_EQ(m_idle.size(), 2u);
    ASSERT_TRUE(store::delete_edit(store(), key(), first.id));
    pass(seconds(1), answering(open));
    EXPECT_EQ(m_idle.size(), 1u);
    EXPECT_TRUE(m_idle.contains(second.id));
}

// Here the worker runs the idle close itself, on the fixture's clock. The first cycle starts the
// wait, 44 steps of 2 s reach 88 s, and one more step reaches 90 s. The page is told exactly once.
TEST_F(EditingTest, TheWorkerClosesAnIdleClosedCopyAndTellsThePage)
{
    auto const opened = open_session();
    cycle();
    auto const events_before = changed_events();
    for (int i = 0; i < 44; ++i) {
        clock().advance(seconds(2));
        cycle();
    }
    EXPECT_TRUE(session_exists(opened.id)) << "88 s";
    clock().advance(seconds(2));
    cycle();
    EXPECT_FALSE(session_exists(opened.id));
    EXPECT_EQ(changed_events(), events_before + 1);
}

} // namespace
} // namespace vensilor::testing
