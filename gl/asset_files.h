// Runtime asset files: shaders, textures and the font are read from "shader/", "texture/"
// and "font/" under a root prefix, which is empty so that they resolve against the
// working directory.
#pragma once

#include <string>

// The prefix put in front of every asset file name; empty, and nothing sets it.
const std::string& AssetRootPath();

// Reads the whole file at AssetRootPath() + fileName into textOut; false (and no message)
// when the file cannot be opened.
bool ReadTextFile(const std::string& fileName, std::string& textOut);
