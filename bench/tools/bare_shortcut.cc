// Benchmark baseline: the plainest save of a desktop shortcut through the
// shell's own link object, as any program makes one: COM entered in a
// single-threaded apartment, the link given its target and working
// directory, saved, COM left. What is left is what COM and the shell cost;
// under Wine the first such apartment of a process also starts the desktop
// process, which is most of it.
//
//   bare_shortcut PATH TARGET
//
// Prints one line of JSON: elapsed_ms, from entering COM to leaving it, so
// the start of this program is left out. Exit status 1 when a call fails,
// 2 for a bad command line.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: bare_shortcut PATH TARGET\n", stderr);
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) return 1;
  HRESULT hr = E_FAIL;
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    std::wstring workdir = argv[2];
    workdir.resize(workdir.find_last_of(L'\\') == std::wstring::npos ? 0 : workdir.find_last_of(L'\\'));
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->SetPath(argv[2])) && SUCCEEDED(link->SetWorkingDirectory(workdir.c_str())) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      hr = file->Save(argv[1], TRUE);
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  const double elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (hr != S_OK) {
    std::fprintf(stderr, "bare_shortcut: saving failed: 0x%08lx\n", static_cast<unsigned long>(hr));
    return 1;
  }
  std::printf("{\"elapsed_ms\": %.3f}\n", elapsed);
  return 0;
}
