// The desktop shortcut, made in process by the shell's own link object.
// Every path crosses as UTF-16, so a name such as "Orvanto控制台.lnk" is
// saved whatever the system's ANSI code page, and no script host or
// language mode stands in the way.
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include "base/format.h"
#include "platform/com-win32.h"
#include "platform/system-win32.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

Error ShortcutError(std::string_view what, std::string_view path, HRESULT hr) {
  return Error(Format("%s %s: %s", what, path, HresultText(hr)));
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
