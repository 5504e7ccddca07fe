// SceneFolder: the trained scene a training run's folder holds. A run writes its Gaussians at each
// saved iteration as point_cloud/iteration_N/point_cloud.ply; the last one is the one to show.
// Needs only the standard library.
#pragma once

#include <string>

// The point_cloud.ply of the highest iteration N under folder/point_cloud/ (folder may also be the
// point_cloud/ folder itself), or "" when there is none. N is the decimal number after "iteration_";
// folders named otherwise, and iterations without a point_cloud.ply file, do not count.
std::string TrainedScenePly(const std::string& folder);
