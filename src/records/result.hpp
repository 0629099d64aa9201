#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "records/app_error.hpp"

// Result<T>: the value of a fallible operation or its AppError (C++20 has no std::expected).
//
//     Result<QueueItem> item = get_queue_item(store, account, id);
//     if (!item)
//         return std::move(item).error();
//     use(*item);
//
// Result<void> holds nothing on success; `ok()` makes one. Asking a failed result for its value,
// or a successful one for its error, is a programming fault and aborts.
namespace vensilor::records {

namespace detail {
[[noreturn]] inline void result_misuse(char const* what)
{
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}
} // namespace detail

template <typename T>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::remove_cv_t<T>, AppError>, "a Result cannot hold an AppError value");
    static_assert(!std::is_reference_v<T>, "a Result holds values, not references");

public:
    using value_type = T;

    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(AppError error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }
    // Lets `return some_string_literal;` or `return derived;` build a Result<T> directly.
    template <typename U>
    requires(
        std::is_constructible_v<
            T,
            U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, AppError> && !std::is_same_v<std::remove_cvref_t<U>, Result>)
        Result(U&& value)
        : m_state(std::in_place_index<0>, T(std::forward<U>(value)))
    {
    }

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() &
    {
        check_value();
        return std::get<0>(m_state);
    }
    T const& value() const&
    {
        check_value();
        return std::get<0>(m_state);
    }
    // By value, so that `for (auto& x : *make_result())` does not outlive the temporary.
    T value() &&
    {
        check_value();
        return std::get<0>(std::move(m_state));
    }

    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }
    T operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }

    template <typename U>
    T value_or(U&& fallback) const&
    {
        return has_value() ? std::get<0>(m_state) : static_cast<T>(std::forward<U>(fallback));
    }

    AppError const& error() const&
    {
        check_error();
        return std::get<1>(m_state);
    }
    AppError error() &&
    {
        check_error();
        return std::get<1>(std::move(m_state));
    }

private:
    void check_value() const
    {
        if (!has_value())
            detail::result_misuse("Result: value() of a failed result");
    }
    void check_error() const
    {
        if (has_value())
            detail::result_misuse("Result: error() of a successful result");
    }

    std::variant<T, AppError> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(AppError error)
        : m_error(std::move(error))
    {
    }

    bool has_value() const { return !m_error.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const
    {
        if (m_error)
            detail::result_misuse("Result: value() of a failed result");
    }

    AppError const& error() const&
    {
        check_error();
        return *m_error;
    }
    AppError error() &&
    {
        check_error();
        return std::move(*m_error);
    }

private:
    void check_error() const
    {
        if (!m_error)
            detail::result_misuse("Result: error() of a successful result");
    }

    std::optional<AppError> m_error;
};

inline Result<void> ok() { return {}; }

} // namespace vensilor::records

#define VENSILOR_RESULT_CONCAT_INNER(a, b) a##b
#define VENSILOR_RESULT_CONCAT(a, b) VENSILOR_RESULT_CONCAT_INNER(a, b)

// Returns the error of `expr` (a Result) from the enclosing function, which returns a Result.
#define VENSILOR_TRY(expr)                                                                                             \
    do {                                                                                                               \
        auto&& vensilor_try_result = (expr);                                                                           \
        if (!vensilor_try_result)                                                                                      \
            return std::move(vensilor_try_result).error();                                                             \
    } while (0)

// `VENSILOR_TRY_ASSIGN(auto item, get_queue_item(...));` declares `item` from the value of a
// successful Result, or returns its error from the enclosing function.
#define VENSILOR_TRY_ASSIGN(declaration, expr)                                                                         \
    auto&& VENSILOR_RESULT_CONCAT(vensilor_try_, __LINE__) = (expr);                                                   \
    if (!VENSILOR_RESULT_CONCAT(vensilor_try_, __LINE__))                                                              \
        return std::move(VENSILOR_RESULT_CONCAT(vensilor_try_, __LINE__)).error();                                     \
    declaration = std::move(VENSILOR_RESULT_CONCAT(vensilor_try_, __LINE__)).value()
