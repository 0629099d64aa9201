/*
 * Builds the program's errors and turns them into text. The static factories pick the kind, format
 * what went wrong once, at creation, and store it as an owned ErrorCause, or fill in a status or a
 * fixed text instead. Causes form a chain of unique_ptr, so copying an error or a cause clones
 * everything behind it. Later, display_text() and debug_text() only switch on the kind: the first
 * leaves the cause out, the second prints the outermost cause's text.
 */
#include "records/app_error.hpp"

#include <cstring>
#include <utility>

namespace vensilor::records {

namespace {

// ErrorCause's copy constructor calls this again for its own source, so one call duplicates the
// whole chain; a null cause stays null.
std::unique_ptr<ErrorCause> clone(std::unique_ptr<ErrorCause> const& cause)
{
    return cause ? std::make_unique<ErrorCause>(*cause) : nullptr;
}

std::string_view condition_text(SqlCondition condition)
{
    switch (condition) {
    case SqlCondition::QueryReturnedNoRows:
        return "query returned no rows";
    case SqlCondition::InvalidColumnType:
        return "invalid column type";
    case SqlCondition::InvalidUtf8:
        return "column text is not valid UTF-8";
    case SqlCondition::InvalidParameterCount:
        return "wrong number of statement parameters";
    case SqlCondition::InvalidPath:
        return "database path cannot be passed to SQLite";
    }
    // The switch has no default label, so compilers can warn about an enumerator without a text; a
    // value outside the enum ends here.
    return "unknown store condition";
}

} // namespace

std::string_view error_kind_name(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Io:
        return "Io";
    case ErrorKind::Sql:
        return "Sql";
    case ErrorKind::Json:
        return "Json";
    case ErrorKind::Network:
        return "Network";
    case ErrorKind::Api:
        return "Api";
    case ErrorKind::TwoFactorSetupRequired:
        return "TwoFactorSetupRequired";
    case ErrorKind::SignInRejected:
        return "SignInRejected";
    case ErrorKind::Invalid:
        return "Invalid";
    }
    return "Unknown";
}

ErrorCause::ErrorCause(std::string text, int code, std::unique_ptr<ErrorCause> source)
    : m_text(std::move(text))
    , m_code(code)
    , m_source(std::move(source))
{
}

ErrorCause::ErrorCause(ErrorCause const& other)
    : m_text(other.m_text)
    , m_code(other.m_code)
    , m_source(clone(other.m_source))
{
}

ErrorCause& ErrorCause::operator=(ErrorCause const& other)
{
    if (this != &other) {
        m_text = other.m_text;
        m_code = other.m_code;
        // The clone is complete before the old chain is released, so assigning from a cause
        // further down this object's own chain still reads live data.
        m_source = clone(other.m_source);
    }
    return *this;
}

AppError::AppError(ErrorKind kind, std::string_view invalid_text)
    : m_kind(kind)
    , m_invalid_text(invalid_text)
{
}

AppError::AppError(ErrorKind kind, std::unique_ptr<ErrorCause> cause)
    : m_kind(kind)
    , m_cause(std::move(cause))
{
}

// Only the cause needs cloning. m_invalid_text is copied as a view, so its characters must outlive
// every copy of the error.
AppError::AppError(AppError const& other)
    : m_kind(other.m_kind)
    , m_status(other.m_status)
    , m_invalid_text(other.m_invalid_text)
    , m_cause(clone(other.m_cause))
    , m_condition(other.m_condition)
    , m_has_condition(other.m_has_condition)
{
}

AppError& AppError::operator=(AppError const& other)
{
    if (this != &other) {
        // Cloning the cause may throw; doing it in a separate object first leaves this error
        // unchanged then, and the move that follows cannot throw.
        AppError copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// With operation "create folder" the text becomes "create folder: " followed by the system's
// message; an empty operation leaves the message alone. The numeric value stays available through
// cause_code().
AppError AppError::io(std::error_code code, std::string_view operation)
{
    std::string text(operation);
    if (!text.empty())
        text += ": ";
    text += code.message();
    return AppError(ErrorKind::Io, std::make_unique<ErrorCause>(std::move(text), code.value()));
}

AppError AppError::io_errno(int errno_value, std::string_view operation)
{
    return io(std::error_code(errno_value, std::system_category()), operation);
}

AppError AppError::sql(int extended_code, std::string_view message)
{
    // The primary code is the low byte: 2067 & 0xff is 19, giving "sqlite error 19 (extended
    // 2067)", while a plain 5 equals its low byte and gets no suffix.
    std::string text = "sqlite error " + std::to_string(extended_code & 0xff);
    if ((extended_code & 0xff) != extended_code)
        text += " (extended " + std::to_string(extended_code) + ")";
    if (!message.empty()) {
        text += ": ";
        text += message;
    }
    return AppError(ErrorKind::Sql, std::make_unique<ErrorCause>(std::move(text), extended_code));
}

AppError AppError::sql(SqlCondition condition)
{
    AppError error(ErrorKind::Sql, std::make_unique<ErrorCause>(std::string(condition_text(condition))));
    error.m_condition = condition;
    error.m_has_condition = true;
    return error;
}

AppError AppError::json(std::string_view message, std::size_t line, std::size_t column)
{
    std::string text(message);
    // json_write() passes 0 here, so its texts end after the message.
    if (line != 0)
        text += " at line " + std::to_string(line) + " column " + std::to_string(column);
    return AppError(ErrorKind::Json, std::make_unique<ErrorCause>(std::move(text)));
}

AppError AppError::json_write(std::string_view message) { return json(message, 0, 0); }

AppError AppError::network(std::string_view message, int client_code, std::unique_ptr<ErrorCause> source)
{
    return AppError(ErrorKind::Network,
                    std::make_unique<ErrorCause>(std::string(message), client_code, std::move(source)));
}

AppError AppError::api(std::uint16_t status)
{
    // The typed empty view selects the constructor without a cause; a bare {} would fit both
    // constructors and not compile.
    AppError error(ErrorKind::Api, std::string_view{});
    error.m_status = status;
    return error;
}

AppError AppError::two_factor_setup_required()
{
    return AppError(ErrorKind::TwoFactorSetupRequired, std::string_view{});
}

AppError AppError::sign_in_rejected() { return AppError(ErrorKind::SignInRejected, std::string_view{}); }

std::string_view AppError::invalid_text() const
{
    return m_kind == ErrorKind::Invalid ? m_invalid_text : std::string_view{};
}

bool AppError::is_no_row() const { return is_condition(SqlCondition::QueryReturnedNoRows); }

bool AppError::is_condition(SqlCondition condition) const
{
    // m_condition starts out as QueryReturnedNoRows, so without m_has_condition a failure reported
    // by SQLite itself would pass for an empty result.
    return m_kind == ErrorKind::Sql && m_has_condition && m_condition == condition;
}

std::string AppError::display_text() const
{
    switch (m_kind) {
    case ErrorKind::Io:
        return "Local storage is unavailable";
    case ErrorKind::Sql:
        return "Queue storage is unavailable";
    case ErrorKind::Json:
        return "Saved data is invalid";
    case ErrorKind::Network:
        return "The connection failed. Check your internet connection and retry";
    case ErrorKind::Api:
        return "The server could not accept this request (" + std::to_string(m_status) + ")";
    case ErrorKind::TwoFactorSetupRequired:
        return "Your workspace requires two-factor authentication. Set it up on the Vensilor website, "
               "then try again.";
    case ErrorKind::SignInRejected:
        return "Sign in again to continue";
    case ErrorKind::Invalid:
        return std::string(m_invalid_text);
    }
    return {};
}

std::string AppError::debug_text() const
{
    std::string text(error_kind_name(m_kind));
    switch (m_kind) {
    case ErrorKind::Io:
    case ErrorKind::Sql:
    case ErrorKind::Json:
    case ErrorKind::Network:
        text += "(";
        // A moved-from error keeps its kind but not its cause, and prints as "Io()", for example.
        if (m_cause)
            text += m_cause->text();
        text += ")";
        break;
    case ErrorKind::Api:
        text += "(";
        text += std::to_string(m_status);
        text += ")";
        break;
    case ErrorKind::Invalid:
        text += "(\"";
        text += m_invalid_text;
        text += "\")";
        break;
    case ErrorKind::TwoFactorSetupRequired:
    case ErrorKind::SignInRejected:
        break;
    }
    return text;
}

} // namespace vensilor::records
