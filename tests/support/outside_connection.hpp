#pragma once

#include <filesystem>

#include <sqlite3.h>

namespace vensilor::testing {

// Runs `sql` through a connection of its own, not one the store opened: none of the program's
// hooks see it, as none see a write of another process.
inline bool write_from_outside(std::filesystem::path const& database, char const* sql)
{
    sqlite3* handle = nullptr;
    bool const done = sqlite3_open_v2(database.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_busy_timeout(handle, 5000) == SQLITE_OK
        && sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(handle);
    return done;
}

} // namespace vensilor::testing
