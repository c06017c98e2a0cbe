#include "platform/registry-win32.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

// The longest value name the registry allows, with its terminating null.
constexpr DWORD kValueNameCapacity = 16384;

class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }
  HKEY* out() { return &key_; }
  void Close() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

Error RegistryError(std::string_view call, std::string_view path, LSTATUS code) {
  return Error(Format("%s %s: %s", call, path, SystemErrorText(static_cast<unsigned long>(code))));
}

Result<std::wstring> KeyPath(std::string_view path) {
  if (path.empty() || path.front() == '\\') return Error(Format("注册表路径 %q 不是 HKEY_LOCAL_MACHINE 下的子键", path));
  return Widen(path);
}

// What RegDeleteTreeW needs of a handle to empty its key: KEY_SET_VALUE
// too, as the key may hold values.
constexpr REGSAM kClearRights = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE;

// A REG_SZ as a program that reads it up to its null sees it: the data may
// lack that null, or hold more after it.
std::wstring_view StringData(const BYTE* data, DWORD size) {
  std::wstring_view text(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
  const size_t end = text.find(L'\0');
  return end == std::wstring_view::npos ? text : text.substr(0, end);
}

}  // namespace

Status Win32Registry::ReplaceKey(std::string_view path, const std::vector<RegistryValue>& values) {
  Result<std::wstring> wide = KeyPath(path);
  if (!wide) return wide.error();
  Key key;
  LSTATUS code = RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 kClearRights | KEY_WOW64_64KEY, nullptr, key.out(), nullptr);
  if (code != ERROR_SUCCESS) return RegistryError("RegCreateKeyExW", path, code);
  if ((code = RegDeleteTreeW(key.get(), nullptr)) != ERROR_SUCCESS) return RegistryError("RegDeleteTreeW", path, code);
  for (const RegistryValue& value : values) {
    const std::wstring name = Widen(value.name);
    if (value.type == RegistryValue::Type::kDword) {
      const DWORD number = value.number;
      code = RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                            sizeof number);
    } else {
      // The size, in bytes, counts the terminating null.
      const std::wstring text = Widen(value.text);
      code = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    if (code != ERROR_SUCCESS) return RegistryError("RegSetValueExW", Format("%s\\%s", path, value.name), code);
  }
  return std::nullopt;
}

Result<std::optional<std::vector<RegistryValue>>> Win32Registry::ReadKey(std::string_view path) {
  Result<std::wstring> wide = KeyPath(path);
  if (!wide) return wide.error();
  Key key;
  LSTATUS code = RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide->c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.out());
  if (code == ERROR_FILE_NOT_FOUND) return std::optional<std::vector<RegistryValue>>();
  if (code != ERROR_SUCCESS) return RegistryError("RegOpenKeyExW", path, code);
  std::vector<RegistryValue> found;
  std::wstring name(kValueNameCapacity, L'\0');
  // DWORD-sized pieces keep the data aligned for the strings read from it.
  std::vector<DWORD> data(64);
  for (DWORD index = 0;;) {
    DWORD name_size = kValueNameCapacity;
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(data.size() * sizeof(DWORD));
    code = RegEnumValueW(key.get(), index, name.data(), &name_size, nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &size);
    if (code == ERROR_NO_MORE_ITEMS) break;
    if (code == ERROR_MORE_DATA) {
      // The size it asked for, or more if the value grew meanwhile; the same
      // index is asked again.
      data.resize(std::max<size_t>(data.size() * 2, size / sizeof(DWORD) + 1));
      continue;
    }
    if (code != ERROR_SUCCESS) return RegistryError("RegEnumValueW", path, code);
    ++index;
    const std::string value_name = Narrow(std::wstring_view(name.data(), name_size));
    const BYTE* bytes = reinterpret_cast<const BYTE*>(data.data());
    if (type == REG_SZ) {
      found.push_back(StringValue(value_name, Narrow(StringData(bytes, size))));
    } else if (type == REG_DWORD && size == sizeof(DWORD)) {
      DWORD number = 0;
      std::memcpy(&number, bytes, sizeof number);
      found.push_back(DwordValue(value_name, number));
    }
  }
  return std::optional<std::vector<RegistryValue>>(std::move(found));
}

Status Win32Registry::DeleteKey(std::string_view path) {
  Result<std::wstring> wide = KeyPath(path);
  if (!wide) return wide.error();
  // RegDeleteKeyExW removes only a key without subkeys, so what is below
  // goes first, through a handle opened in the same view.
  Key key;
  LSTATUS code = RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide->c_str(), 0, kClearRights | KEY_WOW64_64KEY, key.out());
  if (code == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (code != ERROR_SUCCESS) return RegistryError("RegOpenKeyExW", path, code);
  if ((code = RegDeleteTreeW(key.get(), nullptr)) != ERROR_SUCCESS) return RegistryError("RegDeleteTreeW", path, code);
  // A deleted key lingers while a handle to it is open.
  key.Close();
  code = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, wide->c_str(), KEY_WOW64_64KEY, 0);
  if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) return RegistryError("RegDeleteKeyExW", path, code);
  return std::nullopt;
}

}  // namespace orvanto
