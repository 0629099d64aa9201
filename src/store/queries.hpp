#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_reader.hpp"
#include "records/result.hpp"
#include "store/store.hpp"

// The one-operation pattern: open a connection, prepare one statement, bind every parameter as
// text, step, read, finalise and close, on success and failure alike.
namespace vensilor::store {

using Parameters = std::initializer_list<std::string_view>;

// Runs a write; gives the number of rows it changed.
records::Result<std::int64_t> run_write(Store const& store, std::string_view sql, Parameters parameters);

// Runs a write on an open connection (inside a transaction); gives the rows changed.
records::Result<std::int64_t> run_write(Connection& connection, std::string_view sql, Parameters parameters);

// The first row's column 0 as text; none when there is no row.
records::Result<std::optional<std::string>> query_text(Store const& store, std::string_view sql, Parameters parameters);

// The first row's column 0 as an integer; none when there is no row.
records::Result<std::optional<std::int64_t>> query_integer(Store const& store, std::string_view sql,
                                                           Parameters parameters);

class Statement;

// Hands each row's statement, stepped onto it, to `row` in order; the first failure stops the query.
records::Result<void> query_each_row(Store const& store, std::string_view sql, Parameters parameters,
                                     std::function<records::Result<void>(Statement&)> const& row);

// Hands each row's column 0, as text, to `row` in order; the first failure stops the query. The
// text is SQLite's own, valid only during the call.
records::Result<void> query_each_text(Store const& store, std::string_view sql, Parameters parameters,
                                      std::function<records::Result<void>(std::string_view)> const& row);

// Every row's payload read as a T; one bad row fails the whole list.
template <typename T>
records::Result<std::vector<T>> list_payloads(Store const& store, std::string_view sql, Parameters parameters)
{
    std::vector<T> records;
    VENSILOR_TRY(query_each_text(store, sql, parameters, [&](std::string_view payload) -> records::Result<void> {
        // Read in place: a record is large, and a copy moved in would cost one more move each.
        return records::read_json_into(payload, records.emplace_back());
    }));
    return records;
}

// The one row's payload read as a T; no row is Sql with the no-row condition.
template <typename T>
records::Result<T> get_payload(Store const& store, std::string_view sql, Parameters parameters)
{
    VENSILOR_TRY_ASSIGN(auto payload, query_text(store, sql, parameters));
    if (!payload)
        return records::AppError::sql(records::SqlCondition::QueryReturnedNoRows);
    return records::from_json<T>(*payload);
}

} // namespace vensilor::store
