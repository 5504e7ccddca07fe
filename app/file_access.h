// FileReadProblem: why a path cannot be read as a file, in the system's words where it has them,
// asked before a loader opens it (a FIFO would block the open or the read for ever, a folder
// opens and then reads as nothing). Needs only the C++ library.
#pragma once

#include <string>

// "" when path names a regular file that can be opened for reading; else the reason: the system's
// ("No such file or directory", "Permission denied", ...), "it is a folder", or "it is not a
// regular file" for FIFOs, devices and sockets.
std::string FileReadProblem(const std::string& path);
