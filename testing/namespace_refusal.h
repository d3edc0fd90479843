// What a container's seccomp filter does to a program that asks for new namespaces: the tests
// put a process under it to see the sandbox refused.
#pragma once

#include <string>

// Loads a seccomp filter into this process (and what it starts) that fails unshare(2), and
// clone(2) asking for any new namespace, with EPERM. Fails, saying why, when it cannot be loaded.
bool refuseNamespaces(std::string* err);
