#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/editing/edit_sessions.hpp"
#include "app/watch/settle_tracker.hpp"
#include "platform/clock.hpp"
#include "records/edit_session.hpp"
#include "records/queue_item.hpp"
#include "records/result.hpp"
#include "records/uint128.hpp"
#include "store/store.hpp"

// Nobody tells the program when the user saves or closes a working copy, so the worker looks at
// each copy every cycle: a change that has stayed still for 3 seconds becomes a version upload,
// and a copy unchanged for 90 seconds, closed in its application and with nothing left to save
// ends its session. Times are worker time (monotonic, from the worker's start), except the
// 12-hour rule, which compares the system clock with the copy's last write.
namespace vensilor::editing {

using WatchTime = std::chrono::nanoseconds;

inline constexpr std::chrono::seconds idle_time{90};
inline constexpr std::chrono::seconds check_spacing{30};
inline constexpr std::chrono::seconds unknown_copy_age{43'200};

// A file's size and last-write time (nanoseconds since 1970, 0 before it), read without
// following a link; none when it cannot be read.
struct CopyStamp {
    std::uint64_t size = 0;
    records::UInt128 modified = 0;

    bool operator==(CopyStamp const&) const = default;
};
std::optional<CopyStamp> read_copy_stamp(std::filesystem::path const& path);

// The settle rule of watched files: not empty, size and last-write time unchanged for 3 s.
using SettleTracker = watch::SettleTracker;

struct IdleRecord {
    WatchTime unchanged_since{};
    std::optional<WatchTime> last_check{};
    records::UInt128 modified = 0;
    std::uint64_t size = 0;
};
using IdleTracker = std::unordered_map<std::string, IdleRecord>;

// Queues each settled change of an editing session without a pending save; the items queued,
// in the order of the sessions. Only the failure to list the sessions is returned.
records::Result<std::vector<records::QueueItem>> scan_edit_changes(SettleTracker& tracker, store::Store const& store,
                                                                   std::string_view account, WatchTime now);

// Removes the sessions whose copies are idle and closed; their ids. Only the failure to list the
// sessions is returned.
records::Result<std::vector<std::string>> close_idle_edits(IdleTracker& tracker, store::Store const& store,
                                                           std::string_view account, WatchTime now,
                                                           std::chrono::system_clock::time_point wall_now,
                                                           ClosedCheck const& closed_check);

// Keeps only the entries of the listed sessions.
void forget_closed_edit_trackers(IdleTracker& tracker, std::vector<records::EditSession> const& sessions);

// Both trackers for the worker's life, with the clock and closed-check the idle close uses.
class EditWatch {
public:
    EditWatch(platform::Clock& clock, ClosedCheck closed_check);

    records::Result<std::size_t> scan(store::Store const& store, std::string_view account, WatchTime now);
    records::Result<std::size_t> close_idle(store::Store const& store, std::string_view account, WatchTime now);

private:
    platform::Clock& m_clock;
    ClosedCheck m_closed_check;
    SettleTracker m_settle;
    IdleTracker m_idle;
};

} // namespace vensilor::editing
