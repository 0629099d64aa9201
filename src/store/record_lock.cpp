/*
 * Gives each key its own mutex in a shared registry, where a lock counts itself in before waiting
 * and out after unlocking, so that only the last user erases the entry.
 */
#include "store/record_lock.hpp"

#include <map>
#include <mutex>

namespace vensilor::store {

namespace {

struct Entry {
    std::mutex mutex;
    int users = 0;
};

// Entries live while someone holds or waits for them; std::map keeps their addresses stable.
std::mutex registry_mutex;
std::map<std::string, Entry>& registry()
{
    static std::map<std::string, Entry> entries;
    return entries;
}

} // namespace

RecordLock::RecordLock(std::string key)
    : m_key(std::move(key))
{
    Entry* entry = nullptr;
    {
        std::lock_guard guard(registry_mutex);
        entry = &registry()[m_key];
        ++entry->users;
    }
    // Waits outside the registry mutex, since holding it here would stall locks on every other
    // key.
    entry->mutex.lock();
    m_entry = entry;
}

RecordLock::~RecordLock()
{
    auto* entry = static_cast<Entry*>(m_entry);
    entry->mutex.unlock();
    std::lock_guard guard(registry_mutex);
    if (--entry->users == 0)
        registry().erase(m_key);
}

// The newlines keep the parts apart: account "a" with id "bc" and account "ab" with id "c" give
// different keys.
std::string record_key(std::string_view table, std::string_view account, std::string_view id)
{
    std::string key(table);
    key += '\n';
    key += account;
    key += '\n';
    key += id;
    return key;
}

} // namespace vensilor::store
