// A socket that listens on this machine, so that a test can tell afterwards whether a program it
// ran connected to it.
#pragma once

#include <string>

class ListeningSocket {
 public:
  // Listens on |address| (IPv4) at a port of the kernel's choice, or, for AF_UNIX, on the
  // abstract name |address|; throws when it cannot.
  ListeningSocket(int family, const std::string& address);
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  int port() const { return port_; }
  // Whether a connection is waiting to be accepted.
  bool connected() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// This machine's first IPv4 address on an interface other than loopback, or empty.
std::string outwardAddress();
