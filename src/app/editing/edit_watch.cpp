/*
 * Watches the copies of editing sessions, queues changes that have settled and ends sessions that
 * have been idle. Both passes list the account's sessions and take a size and modification time
 * from each copy, then compare them with what a tracker remembers from earlier calls. EditWatch
 * keeps the two trackers between calls, so the waits only work if the same object is used each
 * time. Waits are counted in the caller's WatchTime, while the wall clock serves only to judge a
 * file's age.
 */
#include "app/editing/edit_watch.hpp"

#include <algorithm>

#include <sys/stat.h>

#include "base/utf8.hpp"
#include "store/edits_table.hpp"

namespace vensilor::editing {

using records::EditSession;
using records::EditSessionState;
using records::Result;

namespace {

// closing is not tested here, so the change scan still covers such a session; the idle close
// excludes it separately.
bool is_watched(EditSession const& session)
{
    return session.state == EditSessionState::Editing && !session.pending_item;
}

// Whole seconds of worker time, as the waits are counted.
std::chrono::seconds whole_seconds(WatchTime span) { return std::chrono::duration_cast<std::chrono::seconds>(span); }

bool old_enough(records::UInt128 modified, std::chrono::system_clock::time_point wall_now)
{
    auto const now = std::chrono::duration_cast<std::chrono::nanoseconds>(wall_now.time_since_epoch()).count();
    if (now < 0)
        return false;
    auto const present = static_cast<records::UInt128>(now);
    auto const age = static_cast<records::UInt128>(std::chrono::nanoseconds(unknown_copy_age).count());
    // The values are unsigned, so the first test must come first: a file dated ten seconds ahead
    // would otherwise wrap round to an enormous age.
    return present >= modified && present - modified >= age;
}

} // namespace

std::optional<CopyStamp> read_copy_stamp(std::filesystem::path const& path)
{
    struct stat info { };
    // lstat does not follow links, so a symbolic link or a folder in the copy's place gives no
    // stamp and is not watched.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    CopyStamp stamp;
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005. A time before
    // 1970 is negative and would wrap, so modified keeps its default.
    if (info.st_mtim.tv_sec >= 0)
        stamp.modified = static_cast<records::UInt128>(info.st_mtim.tv_sec) * 1'000'000'000u
            + static_cast<records::UInt128>(info.st_mtim.tv_nsec);
    return stamp;
}

Result<std::vector<records::QueueItem>> scan_edit_changes(SettleTracker& tracker, store::Store const& store,
                                                          std::string_view account, WatchTime now)
{
    VENSILOR_TRY_ASSIGN(auto const sessions, store::list_edits(store, account));
    std::vector<records::QueueItem> queued;
    for (auto const& session : sessions) {
        if (!is_watched(session))
            continue;
        auto const stamp = read_copy_stamp(session.local_path);
        // An application may still be writing the file, so it is not staged until the tracker
        // reports its size and time as stable.
        if (!stamp
            || !watch::track_file_stability(tracker, base::to_scalar_values(session.local_path.string()), stamp->size,
                                            stamp->modified, now))
            continue;
        // A failure leaves the session as it was; the next cycle tries again.
        auto item = save_edit_change(store, account, session);
        // A file saved again with the same content has a new time but an equal checksum, and so
        // yields no item.
        if (item && *item)
            queued.push_back(std::move(**item));
    }
    return queued;
}

void forget_closed_edit_trackers(IdleTracker& tracker, std::vector<EditSession> const& sessions)
{
    // Drops entries of sessions ended elsewhere, by a finish or a discard, so that the tracker
    // does not grow with them.
    std::erase_if(tracker, [&](auto const& entry) {
        return std::none_of(sessions.begin(), sessions.end(),
                            [&](EditSession const& session) { return session.id == entry.first; });
    });
}

Result<std::vector<std::string>> close_idle_edits(IdleTracker& tracker, store::Store const& store,
                                                  std::string_view account, WatchTime now,
                                                  std::chrono::system_clock::time_point wall_now,
                                                  ClosedCheck const& closed_check)
{
    VENSILOR_TRY_ASSIGN(auto const sessions, store::list_edits(store, account));
    forget_closed_edit_trackers(tracker, sessions);
    std::vector<std::string> closed;
    for (auto const& session : sessions) {
        auto const stamp = read_copy_stamp(session.local_path);
        if (!stamp || !is_watched(session) || session.closing) {
            // Forgetting the entry makes the idle wait start from the beginning once the session
            // can be watched again.
            tracker.erase(session.id);
            continue;
        }
        // An existing record is left as it is; a new one starts its wait now and so goes no
        // further than the idle test in this pass.
        auto [it, inserted]
            = tracker.try_emplace(session.id, IdleRecord{now, std::nullopt, stamp->modified, stamp->size});
        IdleRecord& record = it->second;
        if (record.modified != stamp->modified || record.size != stamp->size) {
            record = IdleRecord{now, std::nullopt, stamp->modified, stamp->size};
            continue;
        }
        // Fractions are cut off, so 59.9 s counts as 59 and no wait ends early.
        if (whole_seconds(now - record.unchanged_since) < idle_time)
            continue;
        if (record.last_check && whole_seconds(now - *record.last_check) < check_spacing)
            continue;
        // Noted before the check, so the spacing applies whatever the answer is.
        record.last_check = now;
        // Inside this switch, continue leaves the session for a later pass, while break goes on to
        // end it. When the check gives Unknown, a copy last modified long enough ago is taken as
        // closed.
        switch (closed_check(session.local_path)) {
        case CopyState::Open:
            continue;
        case CopyState::Unknown:
            if (!old_enough(stamp->modified, wall_now))
                continue;
            break;
        case CopyState::Closed:
            break;
        }
        // An idle copy may still hold changes, for instance when queueing them failed. This hashes
        // the whole file, so it comes after the cheaper tests.
        if (edit_has_local_changes(session))
            continue;
        // A failure keeps the entry, so the next try comes after the check spacing.
        if (remove_edit_session(store, session)) {
            tracker.erase(session.id);
            closed.push_back(session.id);
        }
    }
    return closed;
}

EditWatch::EditWatch(platform::Clock& clock, ClosedCheck closed_check)
    : m_clock(clock)
    , m_closed_check(std::move(closed_check))
{
}

Result<std::size_t> EditWatch::scan(store::Store const& store, std::string_view account, WatchTime now)
{
    VENSILOR_TRY_ASSIGN(auto const queued, scan_edit_changes(m_settle, store, account, now));
    return queued.size();
}

Result<std::size_t> EditWatch::close_idle(store::Store const& store, std::string_view account, WatchTime now)
{
    // The wall time is read once, so every session in the pass is judged against the same moment.
    VENSILOR_TRY_ASSIGN(auto const closed,
                        close_idle_edits(m_idle, store, account, now, m_clock.wall_now(), m_closed_check));
    return closed.size();
}

} // namespace vensilor::editing
