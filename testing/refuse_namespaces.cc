// Runs a program as a container that refuses new namespaces would: under refuseNamespaces().
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "testing/namespace_refusal.h"

int main(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "--help") == 0) {
    fprintf(stderr, "usage: refuse_namespaces PROGRAM [ARG...]\n");
    return argc < 2 ? 1 : 0;
  }
  std::string err;
  if (!refuseNamespaces(&err)) {
    fprintf(stderr, "refuse_namespaces: %s\n", err.c_str());
    return 1;
  }
  execv(argv[1], argv + 1);
  fprintf(stderr, "refuse_namespaces: cannot run %s: %s\n", argv[1], strerror(errno));
  return 127;
}
