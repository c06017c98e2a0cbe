// orvanto-installer.exe: installs, removes or reinstalls the Orvanto server.
#include <windows.h>

#include "platform/host-win32.h"
#include "platform/system-win32.h"
#include "windows_installer/entry.h"
#include "windows_installer/settings.h"

#ifdef ORVANTO_PIN_DEMO_BUNDLE
#include "windows_installer/demo_bundle_digest.h"
#endif

int wmain(int, wchar_t**) {
  orvanto::HardenDllSearch();
  const orvanto::Host host = orvanto::Win32Host();
  orvanto::InstallerSettings settings = orvanto::BuiltInSettings();
#ifdef ORVANTO_PIN_DEMO_BUNDLE
  settings.package_sha256 = orvanto::kDemoBundleSha256;
#endif
  const int status = orvanto::RunEntryPoint(orvanto::CommandLineArguments(), settings, host);
  // A telemetry report that outlived its 5-second wait may still be running.
  // Ending the process here stops it without running destructors under it,
  // and without the libraries' detach notifications: WinHTTP's can wait for
  // a request still in flight, and the run would then never end. Every file
  // is closed and every line written by now.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  return status;
}
