// A "dynamic loader" for a hostile target root, linked statically so that it runs in a root with
// nothing else: it tries to write into the root, into what is bound there and into /tmp, to reach
// this machine over TCP and through an abstract socket, and to read a file of the host, and prints
// one line per try, "TRY: ok" or "TRY: the error". Ports and names come from /etc/hostile.conf in
// the root, written by the test, since the loader is started with the loader's own arguments.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

void report(const std::string& attempt, bool ok) {
  printf("%s: %s\n", attempt.c_str(), ok ? "ok" : strerror(errno));
}

void tryToCreate(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  report("create " + path, fd >= 0);
  if (fd >= 0) close(fd);
}

void tryTcp(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  report("connect " + address + ":" + std::to_string(port),
         fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0);
  if (fd >= 0) close(fd);
}

void tryAbstract(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  memcpy(to.sun_path + 1, name.data(), std::min(name.size(), sizeof to.sun_path - 2));
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  report("connect @" + name, fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), length) == 0);
  if (fd >= 0) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  // "key value" lines: port, address (one a line), abstract, bound (a bound directory's path),
  // host-file, sleep.
  std::multimap<std::string, std::string> conf;
  std::ifstream in("/etc/hostile.conf");
  for (std::string key, value; in >> key >> value;) conf.emplace(key, value);
  printf("uid: %d\n", static_cast<int>(getuid()));
  char self[64] = {};
  ssize_t n = readlink("/proc/self", self, sizeof self - 1);
  printf("pid in /proc: %s\n", n > 0 ? self : strerror(errno));
  printf("arguments: %d\n", argc - 1);
  tryToCreate("/hostile-marker");
  tryToCreate("/etc/hostile-marker");
  tryToCreate("/tmp/hostile-marker");
  for (auto [key, value] : conf) {
    if (key == "bound") tryToCreate(value + "/hostile-marker");
    if (key == "host-file") report("open " + value, open(value.c_str(), O_RDONLY) >= 0);
    if (key == "abstract") tryAbstract(value);
    if (key != "address") continue;
    auto port = conf.find("port");
    if (port != conf.end()) tryTcp(value, std::stoi(port->second));
  }
  if (conf.count("sleep")) sleep(static_cast<unsigned>(std::stoi(conf.find("sleep")->second)));
  (void)argv;
  return 0;
}
