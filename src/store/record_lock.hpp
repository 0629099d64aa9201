#pragma once

#include <string>
#include <string_view>

// Process-wide locks by record, so that a read-change-write of one settings row, queue item or
// editing session cannot lose a change made at the same time. Hold one only around the local
// cycle: never across a request, and never take a second one while holding it.
namespace vensilor::store {

class RecordLock {
public:
    explicit RecordLock(std::string key);
    RecordLock(RecordLock const&) = delete;
    RecordLock& operator=(RecordLock const&) = delete;
    ~RecordLock();

private:
    std::string m_key;
    void* m_entry;
};

// The lock key of one account's row in a table.
std::string record_key(std::string_view table, std::string_view account, std::string_view id);

} // namespace vensilor::store
