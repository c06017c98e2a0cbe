// The machine's registry as the installer needs it: whole keys under
// HKEY_LOCAL_MACHINE, in the 64-bit view whatever the process's own, so that
// an entry lands where Apps & Features and deployment tools look for it.
#ifndef ORVANTO_PLATFORM_REGISTRY_H_
#define ORVANTO_PLATFORM_REGISTRY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanto {

struct RegistryValue {
  enum class Type { kString, kDword };
  std::string name;
  Type type = Type::kString;
  std::string text;     // for kString (REG_SZ)
  uint32_t number = 0;  // for kDword (REG_DWORD)

  bool operator==(const RegistryValue&) const = default;
};

inline RegistryValue StringValue(std::string name, std::string text) {
  return {std::move(name), RegistryValue::Type::kString, std::move(text), 0};
}
inline RegistryValue DwordValue(std::string name, uint32_t number) {
  return {std::move(name), RegistryValue::Type::kDword, {}, number};
}

// Key paths are below HKEY_LOCAL_MACHINE, separated by backslashes
// ("SOFTWARE\Microsoft\...").
class Registry {
 public:
  virtual ~Registry() = default;
  // Makes the key `path` (and its missing parents) hold exactly `values`:
  // whatever it held before, values and subkeys, goes.
  virtual Status ReplaceKey(std::string_view path, const std::vector<RegistryValue>& values) = 0;
  // The key's string and DWORD values (any other type is left out), or
  // nothing when there is no such key.
  virtual Result<std::optional<std::vector<RegistryValue>>> ReadKey(std::string_view path) = 0;
  // Removes the key with everything below it. A missing key is no error.
  virtual Status DeleteKey(std::string_view path) = 0;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_REGISTRY_H_
