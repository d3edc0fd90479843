// Reading back what a child process wrote to a memory file or a temporary file.
#pragma once

#include <string>

// The bytes of the open file |fd| from its start to its end; a read error ends them early.
std::string readFromStart(int fd);
