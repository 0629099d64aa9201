#pragma once

#include <string>
#include <utility>
#include <variant>

// The dev service reports failures as values, like the program does, but stays free of the
// program's own libraries so that it can be built and run on its own.
namespace vensilor::devservice {

struct Failure {
    std::string text;
};

struct Done { };

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_state(std::move(value))
    {
    }
    Result(Failure failure)
        : m_state(std::move(failure))
    {
    }

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<T>(m_state); }
    const T& value() const { return std::get<T>(m_state); }
    T* operator->() { return &value(); }
    const std::string& error() const { return std::get<Failure>(m_state).text; }

private:
    std::variant<T, Failure> m_state;
};

using Status = Result<Done>;

} // namespace vensilor::devservice
