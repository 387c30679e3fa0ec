#pragma once
// A value for the shell's managed-state registry, made where its type is
// complete, so the command layer can register it in its place in the order.

#include <memory>
#include <typeindex>
#include <typeinfo>

#include "platform/shell.h"

namespace zv::app {

struct ManagedState {
  std::type_index type;
  std::shared_ptr<void> value;
};

template <class T>
ManagedState managed_state(std::unique_ptr<T> value) {
  return ManagedState{std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))};
}

inline bool manage(shell::Builder& builder, ManagedState state) {
  return builder.manage_state(state.type, std::move(state.value));
}

}  // namespace zv::app
