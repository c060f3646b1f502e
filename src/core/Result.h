#pragma once
// The program's one result type: a value or the error that prevented it. Reading the value
// of an error (or the error of a value) throws instead of being undefined, so a missed check
// is a clear failure rather than a read of garbage.

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace quavomat {

class BadResultAccess : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

template <class T, class E>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(checked(true)); }
  const T& value() const& { return std::get<0>(checked(true)); }
  T&& value() && { return std::get<0>(std::move(checked(true))); }
  const T& operator*() const { return value(); }
  T& operator*() { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const E& error() const { return std::get<1>(checked(false)); }

 private:
  std::variant<T, E>& checked(bool wantValue) {
    if (ok() != wantValue) throw BadResultAccess(wantValue ? "value() of an error result" : "error() of a value result");
    return state_;
  }
  const std::variant<T, E>& checked(bool wantValue) const {
    if (ok() != wantValue) throw BadResultAccess(wantValue ? "value() of an error result" : "error() of a value result");
    return state_;
  }
  std::variant<T, E> state_;
};

}  // namespace quavomat
