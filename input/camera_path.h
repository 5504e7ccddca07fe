// CameraPath: a recorded camera flight, timed keys of position, orientation and vertical field of
// view, sampled smoothly at any time between its first and last key: positions and fields of view
// on cubic Hermite curves, orientations on cubic slerp (De Casteljau) curves, both with tangents
// from the neighbouring keys scaled by the time between them, so that the curve runs through every
// key and its velocity and angular velocity do not jump there (no kinks, also for unevenly spaced
// keys). CameraPathRecorder turns the poses of a flight, frame by frame, into such keys. The path
// is read from and written to a JSON file. GL-free; needs glm, nlohmann-json and app/log.h.
#pragma once

#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

struct CameraKey
{
    float time = 0.0f; // seconds
    glm::vec3 position{0.0f};
    glm::quat orientation{1.0f, 0.0f, 0.0f, 0.0f}; // camera to world, unit length
    float fovYDegrees = 45.0f;

    // The camera-to-world matrix of the pose (OpenGL convention: looks down -z, +y up).
    glm::mat4 CameraMatrix() const;
};

class CameraPath
{
  public:
    // Appends a key. False (and nothing added) when its time is not later than the last key's or
    // a number is not finite; the orientation is normalised and, where needed, negated so that
    // neighbouring keys lie on the same side of the quaternion sphere.
    bool Add(const CameraKey& key);
    void Clear() { keys.clear(); }

    const std::vector<CameraKey>& Keys() const { return keys; }
    bool Empty() const { return keys.empty(); }
    // From the first key to the last (0 for one key or none).
    float Duration() const;

    // The pose at time (in the path's own clock, clamped to its first and last keys). Exactly a key
    // at that key's time. Needs at least one key.
    CameraKey Sample(float time) const;

    // Replaces the keys with the file's; false, after an Error naming what is wrong, for a file that
    // is missing, not JSON, or has no keys, a key without a usable pose, or times that do not increase.
    bool ImportJson(const std::string& path);
    // Writes the keys, replacing the file only once the new text is complete; false after an Error.
    bool ExportJson(const std::string& path) const;

    // The range of fields of view a key may have, in degrees; the viewer's control keeps to it too.
    static constexpr float MIN_FOV_Y_DEGREES = 10.0f;
    static constexpr float MAX_FOV_Y_DEGREES = 120.0f;

  private:
    std::vector<CameraKey> keys;
};

// Keys of a flight at a steady pace: the pose when recording starts, then one at least every
// KEY_INTERVAL seconds, and the last pose when it stops. Frame-to-frame jitter of the input (mouse
// look, uneven frame times) falls between keys and is smoothed away by the curve.
class CameraPathRecorder
{
  public:
    static constexpr float KEY_INTERVAL = 0.2f;

    void Start(const CameraKey& pose);
    // One frame of flight: dt seconds later the camera is at pose.
    void Step(float dt, const CameraKey& pose);
    // Ends the recording with the latest pose and hands over the path.
    CameraPath Stop();
    bool Recording() const { return recording; }

  private:
    CameraPath path;
    CameraKey latest;
    float clock = 0.0f;
    bool recording = false;
};
