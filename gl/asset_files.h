// Runtime asset files: shaders, textures and the font live in the folders "shader/", "texture/" and
// "font/". Each folder is looked for in the working directory first, then beside the executable, then
// in the install's data folder (share/trivelmont next to the executable's bin/), so the viewer runs
// from its source tree, from a build or unpacked copy, and installed. Needs only the C++ library.
#pragma once

#include <string>
#include <vector>

// Where asset folders are looked for, in order: "" (the working directory), the executable's folder,
// the data folder of the install the executable belongs to. Folders that cannot be known are left out.
std::vector<std::string> AssetSearchRoots();

// The first root of roots that holds the folder `folder` into rootOut ("" is the working directory);
// false when none does.
bool FindAssetFolder(const std::vector<std::string>& roots, const std::string& folder, std::string& rootOut);

// The path to open for an asset name such as "shader/splat_vert.glsl": the name under the root where
// its first folder was found (logged at debug level once per folder). Absolute names, names without
// a folder and folders found nowhere stay as given, so a loader's message names what it looked for;
// a folder found nowhere is an Error that lists the folders searched (once per folder).
std::string AssetPath(const std::string& fileName);

// Reads the whole file at AssetPath(fileName) into textOut; false, after an Error naming the file
// and the reason, when it cannot be read.
bool ReadTextFile(const std::string& fileName, std::string& textOut);
