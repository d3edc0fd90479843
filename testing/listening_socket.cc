/*
 * Listens on a TCP port or on an abstract Unix name, so a test can later check with connected()
 * whether anything connected. outwardAddress gives a non-loopback IPv4 address to listen on.
 */
#include "testing/listening_socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>

ListeningSocket::ListeningSocket(int family, const std::string& address) {
  // Non-blocking, so that accept in connected() returns at once when nothing is waiting.
  fd_ = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  bool bound = false;
  if (family == AF_INET) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // The port stays zero from the value-initialised address, so the kernel picks one, and
    // getsockname reads it back.
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    bound = bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    socklen_t length = sizeof at;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
  } else {
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    // sun_path[0] stays zero from initialisation, which makes the name abstract. The length counts
    // exactly the name bytes with no terminator, matching how the hostile loader connects.
    memcpy(at.sun_path + 1, address.data(), std::min(address.size(), sizeof at.sun_path - 2));
    bound = bind(fd_, reinterpret_cast<sockaddr*>(&at),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size())) == 0;
  }
  // This one check also covers a failed socket(); errno still holds the first failure.
  if (fd_ < 0 || !bound || listen(fd_, 8) != 0) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("cannot listen on " + address + ": " + strerror(errno));
  }
}

ListeningSocket::~ListeningSocket() { close(fd_); }

bool ListeningSocket::connected() const {
  // One pending connection is accepted and closed per call.
  int peer = accept(fd_, nullptr, nullptr);
  if (peer >= 0) close(peer);
  return peer >= 0;
}

std::string outwardAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string address;
  // The loop stops at the first IPv4 address that does not start with "127.".
  for (ifaddrs* entry = list; entry && address.empty(); entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
              sizeof text);
    if (std::string(text).rfind("127.", 0) != 0) address = text;
  }
  freeifaddrs(list);
  return address;
}
