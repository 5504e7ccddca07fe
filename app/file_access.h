// FileReadProblem: why a path cannot be read as a file, in the system's words where it has them,
// asked before a loader opens it (a FIFO would block the open or the read for ever, a folder
// opens and then reads as nothing). Also the size a file or folder takes on disk. Needs app/log.h.
#pragma once

#include <fstream>
#include <string>

// "" when path names a regular file that can be opened for reading; else the reason: the system's
// ("No such file or directory", "Permission denied", ...), "it is a folder", or "it is not a
// regular file" for FIFOs, devices and sockets.
std::string FileReadProblem(const std::string& path);

// Opens path as a binary stream to read, once FileReadProblem finds none: false after the Error
// "failed to open "PATH": REASON".
bool OpenToRead(const std::string& path, std::ifstream& file);

// For an optional file, whose absence is no fault: true when it can be read; false when it cannot,
// after an Error naming it and the reason when something is there (a folder, a FIFO, a file it
// may not read), silently when there is nothing at all.
bool CanReadOptionalFile(const std::string& path);

// The bytes a scene takes on disk: a file's size, or the sum of the files in a folder and below it
// (a SOG scene kept as a folder); -1 when there is nothing to measure.
long long SceneBytesOnDisk(const std::string& path);
