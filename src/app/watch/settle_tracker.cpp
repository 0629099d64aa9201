/*
 * Waits for a file to stop changing by restarting its stored time whenever the size or
 * modification time differs.
 */
#include "app/watch/settle_tracker.hpp"

namespace vensilor::watch {

bool track_file_stability(SettleTracker& tracker, std::string_view key, std::uint64_t size, records::UInt128 modified,
                          std::chrono::nanoseconds now)
{
    auto [it, inserted] = tracker.try_emplace(std::string(key), SettleRecord{modified, size, now});
    auto& record = it->second;
    if (!inserted && (record.size != size || record.modified != modified))
        record = SettleRecord{modified, size, now};
    // First seen at 10 s, an unchanged file settles at 13 s, not at 12.9.
    return record.size > 0 && now >= record.first_seen && now - record.first_seen >= settle_time;
}

} // namespace vensilor::watch
