// Where tests find the source tree, the build tree and the shared real-scene data.
#pragma once

#include <string>

namespace testpaths
{
std::string SourceDir();
std::string BinaryDir();
// A fresh empty directory under the build tree, private to the running test case.
std::string ScratchDir(const std::string& name);
// The shared folder of real training-run data (../shared/testdata beside the source tree, or
// $TRIVELMONT_TESTDATA), or "" when it is not present.
std::string RealDataDir();
} // namespace testpaths
