#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrane {

// Why something did not happen: the OS's error code where there is one
// (errno on Linux; 0 when the failure is not the system's), and a message
// for the person at the tool.
struct Error {
    int code = 0;
    std::string message;

    bool operator==(const Error&) const = default;
};

// What a core function gives back: its value, or the Error that stopped it.
template <typename T>
class [[nodiscard]] Result {
public:
    // From anything that converts to T on its own, as a std::unique_ptr to a
    // derived class does to one to its base.
    template <typename U = T>
    requires(std::is_convertible_v<U&&, T> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, Error>) Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool Ok() const { return state_.index() == 0; }
    explicit operator bool() const { return Ok(); }

    T& Value() & { return std::get<0>(state_); }
    const T& Value() const& { return std::get<0>(state_); }
    T&& Value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return Value(); }
    const T& operator*() const& { return Value(); }
    T&& operator*() && { return std::move(*this).Value(); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }

    // Only when !Ok().
    const Error& Failure() const { return std::get<1>(state_); }
    int Code() const { return Ok() ? 0 : Failure().code; }

private:
    std::variant<T, Error> state_;
};

// Done, or the Error that stopped it.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool Ok() const { return !error_.has_value(); }
    explicit operator bool() const { return Ok(); }

    // Only when !Ok().
    const Error& Failure() const { return *error_; }
    int Code() const { return Ok() ? 0 : error_->code; }

private:
    std::optional<Error> error_;
};

inline Error Fail(int code, std::string message) { return Error{code, std::move(message)}; }
inline Error Fail(std::string message) { return Error{0, std::move(message)}; }
// An OS error: "<what>: <the system's text for code>".
inline Error SystemFailure(int code, const std::string& what) {
    return Error{code, what + ": " + std::generic_category().message(code)};
}

}  // namespace kestrane
