// LogGlErrors: empties GL's error flags, logging each one set. Meant for rare checkpoints (after
// start-up's first frame), since reading the flags waits for the driver. Needs GLEW and app/log.h.
#pragma once

// Logs "GL error 0x.... (NAME) <when>" for each flag set and returns how many were.
int LogGlErrors(const char* when);
