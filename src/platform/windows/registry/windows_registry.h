/*
 * Turns a hive, path, access and view into an open key owned by the caller; the class itself keeps
 * no state between calls.
 */
#pragma once
// The Windows registry itself.

#include "platform/registry.h"

namespace zv {

class WindowsRegistry final : public Registry {
 public:
  Expected<std::unique_ptr<RegistryKey>, RegistryError> open_key(RegistryHive hive, const std::string& path,
                                                                 RegistryAccess access,
                                                                 RegistryView view = RegistryView::native) override;
};

}  // namespace zv
