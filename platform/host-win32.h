#ifndef ORVANTO_PLATFORM_HOST_WIN32_H_
#define ORVANTO_PLATFORM_HOST_WIN32_H_

#include "platform/host.h"

namespace orvanto {

// The real Windows services, created once and kept to the end of the process.
Host Win32Host();

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_HOST_WIN32_H_
