#include "platform/host-win32.h"

#include "platform/console-win32.h"
#include "platform/file_system-win32.h"
#include "platform/firewall-win32.h"
#include "platform/http-win32.h"
#include "platform/network-win32.h"
#include "platform/registry-win32.h"
#include "platform/services-win32.h"
#include "platform/system-win32.h"

namespace orvanto {

Host Win32Host() {
  // Never destroyed: a background task may still use them while the
  // process ends.
  static auto* console = new Win32Console;
  static auto* system = new Win32System;
  static auto* processes = new Win32Processes(*system, kRunLimit);
  static auto* http = new Win32HttpTransport;
  static auto* files = new Win32FileSystem;
  static auto* network = new Win32Network;
  static auto* registry = new Win32Registry;
  static auto* firewall = new Win32Firewall;
  static auto* services = new Win32Services;
  return {console, system, processes, http, files, network, registry, firewall, services};
}

}  // namespace orvanto
