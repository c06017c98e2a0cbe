// The desktop shortcut, made in process by the shell's own link object.
// Every path crosses as UTF-16, so a name such as "Orvanto控制台.lnk" is
// saved whatever the system's ANSI code page, and no script host or
// language mode stands in the way.
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include "base/format.h"
#include "platform/system-win32.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

// COM on the calling thread while this lives. A thread already in the
// multithreaded apartment stays there (the link object is made for both
// kinds), and that initialisation is not ours to end.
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
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

Error ShortcutError(std::string_view what, std::string_view path, HRESULT hr) {
  return Error(Format("%s %s: %s (0x%08X)", what, path, SystemErrorText(static_cast<unsigned long>(hr)),
                      static_cast<uint32_t>(hr)));
}

}  // namespace

Status Win32System::SaveShortcut(std::string_view path, std::string_view target, std::string_view workdir) {
  const ComOnThisThread com;
  if (FAILED(com.result())) return ShortcutError("CoInitializeEx", path, com.result());
  // shell32 is loaded here, on demand, not at start-up.
  Com<IShellLinkW> link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out());
  if (FAILED(hr)) return ShortcutError("CoCreateInstance(ShellLink)", path, hr);
  // SetPath may answer S_FALSE for a target it cannot find yet; the link is
  // still made to the path as given.
  if (FAILED(hr = link->SetPath(Widen(target).c_str()))) return ShortcutError("SetPath", path, hr);
  if (FAILED(hr = link->SetWorkingDirectory(Widen(workdir).c_str())))
    return ShortcutError("SetWorkingDirectory", path, hr);
  // Only administrators may read the install directory, so the program is
  // started elevated: a double click asks for consent instead of failing.
  Com<IShellLinkDataList> data;
  if (FAILED(hr = link->QueryInterface(IID_IShellLinkDataList, data.out())))
    return ShortcutError("QueryInterface(IShellLinkDataList)", path, hr);
  DWORD flags = 0;
  if (FAILED(hr = data->GetFlags(&flags)) || FAILED(hr = data->SetFlags(flags | SLDF_RUNAS_USER)))
    return ShortcutError("SetFlags", path, hr);
  Com<IPersistFile> file;
  if (FAILED(hr = link->QueryInterface(IID_IPersistFile, file.out())))
    return ShortcutError("QueryInterface(IPersistFile)", path, hr);
  // Only S_OK means saved: S_FALSE is a save that did not happen.
  hr = file->Save(Widen(path).c_str(), TRUE);
  if (hr != S_OK) return ShortcutError("save", path, hr == S_FALSE ? E_FAIL : hr);
  return std::nullopt;
}

}  // namespace orvanto
