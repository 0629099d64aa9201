#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

// The program's one error type. Every fallible operation returns Result<T> (records/result.hpp)
// holding either its value or an AppError; nothing is thrown across a module line.
//
// Two groups of kinds:
//  - Io, Sql, Json, Network wrap a failure of a resource and keep it as their cause; their
//    display text is fixed and says only which resource failed.
//  - Api, TwoFactorSetupRequired, SignInRejected, Invalid carry no cause.
//
// The display text is what the user sees (commands answer the page with it, the worker stores
// it in a queue item). The page compares some of these texts exactly: change them on both sides.
// Causes reach only the error log and developer output, and must never hold a secret.
namespace vensilor::records {

enum class ErrorKind : std::uint8_t {
    Io,
    Sql,
    Json,
    Network,
    Api,
    TwoFactorSetupRequired,
    SignInRejected,
    Invalid,
};

std::string_view error_kind_name(ErrorKind kind);

// Conditions of the store's access layer that are not SQLite failures.
enum class SqlCondition : std::uint8_t {
    QueryReturnedNoRows,
    InvalidColumnType,
    InvalidUtf8,
    InvalidParameterCount,
    InvalidPath,
};

// A wrapped failure: its own text, a code of its domain (errno for Io, the extended result code
// for Sql, the client's code for Network; 0 where there is none) and its own further cause.
class ErrorCause {
public:
    explicit ErrorCause(std::string text, int code = 0, std::unique_ptr<ErrorCause> source = {});
    ErrorCause(ErrorCause const& other);
    ErrorCause& operator=(ErrorCause const& other);
    ErrorCause(ErrorCause&&) noexcept = default;
    ErrorCause& operator=(ErrorCause&&) noexcept = default;
    ~ErrorCause() = default;

    std::string const& text() const { return m_text; }
    int code() const { return m_code; }
    ErrorCause const* source() const { return m_source.get(); }

private:
    std::string m_text;
    int m_code;
    std::unique_ptr<ErrorCause> m_source;
};

class AppError {
public:
    // Io: a failed file-system operation. `operation` says what was tried, e.g. "create folder".
    static AppError io(std::error_code code, std::string_view operation);
    static AppError io_errno(int errno_value, std::string_view operation);

    // Sql: a failure SQLite reports (extended result code; the primary is its low byte) ...
    static AppError sql(int extended_code, std::string_view message);
    // ... or a condition of the access layer, e.g. a getter whose query found no row.
    static AppError sql(SqlCondition condition);

    // Json: a reader error with its 1-based position, or a writer error (line 0: no position).
    static AppError json(std::string_view message, std::size_t line, std::size_t column);
    static AppError json_write(std::string_view message);

    // Network: an HTTP client failure; `source` is its own cause (e.g. a body that did not decode).
    static AppError network(std::string_view message, int client_code = 0, std::unique_ptr<ErrorCause> source = {});

    static AppError api(std::uint16_t status);
    static AppError two_factor_setup_required();
    static AppError sign_in_rejected();

    // Invalid: a refusal whose text is a constant of the program, never built at run time.
    template <std::size_t N>
    static AppError invalid(char const (&text)[N])
    {
        return AppError(ErrorKind::Invalid, std::string_view(text, N - 1));
    }

    AppError(AppError const& other);
    AppError& operator=(AppError const& other);
    AppError(AppError&&) noexcept = default;
    AppError& operator=(AppError&&) noexcept = default;
    ~AppError() = default;

    ErrorKind kind() const { return m_kind; }
    bool is(ErrorKind kind) const { return m_kind == kind; }

    // The status of Api; 0 for every other kind.
    std::uint16_t api_status() const { return m_kind == ErrorKind::Api ? m_status : 0; }

    // The refusal text of Invalid; empty for every other kind.
    std::string_view invalid_text() const;

    // The user-facing text: the only form shown to the user, stored in a record or sent to the page.
    std::string display_text() const;

    // For developers only: the kind's name and the carried value, e.g. `Api(404)`, `Invalid("…")`.
    std::string debug_text() const;

    // The wrapped failure of Io, Sql, Json and Network; null for the other four kinds.
    ErrorCause const* source() const { return m_cause.get(); }
    ErrorCause const* cause() const { return source(); }

    // The SQLite extended result code, errno, or client code of the cause; 0 when there is none.
    int cause_code() const { return m_cause ? m_cause->code() : 0; }

    // True for the store's "query returned no rows" condition.
    bool is_no_row() const;
    // True for that condition of the store's access layer.
    bool is_condition(SqlCondition condition) const;

private:
    AppError(ErrorKind kind, std::string_view invalid_text);
    AppError(ErrorKind kind, std::unique_ptr<ErrorCause> cause);

    ErrorKind m_kind;
    std::uint16_t m_status = 0;
    std::string_view m_invalid_text;
    std::unique_ptr<ErrorCause> m_cause;
    SqlCondition m_condition = SqlCondition::QueryReturnedNoRows;
    bool m_has_condition = false;
};

// The names the rest of the program uses for the same queries.
inline std::string app_error_message(AppError const& error) { return error.display_text(); }
inline std::string app_error_debug(AppError const& error) { return error.debug_text(); }
inline ErrorCause const* app_error_source(AppError const& error) { return error.source(); }
inline ErrorCause const* app_error_cause(AppError const& error) { return error.source(); }

} // namespace vensilor::records
