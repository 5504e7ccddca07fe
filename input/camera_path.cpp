// CameraPath: the interpolation of the keys, the recorder and the JSON file (see camera_path.h).
#include "input/camera_path.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/file_replacement.h"
#include "app/json_float.h"
#include "app/log.h"
#include "app/transform_bounds.h"
#include "gl/math_helpers.h"

namespace
{

// The rotation vector (axis times angle, at most pi) of a unit quaternion.
glm::vec3 RotationVector(glm::quat q)
{
    // q and -q are the same rotation; taking the one with w >= 0 keeps the half angle within pi/2,
    // and so the whole angle within pi. For w = 0 and z = 1, atan2(1, 0) is pi/2 and the result is
    // (0, 0, pi).
    if (q.w < 0.0f)
    {
        q = -q;
    }
    const glm::vec3 v(q.x, q.y, q.z);
    const float s = glm::length(v);
    return s > 0.0f ? v * (2.0f * std::atan2(s, q.w) / s) : glm::vec3(0.0f);
}

// The unit quaternion of a rotation vector.
glm::quat FromRotationVector(const glm::vec3& r)
{
    const float angle = glm::length(r);
    // No rotation has no axis, and the division below would be 0 / 0.
    if (angle == 0.0f)
    {
        return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    }
    const glm::vec3 v = r * (std::sin(0.5f * angle) / angle);
    return glm::quat(std::cos(0.5f * angle), v.x, v.y, v.z);
}

// Along the shorter arc from a (u = 0, exactly a) to b (u = 1).
glm::quat Slerp(const glm::quat& a, const glm::quat& b, float u)
{
    // The turn from a to b, expressed in a's own frame, is scaled by u as a rotation vector and
    // applied on the right of a.
    return a * FromRotationVector(u * RotationVector(glm::conjugate(a) * b));
}

template <typename T> T Hermite(const T& p0, const T& v0, const T& p1, const T& v1, float h, float u)
{
    const float u2 = u * u, u3 = u2 * u;
    return (2.0f * u3 - 3.0f * u2 + 1.0f) * p0 + (h * (u3 - 2.0f * u2 + u)) * v0 +
           (3.0f * u2 - 2.0f * u3) * p1 + (h * (u3 - u2)) * v1;
}

// The rate of change at key i of a quantity whose change from key j to j + 1 is delta(j): the mean
// over the two neighbouring intervals (one at either end), so that steady motion keeps its rate.
template <typename T, typename Delta> T Rate(const std::vector<CameraKey>& keys, size_t i, Delta delta)
{
    // Needs at least two keys, since delta(j) reads key j + 1. Key times strictly increase, so the
    // division is by a positive time.
    const size_t last = keys.size() - 1;
    const size_t from = i > 0 ? i - 1 : 0;
    const size_t to = i < last ? i + 1 : last;
    T change = delta(from);
    if (to - from == 2)
    {
        change = change + delta(from + 1);
    }
    // Total change over total time, so a longer interval weighs more: keys at times 0, 1 and 3
    // with values 0, 2 and 6 give (2 + 4) / 3 = 2 at the middle key.
    return change * (1.0f / (keys[to].time - keys[from].time));
}

bool Finite(const glm::vec4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

glm::vec3 ReadVec3(const nlohmann::json& value)
{
    if (!value.is_array() || value.size() != 3)
    {
        throw std::runtime_error("\"position\" is not an array of three numbers");
    }
    glm::vec3 v(ReadJsonFloat(value[0]), ReadJsonFloat(value[1]), ReadJsonFloat(value[2]));
    if (!(glm::max(glm::max(std::fabs(v.x), std::fabs(v.y)), std::fabs(v.z)) <= TRANSFORM_MAGNITUDE_LIMIT))
    {
        throw std::range_error("\"position\" is beyond 1e6 in magnitude");
    }
    return v;
}

// Accepts a quaternion that is not quite unit length, as rounded or hand-written numbers give, and
// normalises it. The negated range test also refuses a NaN length.
glm::quat ReadOrientation(const nlohmann::json& value)
{
    if (!value.is_array() || value.size() != 4)
    {
        throw std::runtime_error("\"orientation\" is not an array of four numbers (w, x, y, z)");
    }
    const glm::quat q(ReadJsonFloat(value[0]), ReadJsonFloat(value[1]), ReadJsonFloat(value[2]),
                      ReadJsonFloat(value[3]));
    const float length = glm::length(q);
    if (!(length > 1e-3f && length < 1e3f))
    {
        throw std::range_error("\"orientation\" is no rotation (its length is far from 1)");
    }
    return q / length;
}

// Throws on a missing or unusable field, and ImportJson turns that into one log message. Only
// "fovY" may be absent, in which case the key keeps its default.
CameraKey ReadKey(const nlohmann::json& value)
{
    if (!value.is_object())
    {
        throw std::runtime_error("it is no object");
    }
    CameraKey key;
    key.time = ReadJsonFloat(value.at("time"));
    key.position = ReadVec3(value.at("position"));
    key.orientation = ReadOrientation(value.at("orientation"));
    auto fov = value.find("fovY");
    if (fov != value.end())
    {
        key.fovYDegrees = ReadJsonFloat(*fov);
        if (!(key.fovYDegrees >= CameraPath::MIN_FOV_Y_DEGREES &&
              key.fovYDegrees <= CameraPath::MAX_FOV_Y_DEGREES))
        {
            throw std::range_error("\"fovY\" is outside 10 to 120 degrees");
        }
    }
    return key;
}

std::string Numbers(std::initializer_list<float> values)
{
    std::string text = "[";
    for (float v : values)
    {
        // The text is longer than the opening bracket only after the first number, so this puts
        // commas between numbers and none before the first.
        text += (text.size() > 1 ? ", " : "") + JsonFloatText(v);
    }
    return text + "]";
}

} // namespace

glm::mat4 CameraKey::CameraMatrix() const
{
    return ComposeMat4(orientation, position);
}

// Keeps the rules Sample depends on: finite values, unit orientations and strictly increasing
// times. A key that breaks them is refused and the path stays as it was; a time equal to the last
// key's is refused too.
bool CameraPath::Add(const CameraKey& keyIn)
{
    CameraKey key = keyIn;
    const float length = glm::length(key.orientation);
    // The comparisons are written negated so that a NaN, for which every comparison is false,
    // leads to refusal.
    if (!std::isfinite(key.time) || !Finite(glm::vec4(key.position, key.fovYDegrees)) ||
        !Finite(glm::vec4(key.orientation.x, key.orientation.y, key.orientation.z, key.orientation.w)) ||
        !(length > 0.0f) || (!keys.empty() && !(key.time > keys.back().time)))
    {
        return false;
    }
    key.orientation = key.orientation / length;
    // Flipping the sign keeps the same rotation but puts neighbouring keys on the same side, so
    // their dot product is not negative and stored or exported components do not jump between
    // keys.
    if (!keys.empty() && glm::dot(key.orientation, keys.back().orientation) < 0.0f)
    {
        key.orientation = -key.orientation;
    }
    keys.push_back(key);
    return true;
}

float CameraPath::Duration() const
{
    return keys.size() < 2 ? 0.0f : keys.back().time - keys.front().time;
}

// The path must hold at least one key. Times outside the keys' range give the first or last key
// unchanged, with that key's own time rather than the one asked for.
CameraKey CameraPath::Sample(float time) const
{
    // Negated so that a NaN time also ends here, instead of reaching the search below.
    if (!(time > keys.front().time))
    {
        return keys.front();
    }
    if (time >= keys.back().time)
    {
        return keys.back();
    }
    // The key at or before time; the one after it exists.
    const size_t i = size_t(std::upper_bound(keys.begin(), keys.end(), time,
                                             [](float t, const CameraKey& key) { return t < key.time; }) -
                            keys.begin()) -
                     1;
    const CameraKey& a = keys[i];
    const CameraKey& b = keys[i + 1];
    // With keys at times 0, 1 and 3 and time = 2, the search finds index 2, so i = 1, h = 2 and u
    // = 0.5.
    const float h = b.time - a.time;
    const float u = (time - a.time) / h;
    // Returns the key exactly as stored, without the rounding of the interpolation.
    if (u == 0.0f)
    {
        return a;
    }

    auto positionDelta = [this](size_t j) { return keys[j + 1].position - keys[j].position; };
    auto fovDelta = [this](size_t j) { return keys[j + 1].fovYDegrees - keys[j].fovYDegrees; };
    // In the frame of key j, which is also that of key j + 1 for a rotation about its own axis.
    auto turn = [this](size_t j)
    { return RotationVector(glm::conjugate(keys[j].orientation) * keys[j + 1].orientation); };

    CameraKey sample;
    sample.time = time;
    sample.position = Hermite(a.position, Rate<glm::vec3>(keys, i, positionDelta), b.position,
                              Rate<glm::vec3>(keys, i + 1, positionDelta), h, u);
    // The cubic can swing past the values of its keys, so the field of view is clamped to the
    // permitted range.
    sample.fovYDegrees = glm::clamp(Hermite(a.fovYDegrees, Rate<float>(keys, i, fovDelta), b.fovYDegrees,
                                            Rate<float>(keys, i + 1, fovDelta), h, u),
                                    MIN_FOV_Y_DEGREES, MAX_FOV_Y_DEGREES);
    // A cubic curve of slerps whose inner control rotations a third of the interval ahead of a and
    // behind b give it the angular velocity of each key at its ends.
    const glm::quat c1 = a.orientation * FromRotationVector(Rate<glm::vec3>(keys, i, turn) * (h / 3.0f));
    // The factor is negative because this control rotation lies before b: it turns back from b by
    // a third of the interval at b's rate.
    const glm::quat c2 = b.orientation * FromRotationVector(Rate<glm::vec3>(keys, i + 1, turn) * (-h / 3.0f));
    const glm::quat ab = Slerp(a.orientation, c1, u);
    const glm::quat bc = Slerp(c1, c2, u);
    const glm::quat cd = Slerp(c2, b.orientation, u);
    // Repeated interpolation as for a cubic Bezier curve: three slerps become two, then one.
    // Normalising removes the rounding error gathered over the products.
    sample.orientation = glm::normalize(Slerp(Slerp(ab, bc, u), Slerp(bc, cd, u), u));
    return sample;
}

// Reads into a separate path and takes over its keys only when the whole list was accepted, so
// after a failure this path still has its old keys.
bool CameraPath::ImportJson(const std::string& path)
{
    std::ifstream file(path);
    if (!file.is_open())
    {
        Log::Error("Could not open the camera path \"%s\"\n", path.c_str());
        return false;
    }
    CameraPath read;
    // Declared outside the try so that the handler can name the key being read; it is still 0 when
    // the failure comes before the first key, as with malformed JSON.
    size_t index = 0;
    try
    {
        // The third argument makes a syntax error throw, which sends it through the handler below;
        // the fourth refuses comments in the file.
        const nlohmann::json root = nlohmann::json::parse(file, nullptr, true, false);
        const nlohmann::json& list = root.at("keys");
        if (!list.is_array() || list.empty())
        {
            throw std::runtime_error("\"keys\" is not a list of keys");
        }
        for (index = 0; index < list.size(); ++index)
        {
            if (!read.Add(ReadKey(list[index])))
            {
                throw std::runtime_error("its time is not later than the key before");
            }
        }
    }
    catch (const std::exception& e)
    {
        Log::Error("Camera path \"%s\" is unusable (key %zu): %s\n", path.c_str(), index, e.what());
        return false;
    }
    keys = read.keys;
    return true;
}

// The whole text is built in memory first and handed to ReplaceFile in one call. Orientations are
// written as w, x, y, z, the order ReadOrientation expects.
bool CameraPath::ExportJson(const std::string& path) const
{
    std::ostringstream out;
    out << "{\n    \"keys\": [";
    for (size_t i = 0; i < keys.size(); ++i)
    {
        const CameraKey& k = keys[i];
        const glm::quat& q = k.orientation;
        out << (i ? ",\n" : "\n") << "        {\"time\": " << JsonFloatText(k.time)
            << ", \"position\": " << Numbers({k.position.x, k.position.y, k.position.z})
            << ", \"orientation\": " << Numbers({q.w, q.x, q.y, q.z})
            << ", \"fovY\": " << JsonFloatText(k.fovYDegrees) << "}";
    }
    out << "\n    ]\n}\n";
    const std::string text = out.str();
    const std::string problem = ReplaceFile(path, text.data(), text.size());
    if (!problem.empty())
    {
        Log::Error("Could not write the camera path \"%s\": %s\n", path.c_str(), problem.c_str());
        return false;
    }
    return true;
}

// Also restarts a recording in progress. The pose must be one that Add accepts, because Step and
// Stop read the last key of the path.
void CameraPathRecorder::Start(const CameraKey& pose)
{
    // Cleared before the Add below, which would refuse a key at time 0 after any key left from an
    // earlier recording.
    path.Clear();
    clock = 0.0f;
    latest = pose;
    latest.time = 0.0f;
    path.Add(latest);
    recording = true;
}

void CameraPathRecorder::Step(float dt, const CameraKey& pose)
{
    if (!recording)
    {
        return;
    }
    // A negative dt counts as 0, so the clock never runs backwards on it.
    clock += std::max(dt, 0.0f);
    // Remembered on each step, even when no key is added, so that Stop can end the path at the
    // final pose.
    latest = pose;
    latest.time = clock;
    if (clock - path.Keys().back().time >= KEY_INTERVAL)
    {
        path.Add(latest);
    }
}

// Hands over the recorded path and empties the recorder's own; when nothing is being recorded the
// result is a path without keys.
CameraPath CameraPathRecorder::Stop()
{
    if (!recording)
    {
        return CameraPath();
    }
    recording = false;
    // Adds the last pose if it came after the last key, so the end of the motion is not cut off.
    // When the last Step already stored it, the times are equal and nothing is added.
    if (latest.time > path.Keys().back().time)
    {
        path.Add(latest);
    }
    CameraPath done = path;
    path.Clear();
    return done;
}
