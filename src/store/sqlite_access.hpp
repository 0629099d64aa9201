#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "records/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

// A thin owner of SQLite's C handles. Every value is bound as TEXT by position (?1, ?2, ...);
// columns are checked for their type and for valid UTF-8 before they are handed on.
namespace vensilor::store {

// What a connection's hooks keep while it is open; let go only after the handle is closed.
class ConnectionWatch {
public:
    virtual ~ConnectionWatch() = default;
};

class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* handle)
        : m_handle(handle)
    {
    }
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;
    ~Connection();

    sqlite3* handle() const { return m_handle; }

    void watch(std::unique_ptr<ConnectionWatch> watch) { m_watch = std::move(watch); }

    // Runs one or more statements without parameters.
    records::Result<void> execute(char const* sql);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    bool in_transaction() const;

    // The connection's last failure as an AppError (Sql).
    records::AppError last_error() const;

private:
    sqlite3* m_handle = nullptr;
    std::unique_ptr<ConnectionWatch> m_watch;
};

class Statement {
public:
    static records::Result<Statement> prepare(Connection& connection, std::string_view sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(Statement const&) = delete;
    Statement& operator=(Statement const&) = delete;
    ~Statement();

    // Binds ?1, ?2, ... in order; their number must be the statement's.
    records::Result<void> bind(std::initializer_list<std::string_view> values);

    // True while it gives a row; false once done.
    records::Result<bool> step();

    records::Result<std::string> column_text(int index) const;
    // The same text without a copy, valid until the next step or the statement's end.
    records::Result<std::string_view> column_text_view(int index) const;
    records::Result<std::int64_t> column_integer(int index) const;

private:
    Statement(Connection& connection, sqlite3_stmt* handle)
        : m_connection(&connection)
        , m_handle(handle)
    {
    }

    Connection* m_connection;
    sqlite3_stmt* m_handle;
};

// Runs `body` inside "BEGIN IMMEDIATE" ... "COMMIT"; rolls back when it fails or COMMIT fails.
// The write lock is taken at the start, where the busy timeout applies: a deferred transaction
// that has read first fails at once with SQLITE_BUSY when another writer got there before it.
template <typename Body>
records::Result<void> in_transaction(Connection& connection, Body&& body)
{
    VENSILOR_TRY(connection.execute("BEGIN IMMEDIATE"));
    records::Result<void> result = body();
    if (result)
        result = connection.execute("COMMIT");
    if (connection.in_transaction())
        (void)connection.execute("ROLLBACK");
    return result;
}

} // namespace vensilor::store
