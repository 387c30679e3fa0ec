/*
 * Carries either a value or an error through return values, so that failures need no exceptions. A
 * function returns a plain value for success or wraps the error with unexpected(), and the
 * converting constructors of Expected pick the matching state from that type. Callers test the
 * result first, then read it with * or error(), which do not check; value() is the checked way and
 * throws. The general template keeps its state in a variant, and the void specialization needs
 * only an optional error.
 */
#pragma once
// A result type: a value or an error. GCC 12 lacks std::expected, so this is the
// subset of its interface the project uses, kept name-compatible so it can be
// swapped for the standard one later.

#include <exception>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zv {

// Marks a value as an error, so that an error of the same type as the value can still be told
// apart on the way into Expected.
template <class E>
class Unexpected {
 public:
  // Unexpected itself is excluded, or this template would compete with the copy and move
  // constructors.
  template <class G = E>
  requires(!std::is_same_v<std::remove_cvref_t<G>, Unexpected> &&
           std::is_constructible_v<E, G>) constexpr explicit Unexpected(G&& e)
      : error_(std::forward<G>(e)) {}

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

  friend constexpr bool operator==(const Unexpected& a, const Unexpected& b) { return a.error_ == b.error_; }

 private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// Keeps Unexpected out of the value constructor and the value comparison of Expected, so an error
// is not taken for a T that could be built from it.
template <class X>
inline constexpr bool is_unexpected_v = false;
template <class E>
inline constexpr bool is_unexpected_v<Unexpected<E>> = true;

// Decaying turns a string literal into const char*; the result still converts to Expected<T,
// std::string>, whose constructors accept an error of another type that E can be built from.
template <class E>
constexpr Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(e));
}

// Thrown by value() on an error; reaching it is a programming fault, never a
// way to report an error to a caller.
class BadExpectedAccess : public std::exception {
 public:
  const char* what() const noexcept override { return "value() called on an error result"; }
};

template <class T, class E>
class Expected {
  static_assert(!std::is_reference_v<T> && !std::is_reference_v<E>);

 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = Unexpected<E>;

  // An Expected made from {} is a success holding a default T, and it exists only when T has one.
  constexpr Expected() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}

  // Implicit only where U converts to T implicitly, so returning a plain value works without a
  // cast. In Expected<std::string, std::string> a bare string is therefore the value, and an error
  // must go through unexpected().
  template <class U = T>
  requires(!std::is_same_v<std::remove_cvref_t<U>, Expected> &&
           !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> && !is_unexpected_v<std::remove_cvref_t<U>> &&
           std::is_constructible_v<T, U>) constexpr explicit(!std::is_convertible_v<U, T>) Expected(U&& v)
      : state_(std::in_place_index<0>, std::forward<U>(v)) {}

  template <class G>
  requires std::is_constructible_v<E, const G&>
  constexpr Expected(const Unexpected<G>& u) : state_(std::in_place_index<1>, u.error()) {}

  template <class G>
  requires std::is_constructible_v<E, G>
  constexpr Expected(Unexpected<G>&& u) : state_(std::in_place_index<1>, std::move(u).error()) {}

  // Builds T inside the variant from its constructor arguments, without a temporary to move from.
  template <class... Args>
  constexpr explicit Expected(std::in_place_t, Args&&... args)
      : state_(std::in_place_index<0>, std::forward<Args>(args)...) {}

  constexpr bool has_value() const noexcept { return state_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  // Each accessor comes in lvalue, const and rvalue forms; the rvalue form lets a caller move the
  // content out of a temporary result.
  constexpr T& value() & {
    check();
    return std::get<0>(state_);
  }
  constexpr const T& value() const& {
    check();
    return std::get<0>(state_);
  }
  constexpr T&& value() && {
    check();
    return std::move(std::get<0>(state_));
  }

  // Precondition: has_value(). On an error get_if gives null, and dereferencing it is undefined
  // behaviour rather than an exception.
  constexpr T& operator*() & noexcept { return *std::get_if<0>(&state_); }
  constexpr const T& operator*() const& noexcept { return *std::get_if<0>(&state_); }
  constexpr T&& operator*() && noexcept { return std::move(*std::get_if<0>(&state_)); }
  constexpr T* operator->() noexcept { return std::get_if<0>(&state_); }
  constexpr const T* operator->() const noexcept { return std::get_if<0>(&state_); }

  // Precondition: !has_value(), for the same reason.
  constexpr E& error() & noexcept { return *std::get_if<1>(&state_); }
  constexpr const E& error() const& noexcept { return *std::get_if<1>(&state_); }
  constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&state_)); }

  // The fallback argument is evaluated by the caller even when a value is present; only its
  // conversion to T is skipped.
  template <class U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  constexpr T value_or(U&& fallback) && {
    // Moves the content out but leaves the index at 0, so the emptied result still reports
    // has_value().
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
  }

  // The variant compares indices first, so a value and an error differ even when T and E are the
  // same type and hold equal content.
  friend constexpr bool operator==(const Expected& a, const Expected& b) { return a.state_ == b.state_; }
  template <class U>
  requires(!std::is_same_v<std::remove_cvref_t<U>, Expected> && !is_unexpected_v<U>) friend constexpr bool operator==(
      const Expected& a, const U& v) {
    return a.has_value() && *a == v;
  }
  template <class G>
  friend constexpr bool operator==(const Expected& a, const Unexpected<G>& u) {
    return !a.has_value() && a.error() == u.error();
  }

 private:
  constexpr void check() const {
    if (!has_value()) throw BadExpectedAccess();
  }

  // Index 0 is the value, 1 the error; indices keep Expected<X, X> unambiguous.
  std::variant<T, E> state_;
};

// A variant cannot hold void, so success is simply the absence of an error here.
template <class E>
class Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  using unexpected_type = Unexpected<E>;

  // Success is the default state, which is what "return {};" gives.
  constexpr Expected() noexcept = default;

  template <class G>
  requires std::is_constructible_v<E, const G&>
  constexpr Expected(const Unexpected<G>& u) : error_(std::in_place, u.error()) {}

  template <class G>
  requires std::is_constructible_v<E, G>
  constexpr Expected(Unexpected<G>&& u) : error_(std::in_place, std::move(u).error()) {}

  constexpr explicit Expected(std::in_place_t) noexcept {}

  constexpr bool has_value() const noexcept { return !error_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr void value() const {
    if (!has_value()) throw BadExpectedAccess();
  }
  // Does nothing, not even a check; it lets generic code dereference a result whatever its value
  // type is.
  constexpr void operator*() const noexcept {}

  // Precondition: !has_value(); dereferencing the empty optional of a success is undefined
  // behaviour.
  constexpr E& error() & noexcept { return *error_; }
  constexpr const E& error() const& noexcept { return *error_; }
  constexpr E&& error() && noexcept { return std::move(*error_); }

  // Two successes compare equal because both optionals are empty.
  friend constexpr bool operator==(const Expected& a, const Expected& b) { return a.error_ == b.error_; }
  template <class G>
  friend constexpr bool operator==(const Expected& a, const Unexpected<G>& u) {
    return !a.has_value() && a.error() == u.error();
  }

 private:
  std::optional<E> error_;
};

}  // namespace zv
