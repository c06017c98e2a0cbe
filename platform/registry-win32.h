#ifndef ORVANTO_PLATFORM_REGISTRY_WIN32_H_
#define ORVANTO_PLATFORM_REGISTRY_WIN32_H_

#include "platform/registry.h"

namespace orvanto {

// Every key is opened, made and deleted with KEY_WOW64_64KEY, so a 32-bit
// build would write where a 64-bit one does. A path that is empty or starts
// with a backslash is refused before any call: it would name
// HKEY_LOCAL_MACHINE itself, and ReplaceKey or DeleteKey would empty it.
class Win32Registry : public Registry {
 public:
  Status ReplaceKey(std::string_view path, const std::vector<RegistryValue>& values) override;
  Result<std::optional<std::vector<RegistryValue>>> ReadKey(std::string_view path) override;
  Status DeleteKey(std::string_view path) override;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_REGISTRY_WIN32_H_
