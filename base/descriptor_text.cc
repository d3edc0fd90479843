/*
 * Rewinds the descriptor, then reads 4096-byte chunks until end of file or a read error.
 */
#include "base/descriptor_text.h"

#include <unistd.h>

std::string readFromStart(int fd) {
  std::string bytes;
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}
