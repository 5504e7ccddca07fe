// The demo scene: a sphere, a cube and a torus on a checkered floor, laid out as a training run's
// output folder. Needs tools/scenegen/scene_writer.h.
#pragma once

#include <string>

namespace scenegen
{

// Writes <dir>/point_cloud/iteration_30000/point_cloud.ply, <dir>/cameras.json and <dir>/input.ply.
bool WriteDemoScene(const std::string& dir);

} // namespace scenegen
