// Reading the simulated runtime's script (see sim_script.h and README.md).
#include "sim_script.h"

#include "sim_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace xrsim
{
namespace
{
using nlohmann::json;

// Angles in the script are degrees while `Fov` holds radians, so 45 becomes about 0.785.
float Radians(float degrees)
{
    return degrees * 3.14159265358979f / 180.0f;
}

// Takes two or three numbers; with two, the patch is 0, so [4, 3] becomes 4.3.0. The exception for
// another shape, like those of the readers below, is caught in `LoadFromText` and becomes its
// error text.
XrVersion ReadVersion(const json& value)
{
    if (!value.is_array() || value.size() < 2 || value.size() > 3)
    {
        throw std::runtime_error("a version is [major, minor] or [major, minor, patch]");
    }
    uint32_t patch = value.size() == 3 ? value[2].get<uint32_t>() : 0;
    return XR_MAKE_VERSION(value[0].get<uint32_t>(), value[1].get<uint32_t>(), patch);
}

// `at` throws when an element is missing, so a short array is reported as an error instead of
// being read past its end. Elements after the second are ignored.
glm::vec2 ReadVec2(const json& value)
{
    return {value.at(0).get<float>(), value.at(1).get<float>()};
}

Pose ReadPose(const json& value)
{
    Pose pose;
    const json& p = value.at("position");
    pose.position = {p.at(0).get<float>(), p.at(1).get<float>(), p.at(2).get<float>()};
    const json& q = value.at("orientation"); // x, y, z, w as in XrQuaternionf
    // The script puts w last but the `glm::quat` constructor takes it first, hence index 3 before
    // 0, 1 and 2. The script's [0, 0, 0, 1] is therefore the identity rotation.
    pose.orientation =
        glm::quat(q.at(3).get<float>(), q.at(0).get<float>(), q.at(1).get<float>(), q.at(2).get<float>());
    float length = glm::length(pose.orientation);
    // Hand-written quaternions are rounded, so a length within 0.01 of 1 is accepted and the
    // division below removes the remainder. A length of 0.995 passes and is scaled to 1; an
    // all-zero quaternion is refused here before it could be divided by zero.
    if (std::fabs(length - 1.0f) > 0.01f)
    {
        throw std::runtime_error("a pose orientation must be a unit quaternion [x, y, z, w]");
    }
    pose.orientation = pose.orientation / length;
    return pose;
}

// Builds the same layout that `ReadPose` parses, with the identity orientation, because the
// defaults go through the same reader as scripted poses.
json PoseJson(glm::vec3 position)
{
    return {{"position", {position.x, position.y, position.z}}, {"orientation", {0.0, 0.0, 0.0, 1.0}}};
}

// `side` is -1 for the left hand and 1 for the right, which puts the controllers at x = -0.2 and x
// = 0.2. The object has to hold each key that `ReadHand` asks for, since a script entry normally
// sets only a few of them and the rest come from here.
json DefaultHand(float side)
{
    json pose = PoseJson({0.2f * side, 1.1f, -0.3f});
    return {{"active", true},
            {"grip", pose},
            {"aim", pose},
            {"trigger", 0.0},
            {"squeeze", 0.0},
            {"stick", {0.0, 0.0}},
            {"trackpad", {0.0, 0.0}},
            {"menu", false},
            {"system", false},
            {"a", false},
            {"b", false},
            {"x", false},
            {"y", false},
            {"stick_click", false},
            {"trackpad_click", false},
            {"trackpad_touch", false}};
}

// Expects a complete hand, the defaults with the script's changes merged in, and throws on a
// missing key or a wrong type. A new control needs a field in `HandInput`, a default in
// `DefaultHand`, a line here and its name in `kHandKeys`; without the last, a script that sets it
// is rejected.
HandInput ReadHand(const json& value)
{
    HandInput hand;
    hand.active = value.at("active").get<bool>();
    hand.grip = ReadPose(value.at("grip"));
    hand.aim = ReadPose(value.at("aim"));
    hand.trigger = value.at("trigger").get<float>();
    hand.squeeze = value.at("squeeze").get<float>();
    hand.stick = ReadVec2(value.at("stick"));
    hand.trackpad = ReadVec2(value.at("trackpad"));
    hand.menu = value.at("menu").get<bool>();
    hand.system = value.at("system").get<bool>();
    hand.a = value.at("a").get<bool>();
    hand.b = value.at("b").get<bool>();
    hand.x = value.at("x").get<bool>();
    hand.y = value.at("y").get<bool>();
    hand.stickClick = value.at("stick_click").get<bool>();
    hand.trackpadClick = value.at("trackpad_click").get<bool>();
    hand.trackpadTouch = value.at("trackpad_touch").get<bool>();
    return hand;
}

// Works on the merged object from `InputAt`, not on a single script entry, which may leave out
// nearly everything.
FrameInput ReadFrame(const json& value)
{
    FrameInput input;
    input.head = ReadPose(value.at("head"));
    input.headTracked = value.at("head_tracked").get<bool>();
    input.left = ReadHand(value.at("left"));
    input.right = ReadHand(value.at("right"));
    input.shouldRender = value.at("should_render").get<bool>();
    return input;
}

// The four angles are ordered left, right, up, down like the fields of `Fov`. Left and down are
// normally negative, as in the default [-50, 45, 47, -50].
Fov ReadFovDegrees(const json& value)
{
    return {Radians(value.at(0).get<float>()), Radians(value.at(1).get<float>()),
            Radians(value.at(2).get<float>()), Radians(value.at(3).get<float>())};
}

// A format may be given by name or by number. Both ways end in a lookup in the known formats, so
// an unknown one stops the load instead of reaching swapchain creation.
int64_t ReadFormat(const json& value)
{
    if (value.is_string())
    {
        const FormatInfo* info = FindFormatByName(value.get<std::string>());
        if (!info)
        {
            throw std::runtime_error("unknown swapchain format " + value.get<std::string>());
        }
        return info->internalFormat;
    }
    int64_t format = value.get<int64_t>();
    if (!FindFormat(format))
    {
        throw std::runtime_error("unknown swapchain format " + std::to_string(format));
    }
    return format;
}

// Only the keys a script may set; a misspelt key would otherwise be ignored silently.
void CheckKeys(const json& object, const std::vector<std::string>& allowed, const std::string& where)
{
    // Has to come first: the loop below uses `it.key()`, which the JSON library allows only for
    // objects.
    if (!object.is_object())
    {
        throw std::runtime_error(where + " must be an object");
    }
    for (auto it = object.begin(); it != object.end(); ++it)
    {
        if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end())
        {
            throw std::runtime_error("unknown key \"" + it.key() + "\" in " + where);
        }
    }
}

const std::vector<std::string> kHandKeys = {
    "active", "grip", "aim", "trigger", "squeeze", "stick",       "trackpad",       "menu",
    "system", "a",    "b",   "x",       "y",       "stick_click", "trackpad_click", "trackpad_touch"};

// Checks one entry before it is merged. The nested hands are checked on their own because
// `CheckKeys` looks at one level only; a misspelt key in the left hand is reported as being in "an
// input entry.left".
void CheckFrameKeys(const json& entry, const std::string& where)
{
    CheckKeys(entry, {"frame", "head", "head_tracked", "left", "right", "should_render"}, where);
    for (const char* hand : {"left", "right"})
    {
        // Both hands are optional in an entry, and `operator[]` on a const JSON object must not be
        // used with an absent key.
        if (entry.contains(hand))
        {
            CheckKeys(entry[hand], kHandKeys, where + "." + hand);
        }
    }
}
} // namespace

// The match is exact and case-sensitive. This accepts more names than a timeline may use;
// `LoadFromText` narrows them down, and its test also turns away the UNKNOWN returned for a name
// not in the table.
XrSessionState SessionStateFromName(const std::string& name)
{
    static const std::pair<const char*, XrSessionState> kStates[] = {
        {"IDLE", XR_SESSION_STATE_IDLE},
        {"READY", XR_SESSION_STATE_READY},
        {"SYNCHRONIZED", XR_SESSION_STATE_SYNCHRONIZED},
        {"VISIBLE", XR_SESSION_STATE_VISIBLE},
        {"FOCUSED", XR_SESSION_STATE_FOCUSED},
        {"STOPPING", XR_SESSION_STATE_STOPPING},
        {"EXITING", XR_SESSION_STATE_EXITING},
        {"LOSS_PENDING", XR_SESSION_STATE_LOSS_PENDING}};
    for (const auto& entry : kStates)
    {
        if (name == entry.first)
        {
            return entry.second;
        }
    }
    return XR_SESSION_STATE_UNKNOWN;
}

// Sets the defaults that need the helpers above; the simpler ones are initialisers in the class.
// `views` must hold two elements from here on, because `LoadFromText` changes them by index and
// never resizes the vector.
Script::Script()
{
    // Slightly asymmetric, wider towards the nose-far side, like a real headset's eyes.
    views = {ViewSetup{1024, 1024, {Radians(-50.0f), Radians(45.0f), Radians(47.0f), Radians(-50.0f)}},
             ViewSetup{1024, 1024, {Radians(-45.0f), Radians(50.0f), Radians(47.0f), Radians(-50.0f)}}};
    swapchainFormats = {0x881A, 0x8C3A, 0x881B, 0x8C43, 0x8058, 0x81A6, 0x8CAC, 0x88F0};
    // The bottom layer of every `InputAt` result. It has to be complete, since `ReadFrame` throws
    // on any key that neither this object nor an entry supplies.
    baseInput = {{"head", PoseJson({0.0f, 1.6f, 0.0f})},
                 {"head_tracked", true},
                 {"left", DefaultHand(-1.0f)},
                 {"right", DefaultHand(1.0f)},
                 {"should_render", true}};
}

bool Script::LoadFromEnvironment(std::string& error)
{
    const char* path = std::getenv("TRIVELMONT_XR_SIM_SCRIPT");
    if (!path || path[0] == '\0')
    {
        // An empty object takes the normal path, so the defaults pass the same checks as a script
        // would.
        return LoadFromText("{}", error);
    }
    std::ifstream file(path);
    if (!file)
    {
        error = std::string("cannot open script ") + path;
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    if (!LoadFromText(text.str(), error))
    {
        // The inner message does not say which file it concerns, so the path is put in front of
        // it.
        error = std::string(path) + ": " + error;
        return false;
    }
    return true;
}

// Lays the script over the values the object already holds: a key that is absent leaves its member
// alone, except that keyed input is always replaced. Parse errors, wrong types and broken rules
// all arrive as exceptions and leave as `false` with the text in `error`.
bool Script::LoadFromText(const std::string& text, std::string& error)
{
    try
    {
        json root = json::parse(text);
        CheckKeys(root,
                  {"extensions", "head_mounted", "stereo", "stage", "gl_min_version", "gl_max_version",
                   "runtime_version", "view_size", "views", "ipd", "swapchain_formats",
                   "swapchain_image_count", "interaction_profile", "local_in_stage", "timeline", "after_end",
                   "capture_frames", "input"},
                  "the script");
        if (root.contains("extensions"))
        {
            extensions = root["extensions"].get<std::vector<std::string>>();
        }
        headMounted = root.value("head_mounted", headMounted);
        stereo = root.value("stereo", stereo);
        stage = root.value("stage", stage);
        if (root.contains("gl_min_version"))
        {
            glMinVersion = ReadVersion(root["gl_min_version"]);
        }
        if (root.contains("gl_max_version"))
        {
            glMaxVersion = ReadVersion(root["gl_max_version"]);
        }
        if (root.contains("runtime_version"))
        {
            runtimeVersion = ReadVersion(root["runtime_version"]);
        }
        // Sets both eyes at once and runs before "views", so a single eye can still differ. With
        // "view_size" [800, 900] and a width of 1000 in the second view, the result is 800x900 and
        // 1000x900.
        if (root.contains("view_size"))
        {
            for (ViewSetup& view : views)
            {
                view.width = root["view_size"].at(0).get<int32_t>();
                view.height = root["view_size"].at(1).get<int32_t>();
            }
        }
        if (root.contains("views"))
        {
            const json& list = root["views"];
            if (!list.is_array() || list.size() != 2)
            {
                throw std::runtime_error("\"views\" must list two views");
            }
            for (size_t i = 0; i < 2; ++i)
            {
                CheckKeys(list[i], {"width", "height", "fov_deg"}, "views[" + std::to_string(i) + "]");
                views[i].width = list[i].value("width", views[i].width);
                views[i].height = list[i].value("height", views[i].height);
                if (list[i].contains("fov_deg"))
                {
                    views[i].fov = ReadFovDegrees(list[i]["fov_deg"]);
                }
            }
        }
        // Checked after both ways of setting a size, so that the final values are the ones tested.
        for (const ViewSetup& view : views)
        {
            if (view.width <= 0 || view.height <= 0 || view.width > 4096 || view.height > 4096)
            {
                throw std::runtime_error("view sizes must be 1 to 4096 pixels");
            }
        }
        ipd = root.value("ipd", ipd);
        if (root.contains("swapchain_formats"))
        {
            // A scripted list replaces the default formats instead of adding to them, and keeps
            // the script's order.
            swapchainFormats.clear();
            for (const json& format : root["swapchain_formats"])
            {
                swapchainFormats.push_back(ReadFormat(format));
            }
        }
        swapchainImageCount = root.value("swapchain_image_count", swapchainImageCount);
        // The count is unsigned, so a script value of -1 turns into 4294967295 and is caught by
        // the upper limit.
        if (swapchainImageCount < 1 || swapchainImageCount > 8)
        {
            throw std::runtime_error("\"swapchain_image_count\" must be 1 to 8");
        }
        interactionProfile = root.value("interaction_profile", interactionProfile);
        if (root.contains("local_in_stage"))
        {
            localInStage = ReadPose(root["local_in_stage"]);
        }
        if (root.contains("timeline"))
        {
            timeline.clear();
            for (const json& step : root["timeline"])
            {
                CheckKeys(step, {"frame", "state"}, "a timeline step");
                XrSessionState state = SessionStateFromName(step.at("state").get<std::string>());
                // IDLE, READY and EXITING are not for the timeline to ask for: the session code
                // queues them itself when a session is created or ended.
                if (state != XR_SESSION_STATE_SYNCHRONIZED && state != XR_SESSION_STATE_VISIBLE &&
                    state != XR_SESSION_STATE_FOCUSED && state != XR_SESSION_STATE_STOPPING)
                {
                    throw std::runtime_error(
                        "a timeline state is SYNCHRONIZED, VISIBLE, FOCUSED or STOPPING");
                }
                timeline.push_back({step.at("frame").get<int64_t>(), state});
            }
            // `AdvanceTimeline` stops at the first step that lies in the future, so the steps must
            // be in frame order. The stable sort keeps steps for the same frame in the order the
            // script gives them.
            std::stable_sort(timeline.begin(), timeline.end(),
                             [](const StateStep& a, const StateStep& b) { return a.frame < b.frame; });
        }
        afterEnd = root.value("after_end", afterEnd);
        // `EndSession` only compares against "exit" and "ready", so without this check a misspelt
        // value would quietly behave like "idle".
        if (afterEnd != "exit" && afterEnd != "idle" && afterEnd != "ready")
        {
            throw std::runtime_error("\"after_end\" is \"exit\", \"idle\" or \"ready\"");
        }
        if (root.contains("capture_frames"))
        {
            captureFrames = root["capture_frames"].get<std::set<int64_t>>();
        }
        keyedInput.clear();
        if (root.contains("input"))
        {
            for (const json& entry : root["input"])
            {
                CheckFrameKeys(entry, "an input entry");
                json values = entry;
                values.erase("frame");
                // An entry without a frame number applies from frame 0.
                keyedInput.emplace_back(entry.value("frame", int64_t(0)), values);
            }
            // `InputAt` depends on this order. Of two entries for the same frame, the one later in
            // the script is applied last and wins.
            std::stable_sort(keyedInput.begin(), keyedInput.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        // Drops an input cached from earlier entries, which `InputAt` would otherwise return for
        // the same frame number.
        cachedFrame = -1;
        // Read every keyed frame once now, so that a bad value fails here rather than mid-run.
        for (const auto& entry : keyedInput)
        {
            InputAt(entry.first);
        }
        // Covers the defaults on their own when no entry applies at frame 0. Frames between two
        // entries need no check, as they have the same input as the entry before them.
        InputAt(0);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
    return true;
}

// Entries accumulate: each one is a JSON merge patch, in which objects merge key by key, arrays
// and plain values are replaced, and null removes a key. If frame 10 sets the left trigger to 1
// and frame 20 sets it to 0, frame 15 reads 1 with all else at its default. The last result is
// cached, so repeated calls within a frame do not merge again.
FrameInput Script::InputAt(int64_t frame) const
{
    if (frame == cachedFrame)
    {
        return cachedInput;
    }
    json merged = baseInput;
    for (const auto& entry : keyedInput)
    {
        // The entries are sorted, so none after this one can apply either.
        if (entry.first > frame)
        {
            break;
        }
        merged.merge_patch(entry.second);
    }
    cachedInput = ReadFrame(merged);
    // Set only once `ReadFrame` has succeeded; if it throws, the cache still matches its old frame
    // number.
    cachedFrame = frame;
    return cachedInput;
}
} // namespace xrsim
