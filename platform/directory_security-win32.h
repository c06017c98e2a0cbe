// DirectorySecurity to and from the security descriptors that Windows takes
// and gives.
#ifndef ORVANTO_PLATFORM_DIRECTORY_SECURITY_WIN32_H_
#define ORVANTO_PLATFORM_DIRECTORY_SECURITY_WIN32_H_

#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace orvanto {

// A self-relative security descriptor holding `security`'s owner and entries
// (no group, no audit entries), as SECURITY_ATTRIBUTES and SetSecurityInfo
// take it. An entry of type kOther cannot be made. (Not "Build...": aclapi.h
// makes BuildSecurityDescriptor a macro.)
Result<std::vector<unsigned char>> MakeSecurityDescriptor(const DirectorySecurity& security);

// AdminOnlySecurity's owner and entries for a file, which has nothing below
// it to hand them to.
DirectorySecurity AdminOnlyFileSecurity();

// The owner and the access entries of a security descriptor, in either form.
Result<DirectorySecurity> DescribeSecurityDescriptor(const void* descriptor);

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_DIRECTORY_SECURITY_WIN32_H_
