#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/destination.hpp"
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

namespace vensilor::records {

enum class QueueItemState : std::uint8_t {
    Queued,
    Uploading,
    Failed,
    Completed,
    Cancelling,
    Cancelled,
};

inline constexpr std::array<std::string_view, 6> queue_item_state_names = {
    "queued", "uploading", "failed", "completed", "cancelling", "cancelled",
};

constexpr std::string_view state_name(QueueItemState state)
{
    return queue_item_state_names[static_cast<std::size_t>(state)];
}

// Completed and cancelled items never change state again.
constexpr bool has_ended(QueueItemState state)
{
    return state == QueueItemState::Completed || state == QueueItemState::Cancelled;
}

// One part that the storage accepted. The keys keep their capitals: `PartNumber`, `ETag`.
struct UploadPart {
    std::uint64_t part_number = 0; // counted from 1
    std::string etag{};

    bool operator==(UploadPart const&) const = default;
};

// The server file that a queue item uploads a new version of.
struct VersionTarget {
    std::string file_uuid{};
    std::string client_uuid{};
    std::uint32_t base_version = 0;
    std::string edit_id{}; // the editing session whose change is uploaded

    bool operator==(VersionTarget const&) const = default;
};

// One queued upload. Always stored and written back whole; every key is always written.
struct QueueItem {
    std::string id{}; // a v4 UUID; also the store row's id and the spool file's name
    std::optional<std::string> operation_uuid{};
    std::string account{};
    std::filesystem::path source{};
    std::filesystem::path spool{};
    std::string file_name{};
    std::uint64_t file_size = 0;
    std::string content_type{};
    std::string checksum{};                    // Base64 SHA-256 of the whole file
    std::vector<std::string> part_checksums{}; // one per 5 MiB part; empty for a single-part file
    std::optional<Destination> destination{};  // none for a new version
    QueueItemState state = QueueItemState::Queued;
    std::optional<std::string> session{};
    std::vector<UploadPart> parts{}; // ascending part_number
    std::optional<std::string> web_url{};
    std::optional<std::string> error{};
    std::uint32_t attempts = 0;
    std::uint64_t retry_at = 0; // Unix seconds; 0 means no wait
    std::optional<VersionTarget> version_of{};

    bool operator==(QueueItem const&) const = default;
};

void write_record(JsonWriter& writer, QueueItemState value);
bool read_record(JsonReader& reader, QueueItemState& out);
void write_record(JsonWriter& writer, UploadPart const& value);
bool read_record(JsonReader& reader, UploadPart& out);
void write_record(JsonWriter& writer, VersionTarget const& value);
bool read_record(JsonReader& reader, VersionTarget& out);
void write_record(JsonWriter& writer, QueueItem const& value);
bool read_record(JsonReader& reader, QueueItem& out);

} // namespace vensilor::records
