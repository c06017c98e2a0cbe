// orvanto-installer.exe: installs, removes or reinstalls the Orvanto server.
#include "platform/console-win32.h"
#include "platform/system-win32.h"
#include "windows_installer/entry.h"
#include "windows_installer/settings.h"
#include "windows_installer/utils.h"

int wmain(int, wchar_t**) {
  orvanto::HardenDllSearch();

  static orvanto::Win32Console console;
  static orvanto::Win32System system;
  static orvanto::Win32Processes processes(system);
  orvanto::SetProcessHost({&console, &system, &processes});

  return orvanto::RunEntryPoint(orvanto::CommandLineArguments(), orvanto::BuiltInSettings());
}
