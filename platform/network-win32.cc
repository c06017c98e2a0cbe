#include "platform/network-win32.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/win32_text.h"

namespace orvanto {
namespace {

// Anything but IPv4 and IPv6 (there is nothing else in practice) carries no
// IP address and yields an empty value, which callers skip.
IpBytes BytesOf(const SOCKADDR* address) {
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&v4->sin_addr);
    return IpBytes(bytes, bytes + 4);
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&v6->sin6_addr);
    return IpBytes(bytes, bytes + 16);
  }
  return {};
}

Error SocketError(std::string_view what) {
  return Error(std::string(what) + ": " + SystemErrorText(static_cast<unsigned long>(WSAGetLastError())));
}

// Connecting a UDP socket only makes the system choose a route and a local
// address; no datagram leaves the machine.
Result<IpBytes> ConnectedLocalAddress(SOCKET sock, const sockaddr* remote, int remote_size) {
  if (connect(sock, remote, remote_size) != 0) return SocketError("connect");
  sockaddr_storage name{};
  int name_size = sizeof name;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&name), &name_size) != 0) return SocketError("getsockname");
  return BytesOf(reinterpret_cast<const SOCKADDR*>(&name));
}

}  // namespace

int Win32Network::StartupError() {
  std::call_once(started_, [this] {
    WSADATA data;
    startup_error_ = WSAStartup(MAKEWORD(2, 2), &data);
  });
  return startup_error_;
}

Result<std::vector<IpBytes>> Win32Network::InterfaceAddresses() {
  // Adapters that are down or disconnected are listed too: nothing here
  // filters by state.
  constexpr ULONG kFlags = GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
  ULONG size = 16 * 1024;
  std::unique_ptr<unsigned char[]> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the two calls; a few rounds settle it.
  for (int round = 0; round < 4 && status == ERROR_BUFFER_OVERFLOW; ++round) {
    buffer = std::make_unique<unsigned char[]>(size);
    status = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
  }
  std::vector<IpBytes> addresses;
  if (status == ERROR_NO_DATA) return addresses;
  if (status != NO_ERROR) return Error("GetAdaptersAddresses: " + SystemErrorText(status));
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter != nullptr;
       adapter = adapter->Next) {
    for (auto* a = adapter->FirstUnicastAddress; a != nullptr; a = a->Next)
      addresses.push_back(BytesOf(a->Address.lpSockaddr));
    for (auto* a = adapter->FirstAnycastAddress; a != nullptr; a = a->Next)
      addresses.push_back(BytesOf(a->Address.lpSockaddr));
  }
  return addresses;
}

Result<IpBytes> Win32Network::RouteLocalAddress(const IpBytes& destination, uint16_t port) {
  if (const int error = StartupError(); error != 0)
    return Error("WSAStartup: " + SystemErrorText(static_cast<unsigned long>(error)));
  sockaddr_storage remote{};
  int remote_size = 0;
  if (destination.size() == 4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&remote);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    std::memcpy(&v4->sin_addr, destination.data(), 4);
    remote_size = sizeof(sockaddr_in);
  } else if (destination.size() == 16) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&remote);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    std::memcpy(&v6->sin6_addr, destination.data(), 16);
    remote_size = sizeof(sockaddr_in6);
  } else {
    return Error("route probe: not an IP address");
  }
  const SOCKET sock = socket(remote.ss_family, SOCK_DGRAM, IPPROTO_UDP);
  if (sock == INVALID_SOCKET) return SocketError("socket");
  Result<IpBytes> local = ConnectedLocalAddress(sock, reinterpret_cast<const sockaddr*>(&remote), remote_size);
  closesocket(sock);
  return local;
}

bool Win32Network::Resolves(std::string_view name) {
  if (StartupError() != 0) return false;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  const std::wstring wide = Widen(name);
  if (GetAddrInfoW(wide.c_str(), nullptr, &hints, &found) != 0) return false;
  const bool any = found != nullptr;
  FreeAddrInfoW(found);
  return any;
}

}  // namespace orvanto
