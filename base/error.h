// Error values: a Chinese message plus an optional wrapped cause. Failures
// travel as values through every module boundary; nothing throws across them.
#ifndef ORVANTO_BASE_ERROR_H_
#define ORVANTO_BASE_ERROR_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orvanto {

class Error {
 public:
  explicit Error(std::string message, std::shared_ptr<const Error> cause = nullptr)
      : message_(std::move(message)), cause_(std::move(cause)) {}

  // The whole text, including the texts of every wrapped cause.
  const std::string& message() const { return message_; }
  // The error this one wraps, or null.
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has exactly this message.
  bool Has(const std::string& message) const {
    for (const Error* e = this; e != nullptr; e = e->cause())
      if (e->message() == message) return true;
    return false;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// The outcome of an operation that yields nothing: no error, or an error.
using Status = std::optional<Error>;

// The outcome of an operation that yields a value: the value, or an error.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const Error& error() const { return std::get<1>(state_); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace orvanto

#endif  // ORVANTO_BASE_ERROR_H_
