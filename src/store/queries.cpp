/*
 * Runs single SQL statements for the table code, each through the same steps of prepare, bind and
 * step. The Store forms open a connection that lasts for the one call, while the Connection form
 * of run_write works on the caller's, so several writes can share a transaction. query_each_text
 * is built on query_each_row.
 */
#include "store/queries.hpp"

namespace vensilor::store {

using records::Result;

Result<std::int64_t> run_write(Connection& connection, std::string_view sql, Parameters parameters)
{
    VENSILOR_TRY_ASSIGN(auto statement, Statement::prepare(connection, sql));
    VENSILOR_TRY(statement.bind(parameters));
    // Stepped until no row is left, since a write may give rows too (RETURNING) and has to run to
    // its end.
    while (true) {
        VENSILOR_TRY_ASSIGN(bool const row, statement.step());
        if (!row)
            break;
    }
    return connection.changes();
}

Result<std::int64_t> run_write(Store const& store, std::string_view sql, Parameters parameters)
{
    VENSILOR_TRY_ASSIGN(auto connection, open_store(store));
    return run_write(connection, sql, parameters);
}

Result<std::optional<std::string>> query_text(Store const& store, std::string_view sql, Parameters parameters)
{
    VENSILOR_TRY_ASSIGN(auto connection, open_store(store));
    // Declared after the connection, so destroyed before it: the statement is finalised while its
    // connection is still open.
    VENSILOR_TRY_ASSIGN(auto statement, Statement::prepare(connection, sql));
    VENSILOR_TRY(statement.bind(parameters));
    // Stepped once only, so any further rows are left unread.
    VENSILOR_TRY_ASSIGN(bool const row, statement.step());
    if (!row)
        return std::optional<std::string>{};
    // The text has to outlive the statement, which ends with this call, hence an owned string and
    // not a view.
    VENSILOR_TRY_ASSIGN(auto text, statement.column_text(0));
    return std::optional<std::string>(std::move(text));
}

Result<std::optional<std::int64_t>> query_integer(Store const& store, std::string_view sql, Parameters parameters)
{
    VENSILOR_TRY_ASSIGN(auto connection, open_store(store));
    VENSILOR_TRY_ASSIGN(auto statement, Statement::prepare(connection, sql));
    VENSILOR_TRY(statement.bind(parameters));
    VENSILOR_TRY_ASSIGN(bool const row, statement.step());
    if (!row)
        return std::optional<std::int64_t>{};
    VENSILOR_TRY_ASSIGN(auto value, statement.column_integer(0));
    return std::optional<std::int64_t>(value);
}

Result<void> query_each_row(Store const& store, std::string_view sql, Parameters parameters,
                            std::function<Result<void>(Statement&)> const& row)
{
    VENSILOR_TRY_ASSIGN(auto connection, open_store(store));
    VENSILOR_TRY_ASSIGN(auto statement, Statement::prepare(connection, sql));
    VENSILOR_TRY(statement.bind(parameters));
    while (true) {
        VENSILOR_TRY_ASSIGN(bool const more, statement.step());
        if (!more)
            return records::ok();
        // Runs with the statement still open on its row, so a slow `row` keeps the connection open
        // for longer.
        VENSILOR_TRY(row(statement));
    }
}

Result<void> query_each_text(Store const& store, std::string_view sql, Parameters parameters,
                             std::function<Result<void>(std::string_view)> const& row)
{
    return query_each_row(store, sql, parameters, [&](Statement& statement) -> Result<void> {
        // A column that cannot be read ends the walk just as a failure of `row` does.
        VENSILOR_TRY_ASSIGN(auto const text, statement.column_text_view(0));
        return row(text);
    });
}

} // namespace vensilor::store
