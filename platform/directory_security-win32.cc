/*
 * Translates access rules between DirectorySecurity, which names accounts by SID text, and the
 * binary security descriptors of Windows. Writing turns the text into SIDs, builds an ACL from
 * them, ties owner and ACL together in a descriptor of pointers, then packs that into one buffer.
 * Reading walks a descriptor's ACL and turns its SIDs back into text. Either way the first failure
 * ends the work with an error, and no partial result is returned.
 */
#include "platform/directory_security-win32.h"

#include <windows.h>
#include <sddl.h>

#include <string>

#include "platform/win32_text.h"

namespace orvanto {
namespace {

Error SecurityError(std::string_view what, DWORD code) {
  return Error(std::string(what) + ": " + SystemErrorText(code));
}

// A SID, from its string form, in a buffer of its own.
Result<std::vector<unsigned char>> SidFromText(const std::string& text) {
  // Windows allocates this SID, so it is copied out and freed here. Its length varies with its
  // parts: S-1-5-32-544 takes 16 bytes, S-1-5-18 takes 12.
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(Widen(text).c_str(), &sid)) return SecurityError("无效的 SID " + text, GetLastError());
  const unsigned char* bytes = static_cast<const unsigned char*>(sid);
  std::vector<unsigned char> copy(bytes, bytes + GetLengthSid(sid));
  LocalFree(sid);
  return copy;
}

Result<std::string> SidToText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return SecurityError("无法读取 SID", GetLastError());
  std::string narrow = Narrow(text);
  LocalFree(text);
  return narrow;
}

}  // namespace

DirectorySecurity AdminOnlyFileSecurity() {
  DirectorySecurity security = AdminOnlySecurity();
  // Flags hold the inheritance bits; trustees and rights stay as they are for a directory.
  for (AccessEntry& entry : security.entries) entry.flags = 0;
  return security;
}

Result<std::vector<unsigned char>> MakeSecurityDescriptor(const DirectorySecurity& security) {
  Result<std::vector<unsigned char>> owner = SidFromText(security.owner);
  if (!owner) return owner.error();
  std::vector<std::vector<unsigned char>> trustees;
  // An allowing and a denying entry have the same layout: a header, a mask
  // and the SID, whose first DWORD the structure already counts.
  DWORD acl_size = sizeof(ACL);
  for (const AccessEntry& entry : security.entries) {
    // Refused before its trustee is parsed: reading records only the flags of such an entry, too
    // little to write it again.
    if (entry.type == AccessEntry::Type::kOther) return Error("无法生成安全描述符: 只能写入允许或拒绝的条目");
    Result<std::vector<unsigned char>> trustee = SidFromText(entry.trustee);
    if (!trustee) return trustee.error();
    // For SYSTEM (12-byte SID) and Administrators (16 bytes) this adds 8 + 12 and 8 + 16 to the
    // 8-byte ACL header: 52 bytes, or 13 DWORDs.
    acl_size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(trustee->size());
    trustees.push_back(std::move(*trustee));
  }
  // DWORD-aligned, as InitializeAcl asks.
  std::vector<DWORD> acl_buffer((acl_size + sizeof(DWORD) - 1) / sizeof(DWORD));
  ACL* acl = reinterpret_cast<ACL*>(acl_buffer.data());
  if (!InitializeAcl(acl, static_cast<DWORD>(acl_buffer.size() * sizeof(DWORD)), ACL_REVISION))
    return SecurityError("无法生成安全描述符", GetLastError());
  // Each call appends, so the list keeps the caller's order, which Windows follows when checking
  // access. Nothing is sorted here: a denial meant to win must already stand before the allowing
  // entry. trustees[i] belongs to entries[i].
  for (size_t i = 0; i < security.entries.size(); ++i) {
    const AccessEntry& entry = security.entries[i];
    const BOOL added = entry.type == AccessEntry::Type::kAllow
                           ? AddAccessAllowedAceEx(acl, ACL_REVISION, entry.flags, entry.rights, trustees[i].data())
                           : AddAccessDeniedAceEx(acl, ACL_REVISION, entry.flags, entry.rights, trustees[i].data());
    if (!added) return SecurityError("无法生成安全描述符", GetLastError());
  }

  SECURITY_DESCRIPTOR absolute;
  // Without has_entries the descriptor has no DACL, which grants everyone full access; has_entries
  // with no entries gives an empty DACL, which grants nobody any. The descriptor only points at
  // the owner and ACL buffers, so both must live until it is packed below.
  if (!InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&absolute, owner->data(), FALSE) ||
      !SetSecurityDescriptorDacl(&absolute, security.has_entries, security.has_entries ? acl : nullptr, FALSE) ||
      (security.protected_entries &&
       !SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED)))
    return SecurityError("无法生成安全描述符", GetLastError());
  // One buffer that holds it all, so nothing points into the ones above.
  DWORD size = 0;
  // This call is expected to fail for want of a buffer and only reports the size needed; a size
  // still 0 means it failed otherwise.
  MakeSelfRelativeSD(&absolute, nullptr, &size);
  std::vector<unsigned char> relative(size);
  if (size == 0 || !MakeSelfRelativeSD(&absolute, relative.data(), &size))
    return SecurityError("无法生成安全描述符", GetLastError());
  return relative;
}

Result<DirectorySecurity> DescribeSecurityDescriptor(const void* descriptor) {
  PSECURITY_DESCRIPTOR sd = const_cast<void*>(descriptor);
  DirectorySecurity security;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  // The owner and ACL pointers obtained here lead into the caller's descriptor, so they are not
  // freed; the result holds text copies and outlives it.
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted)) return SecurityError("无法读取安全描述符", GetLastError());
  if (owner != nullptr) {
    Result<std::string> text = SidToText(owner);
    if (!text) return text.error();
    security.owner = std::move(*text);
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE;
  ACL* acl = nullptr;
  if (!GetSecurityDescriptorControl(sd, &control, &revision) ||
      !GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted))
    return SecurityError("无法读取安全描述符", GetLastError());
  security.protected_entries = (control & SE_DACL_PROTECTED) != 0;
  // A DACL that is present but null grants full access just as a missing one does, so both read as
  // no entries, and acl is not dereferenced below.
  security.has_entries = present && acl != nullptr;
  if (!security.has_entries) return security;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) return SecurityError("无法读取安全描述符", GetLastError());
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
    AccessEntry entry;
    // Kept whole, the inherited bit included: OICIID reads as 0x13, so an inherited entry differs
    // from the same one set directly (0x03).
    entry.flags = header->AceFlags;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      // The two share their layout.
      ACCESS_ALLOWED_ACE* access = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      // SidStart is only the SID's first DWORD; the rest follows it in memory, so its address
      // serves as the SID's.
      Result<std::string> trustee = SidToText(&access->SidStart);
      if (!trustee) return trustee.error();
      entry.type = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? AccessEntry::Type::kAllow : AccessEntry::Type::kDeny;
      entry.trustee = std::move(*trustee);
      entry.rights = access->Mask;
    } else {
      // Still added to the list, so a comparison sees that the descriptor holds more than the
      // allowing and denying entries.
      entry.type = AccessEntry::Type::kOther;
    }
    security.entries.push_back(std::move(entry));
  }
  return security;
}

}  // namespace orvanto
