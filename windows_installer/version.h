// The installer's version: a fact of the build (the project's version in
// CMake), the same in the banner, the version gate, the telemetry report and
// the exe's version resource. It pins the package it installs, so it also
// names what an installation holds.
#ifndef ORVANTO_WINDOWS_INSTALLER_VERSION_H_
#define ORVANTO_WINDOWS_INSTALLER_VERSION_H_

#include <string_view>

#include "windows_installer/build_settings.h"

namespace orvanto {

inline constexpr std::string_view kInstallerVersion = build_settings::kVersion;

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_VERSION_H_
