// Security descriptors made from and read into DirectorySecurity, against
// Windows' own text form of them (SDDL). Run under Wine by the tests, whose
// security functions take and give descriptors as Windows does, though its
// file system keeps none.
#include "platform/directory_security-win32.h"

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/fake_file_system.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

// Every part a descriptor may hold, so that a part it should not hold shows.
constexpr SECURITY_INFORMATION kEverything =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

std::string Sddl(const void* descriptor) {
  wchar_t* text = nullptr;
  EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(const_cast<void*>(descriptor), SDDL_REVISION_1,
                                                                   kEverything, &text, nullptr))
      << SystemErrorText(GetLastError());
  if (text == nullptr) return "";
  std::string narrow = Narrow(text);
  LocalFree(text);
  return narrow;
}

Result<DirectorySecurity> DescribeSddl(const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(sddl).c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return Error("SDDL " + sddl + ": " + SystemErrorText(GetLastError()));
  Result<DirectorySecurity> security = DescribeSecurityDescriptor(descriptor);
  LocalFree(descriptor);
  return security;
}

// Owner Administrators; a protected list (P) of two entries, each handed to
// files (OI) and folders (CI) below: full control (FA) for SYSTEM (SY) and
// for Administrators (BA). No group, no audit list, nothing else.
TEST(DirectorySecurityWin32Test, TheAdminOnlyDescriptorIsExactlyThis) {
  Result<std::vector<unsigned char>> descriptor = MakeSecurityDescriptor(AdminOnlySecurity());
  ASSERT_TRUE(descriptor) << descriptor.error().message();
  EXPECT_TRUE(IsValidSecurityDescriptor(descriptor->data()));
  EXPECT_EQ(Sddl(descriptor->data()), "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  EXPECT_EQ(DescribeSecurityDescriptor(descriptor->data()).value(), AdminOnlySecurity());
  // Self-relative: one buffer, which SECURITY_ATTRIBUTES may carry anywhere.
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor->data(), &control, &revision));
  EXPECT_TRUE(control & SE_SELF_RELATIVE);
}

// The same for a file: neither entry is handed down (no OI, no CI), as
// nothing lies below a file.
TEST(DirectorySecurityWin32Test, TheAdminOnlyFileDescriptorIsExactlyThis) {
  Result<std::vector<unsigned char>> descriptor = MakeSecurityDescriptor(AdminOnlyFileSecurity());
  ASSERT_TRUE(descriptor) << descriptor.error().message();
  EXPECT_TRUE(IsValidSecurityDescriptor(descriptor->data()));
  EXPECT_EQ(Sddl(descriptor->data()), "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)");
  EXPECT_EQ(DescribeSecurityDescriptor(descriptor->data()).value(), AdminOnlyFileSecurity());
  EXPECT_TRUE(IsAdminOnly(AdminOnlyFileSecurity()));
}

TEST(DirectorySecurityWin32Test, DescriptionsGoBothWays) {
  using Type = AccessEntry::Type;
  DirectorySecurity denying = AdminOnlySecurity();
  denying.owner = kSystemSid;
  denying.entries.insert(denying.entries.begin(), {Type::kDeny, "S-1-1-0", 0x40000, kContainerInherit});
  // (Without a list at all, "D:NO_ACCESS_CONTROL", Wine's text form and
  // Windows' part ways.)
  const std::string sddl = "O:SYD:P(D;CI;WD;;;WD)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  Result<std::vector<unsigned char>> descriptor = MakeSecurityDescriptor(denying);
  ASSERT_TRUE(descriptor) << descriptor.error().message();
  EXPECT_EQ(Sddl(descriptor->data()), sddl);
  EXPECT_EQ(DescribeSddl(sddl).value(), denying);

  DirectorySecurity other = AdminOnlySecurity();
  other.entries.push_back({Type::kOther});
  EXPECT_FALSE(MakeSecurityDescriptor(other));
  DirectorySecurity bad_owner = AdminOnlySecurity();
  bad_owner.owner = "Administrators";
  EXPECT_FALSE(MakeSecurityDescriptor(bad_owner));
}

// A folder as Windows makes it below the volume root, owned by
// Administrators with every entry inherited (ID) and Authenticated Users (AU)
// allowed to modify, is what the fake reports for any folder not made
// administrators-only, and is not administrators-only.
TEST(DirectorySecurityWin32Test, AFolderAsTheVolumeRootHandsItDown) {
  Result<DirectorySecurity> security =
      DescribeSddl("O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)(A;OICIID;0x1301bf;;;AU)"
                   "(A;OICIIOID;GA;;;CO)");
  ASSERT_TRUE(security) << security.error().message();
  EXPECT_EQ(*security, FakeFileSystem::VolumeRootHandsDown());
  EXPECT_FALSE(IsAdminOnly(*security));
}

}  // namespace
}  // namespace orvanto
