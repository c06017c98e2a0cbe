// COM for the Windows layer's in-process objects (the shell's link, the
// firewall's policy): the apartment for one call, and holders that give back
// what COM hands out however the call ends.
#ifndef ORVANTO_PLATFORM_COM_WIN32_H_
#define ORVANTO_PLATFORM_COM_WIN32_H_

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/format.h"
#include "platform/win32_text.h"

namespace orvanto {

// COM on the calling thread while this lives. A thread already in the
// multithreaded apartment stays there (the objects made here are registered
// for both kinds), and that initialisation is not ours to end.
class ComOnThisThread {
 public:
  ComOnThisThread() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComOnThisThread() {
    // S_FALSE (already initialised here) is counted too and is ended as well.
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComOnThisThread(const ComOnThisThread&) = delete;
  ComOnThisThread& operator=(const ComOnThisThread&) = delete;
  HRESULT result() const { return result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

 private:
  const HRESULT result_;
};

// One interface pointer, released when it goes.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  // For a call that hands out this interface as void** ...
  void** out() { return reinterpret_cast<void**>(&p_); }
  // ... or typed, as the properties that return an interface do.
  T** typed_out() { return &p_; }

 private:
  T* p_ = nullptr;
};

// One BSTR, freed when it goes. COM reads a null BSTR as the empty string,
// so one that was never filled in reads as "".
class Bstr {
 public:
  Bstr() = default;
  // Null when the allocation failed: check with ok().
  explicit Bstr(std::wstring_view text) : p_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { SysFreeString(p_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  bool ok() const { return p_ != nullptr; }
  BSTR get() const { return p_; }
  BSTR* out() { return &p_; }
  // The length is the one the BSTR carries, not up to a first null.
  std::wstring_view view() const { return p_ == nullptr ? std::wstring_view() : std::wstring_view(p_, SysStringLen(p_)); }

 private:
  BSTR p_ = nullptr;
};

// One VARIANT, cleared (its interface released, its string freed) when it goes.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  ~Variant() { VariantClear(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  const VARIANT& get() const { return v_; }
  VARIANT* out() { return &v_; }

 private:
  VARIANT v_;
};

// An HRESULT as the system words it, with its number, which is what a
// support request can be matched on.
inline std::string HresultText(HRESULT hr) {
  return Format("%s (0x%08X)", SystemErrorText(static_cast<unsigned long>(hr)), static_cast<uint32_t>(hr));
}

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_COM_WIN32_H_
