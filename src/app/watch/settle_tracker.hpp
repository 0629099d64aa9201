#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "records/uint128.hpp"

// How long a file has kept its size and last-write time, in worker time. The worker keeps one
// tracker for watched folders and one for edit copies, for its whole life; a caller removes the
// records of files it no longer sees.
namespace vensilor::watch {

inline constexpr std::chrono::seconds settle_time{3};

struct SettleRecord {
    records::UInt128 modified = 0; // nanoseconds since 1970
    std::uint64_t size = 0;
    std::chrono::nanoseconds first_seen{}; // worker time since which both stayed the same
};

// By the file's full path as text.
using SettleTracker = std::unordered_map<std::string, SettleRecord>;

// Records what the file shows now; true once it is not empty and has shown the same size and time
// for three seconds or more. Any change starts the wait again.
bool track_file_stability(SettleTracker& tracker, std::string_view key, std::uint64_t size, records::UInt128 modified,
                          std::chrono::nanoseconds now);

} // namespace vensilor::watch
