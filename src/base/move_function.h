/*
 * Hides any callable of a matching signature behind one heap object. The converting constructor
 * stores a decayed copy in a Holder, and operator() reaches it through Callable's virtual call. A
 * null callable_ is the empty state, so moving and swapping only pass a pointer on and the stored
 * callable stays where it is.
 */
#pragma once
// A move-only callable wrapper. Audio callbacks own their state (ring halves,
// filters), which cannot be copied, so std::function does not fit.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace zv {

// Left undefined, so only the function-signature form below can be used.
template <class Signature>
class MoveFunction;

template <class R, class... Args>
class MoveFunction<R(Args...)> {
 public:
  MoveFunction() noexcept = default;
  MoveFunction(std::nullptr_t) noexcept {}

  // Excluding MoveFunction itself keeps moves from wrapping one wrapper in another.
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, MoveFunction> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
      MoveFunction(F&& f) {
    using Fn = std::decay_t<F>;
    // A null function or member pointer gives an empty wrapper, not one that fails when called.
    if constexpr (std::is_pointer_v<std::remove_cvref_t<F>> || std::is_member_pointer_v<Fn>) {
      if (f == nullptr) return;
    }
    callable_ = std::make_unique<Holder<Fn>>(std::forward<F>(f));
  }

  MoveFunction(MoveFunction&&) noexcept = default;
  MoveFunction& operator=(MoveFunction&&) noexcept = default;
  MoveFunction(const MoveFunction&) = delete;
  MoveFunction& operator=(const MoveFunction&) = delete;

  MoveFunction& operator=(std::nullptr_t) noexcept {
    callable_.reset();
    return *this;
  }

  explicit operator bool() const noexcept { return callable_ != nullptr; }

  // Calling an empty MoveFunction is a programming fault.
  R operator()(Args... args) {
    if (!callable_) throw std::bad_function_call();
    return callable_->call(std::forward<Args>(args)...);
  }

  void swap(MoveFunction& other) noexcept { callable_.swap(other.callable_); }

 private:
  struct Callable {
    virtual ~Callable() = default;
    virtual R call(Args&&... args) = 0;
  };

  template <class Fn>
  struct Holder final : Callable {
    template <class F>
    explicit Holder(F&& f) : fn(std::forward<F>(f)) {}
    R call(Args&&... args) override {
      // A void signature accepts a callable that returns something and drops the result.
      if constexpr (std::is_void_v<R>) {
        std::invoke(fn, std::forward<Args>(args)...);
      } else {
        return std::invoke(fn, std::forward<Args>(args)...);
      }
    }
    Fn fn;
  };

  std::unique_ptr<Callable> callable_;
};

}  // namespace zv
