/*
 * Owns SQLite's connection and statement handles and turns its result codes into AppError. A query
 * goes through `prepare`, `bind`, repeated `step` calls and the column readers, which are valid
 * only while `step` has given a row. A Statement keeps a plain pointer to its Connection to fetch
 * error details, so the Connection must outlive it and stay at the same address.
 */
#include "store/sqlite_access.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include <sqlite3.h>

#include "records/json_writer.hpp"

namespace vensilor::store {

using records::AppError;
using records::Result;
using records::SqlCondition;

namespace {

// Payloads are mostly ASCII: that is skipped eight bytes at a time, and each run of other bytes
// is checked alone. A run ends at an ASCII byte, which no multi-byte sequence holds.
bool is_valid_text(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::uint64_t chunk = 0;
        if (at + sizeof chunk <= text.size()) {
            std::memcpy(&chunk, text.data() + at, sizeof chunk);
            // The mask picks the top bit of each of the eight bytes; all clear means all ASCII. In
            // seven letters followed by a two-byte character, the first chunk fails this test, the
            // letters are passed singly and the last two bytes are checked as one run.
            if ((chunk & 0x8080808080808080u) == 0) {
                at += sizeof chunk;
                continue;
            }
        }
        // Reached for the last few bytes of the text, or when the chunk holds a non-ASCII byte.
        // The cast matters where char is signed, as such bytes would then be negative.
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        std::size_t end = at + 1;
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80)
            ++end;
        if (!records::is_valid_utf8(text.substr(at, end - at)))
            return false;
        at = end;
    }
    return true;
}

} // namespace

Connection::Connection(Connection&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr))
    , m_watch(std::move(other.m_watch))
{
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        if (m_handle)
            sqlite3_close_v2(m_handle);
        // Only after the close, because SQLite's hooks hold a raw pointer to the watch.
        m_watch.reset();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_watch = std::move(other.m_watch);
    }
    return *this;
}

Connection::~Connection()
{
    if (m_handle)
        sqlite3_close_v2(m_handle);
    m_watch.reset();
}

// Call it right after the failure: SQLite keeps only the latest error, and another call on the
// connection may replace it.
AppError Connection::last_error() const
{
    if (!m_handle)
        return AppError::sql(SQLITE_MISUSE, "no connection");
    return AppError::sql(sqlite3_extended_errcode(m_handle), sqlite3_errmsg(m_handle));
}

Result<void> Connection::execute(char const* sql)
{
    if (sqlite3_exec(m_handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return last_error();
    return records::ok();
}

std::int64_t Connection::changes() const { return sqlite3_changes64(m_handle); }

// Autocommit is off between BEGIN and its end. SQLite ends a transaction by itself on some errors,
// so asking it is more reliable than remembering the BEGIN.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(m_handle) == 0; }

// The length is passed along, so `sql` need not end in a NUL. Only its first statement is
// compiled.
Result<Statement> Statement::prepare(Connection& connection, std::string_view sql)
{
    sqlite3_stmt* handle = nullptr;
    if (sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &handle, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(handle);
        return connection.last_error();
    }
    return Statement(connection, handle);
}

Statement::Statement(Statement&& other) noexcept
    : m_connection(other.m_connection)
    , m_handle(std::exchange(other.m_handle, nullptr))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_handle);
        m_connection = other.m_connection;
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(m_handle); }

// Call it before the first `step`, as SQLite refuses to bind to a statement under way. A parameter
// used twice, such as ?1, counts once.
Result<void> Statement::bind(std::initializer_list<std::string_view> values)
{
    if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(m_handle))
        return AppError::sql(SqlCondition::InvalidParameterCount);
    int index = 1;
    for (auto const value : values) {
        // A null pointer would bind NULL, not the empty text.
        char const* const text = value.data() ? value.data() : "";
        // SQLITE_TRANSIENT makes SQLite copy the text, so the views may end after this call.
        if (sqlite3_bind_text64(m_handle, index++, text, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
            return m_connection->last_error();
    }
    return records::ok();
}

Result<bool> Statement::step()
{
    switch (sqlite3_step(m_handle)) {
    case SQLITE_ROW:
        return true;
    case SQLITE_DONE:
        return false;
    default:
        return m_connection->last_error();
    }
}

Result<std::string> Statement::column_text(int index) const
{
    VENSILOR_TRY_ASSIGN(auto const text, column_text_view(index));
    return std::string(text);
}

Result<std::string_view> Statement::column_text_view(int index) const
{
    // The type is asked first because reading a number as text would convert it; NULL is refused
    // here too.
    if (sqlite3_column_type(m_handle, index) != SQLITE_TEXT)
        return AppError::sql(SqlCondition::InvalidColumnType);
    auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(m_handle, index));
    // The length is taken after the text, and it keeps any NUL bytes inside the value.
    std::string_view const value(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(m_handle, index)));
    if (!is_valid_text(value))
        return AppError::sql(SqlCondition::InvalidUtf8);
    return value;
}

// Without the type check, SQLite would give 0 for NULL and cut a fraction off silently.
Result<std::int64_t> Statement::column_integer(int index) const
{
    if (sqlite3_column_type(m_handle, index) != SQLITE_INTEGER)
        return AppError::sql(SqlCondition::InvalidColumnType);
    return static_cast<std::int64_t>(sqlite3_column_int64(m_handle, index));
}

} // namespace vensilor::store
