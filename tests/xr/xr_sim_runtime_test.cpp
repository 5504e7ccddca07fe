// The simulated OpenXR runtime through the real loader, for everything that needs no GL context:
// instance, system, view configuration, strings and paths, refusals of a misconfigured headset, and the
// binding checks of the three controller profiles.
#include <gtest/gtest.h>

#include "xr_sim_client.h"

#include <algorithm>
#include <cstring>

using xrsimtest::Client;
using xrsimtest::UseScript;

// The two eyes get different sizes and the version numbers different parts, so swapped views or
// ignored script values would show up as a mismatch in the checks below.
TEST(XrSimRuntime, ReportsTheScriptedHeadset)
{
    UseScript("headset",
              R"({"runtime_version": [1, 2, 3], "gl_min_version": [4, 5], "gl_max_version": [4, 6, 1],
                             "views": [{"width": 640, "height": 480}, {"width": 320, "height": 200}]})");
    Client client;
    ASSERT_EQ(client.CreateInstance(), XR_SUCCESS);
    XrInstanceProperties instanceProperties{XR_TYPE_INSTANCE_PROPERTIES};
    ASSERT_EQ(xrGetInstanceProperties(client.instance, &instanceProperties), XR_SUCCESS);
    EXPECT_STREQ(instanceProperties.runtimeName, "trivelmont xr sim");
    EXPECT_EQ(instanceProperties.runtimeVersion, XR_MAKE_VERSION(1, 2, 3));

    // The system id obtained here is an argument of the queries that follow, so a failure has to
    // end the test at this point.
    ASSERT_EQ(client.GetSystem(), XR_SUCCESS);
    XrSystemProperties systemProperties{XR_TYPE_SYSTEM_PROPERTIES};
    ASSERT_EQ(xrGetSystemProperties(client.instance, client.systemId, &systemProperties), XR_SUCCESS);
    EXPECT_TRUE(systemProperties.trackingProperties.positionTracking);
    EXPECT_GE(systemProperties.graphicsProperties.maxLayerCount, 1u);

    // OpenXR's two-call pattern: a capacity of 0 with a null array only reports how many elements
    // there are, and the second call fills an array of that size.
    uint32_t count = 0;
    ASSERT_EQ(xrEnumerateViewConfigurations(client.instance, client.systemId, 0, &count, nullptr),
              XR_SUCCESS);
    std::vector<XrViewConfigurationType> types(count);
    ASSERT_EQ(xrEnumerateViewConfigurations(client.instance, client.systemId, count, &count, types.data()),
              XR_SUCCESS);
    EXPECT_EQ(types, std::vector<XrViewConfigurationType>{XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO});

    const XrViewConfigurationType stereo = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    ASSERT_EQ(xrEnumerateViewConfigurationViews(client.instance, client.systemId, stereo, 0, &count, nullptr),
              XR_SUCCESS);
    ASSERT_EQ(count, 2u);
    // Room for one view where the script defines two: the runtime has to refuse with a size error
    // instead of filling in part of the list. The type member must be set in the elements the
    // caller passes in, hence the explicit initialiser.
    std::vector<XrViewConfigurationView> views(1, {XR_TYPE_VIEW_CONFIGURATION_VIEW});
    EXPECT_EQ(
        xrEnumerateViewConfigurationViews(client.instance, client.systemId, stereo, 1, &count, views.data()),
        XR_ERROR_SIZE_INSUFFICIENT);
    // Rebuilds both elements, so the type is set again and nothing from the refused call above can
    // satisfy the checks below.
    views.assign(2, {XR_TYPE_VIEW_CONFIGURATION_VIEW});
    ASSERT_EQ(
        xrEnumerateViewConfigurationViews(client.instance, client.systemId, stereo, 2, &count, views.data()),
        XR_SUCCESS);
    EXPECT_EQ(views[0].recommendedImageRectWidth, 640u);
    EXPECT_EQ(views[0].recommendedImageRectHeight, 480u);
    EXPECT_EQ(views[1].recommendedImageRectWidth, 320u);
    EXPECT_EQ(views[1].recommendedImageRectHeight, 200u);

    // A single call with room for one mode also pins the number of modes: with a second one on
    // offer, a capacity of 1 would return XR_ERROR_SIZE_INSUFFICIENT.
    XrEnvironmentBlendMode mode{};
    ASSERT_EQ(xrEnumerateEnvironmentBlendModes(client.instance, client.systemId, stereo, 1, &count, &mode),
              XR_SUCCESS);
    EXPECT_EQ(mode, XR_ENVIRONMENT_BLEND_MODE_OPAQUE);

    XrGraphicsRequirementsOpenGLKHR requirements;
    ASSERT_EQ(client.GetGraphicsRequirements(requirements), XR_SUCCESS);
    // The script gives the minimum as [4, 5] without a third part, which has to read as patch 0;
    // the maximum [4, 6, 1] keeps its patch number.
    EXPECT_EQ(requirements.minApiVersionSupported, XR_MAKE_VERSION(4, 5, 0));
    EXPECT_EQ(requirements.maxApiVersionSupported, XR_MAKE_VERSION(4, 6, 1));
}

TEST(XrSimRuntime, NamesResultsTypesAndPaths)
{
    UseScript("strings", "{}");
    Client client;
    ASSERT_EQ(client.CreateInstance(), XR_SUCCESS);
    // xrResultToString takes no capacity, so the buffer must have the full size the API fixes. The
    // same holds for typeName and xrStructureTypeToString.
    char text[XR_MAX_RESULT_STRING_SIZE];
    ASSERT_EQ(xrResultToString(client.instance, XR_ERROR_PATH_UNSUPPORTED, text), XR_SUCCESS);
    EXPECT_STREQ(text, "XR_ERROR_PATH_UNSUPPORTED");
    // A number that is no defined result still succeeds and gives a text built from the value;
    // being negative, it is named as a failure.
    ASSERT_EQ(xrResultToString(client.instance, static_cast<XrResult>(-999999), text), XR_SUCCESS);
    EXPECT_STREQ(text, "XR_UNKNOWN_FAILURE_-999999");
    char typeName[XR_MAX_STRUCTURE_NAME_SIZE];
    ASSERT_EQ(xrStructureTypeToString(client.instance, XR_TYPE_SPACE_LOCATION, typeName), XR_SUCCESS);
    EXPECT_STREQ(typeName, "XR_TYPE_SPACE_LOCATION");

    XrPath path = client.Path("/user/hand/left/input/trigger/value");
    ASSERT_NE(path, XR_NULL_PATH);
    EXPECT_EQ(client.Path("/user/hand/left/input/trigger/value"), path) << "one atom per string";
    uint32_t length = 0;
    ASSERT_EQ(xrPathToString(client.instance, path, 0, &length, nullptr), XR_SUCCESS);
    // The reported length includes the terminating null, so a vector of exactly that many chars
    // can be compared as a C string.
    std::vector<char> back(length);
    ASSERT_EQ(xrPathToString(client.instance, path, length, &length, back.data()), XR_SUCCESS);
    EXPECT_STREQ(back.data(), "/user/hand/left/input/trigger/value");
    // An XrPath is valid only if the runtime handed it out. This relies on no path having been
    // given a value 1000 above the one just made.
    EXPECT_EQ(xrPathToString(client.instance, path + 1000, 0, &length, nullptr), XR_ERROR_PATH_INVALID);

    // One broken rule per string, in order: empty, no leading slash, trailing slash, empty
    // component, upper case letter, component made only of dots, and a space.
    for (const char* malformed :
         {"", "user/hand", "/user/hand/", "/user//hand", "/User/hand", "/user/./hand", "/user/hand left"})
    {
        XrPath out = XR_NULL_PATH;
        EXPECT_EQ(xrStringToPath(client.instance, malformed, &out), XR_ERROR_PATH_FORMAT_INVALID)
            << malformed;
    }

    PFN_xrVoidFunction function = nullptr;
    EXPECT_EQ(xrGetInstanceProcAddr(client.instance, "xrNoSuchFunction", &function),
              XR_ERROR_FUNCTION_UNSUPPORTED);
    EXPECT_EQ(function, nullptr);
    EXPECT_EQ(xrGetInstanceProcAddr(client.instance, "xrSetColorSpaceFB", &function),
              XR_ERROR_FUNCTION_UNSUPPORTED)
        << "XR_FB_color_space was offered but not enabled";
}

// Runs a table of scripts, with a new client for each row. The extensions in a row's script are
// what the runtime offers; those in its list are what the client asks for.
TEST(XrSimRuntime, RefusesWhatTheScriptLeavesOut)
{
    struct Case
    {
        const char* name;
        const char* script;
        std::vector<const char*> extensions;
        XrResult instanceResult;
        // Compared only when the instance was created; in the rows where creation is refused, the
        // XR_SUCCESS here is never looked at.
        XrResult systemResult;
    };
    // One missing extension is enough to refuse the instance: in "no_color_space" the client asks
    // for two and the script offers the first of them. "both" asks for the same two under an empty
    // script and passes, so the defaults include them. "unplugged" gets its instance and fails
    // only when the system is requested.
    const Case cases[] = {
        {"no_extensions",
         R"({"extensions": []})",
         {"XR_KHR_opengl_enable"},
         XR_ERROR_EXTENSION_NOT_PRESENT,
         XR_SUCCESS},
        {"no_opengl",
         R"({"extensions": ["XR_FB_color_space"]})",
         {"XR_KHR_opengl_enable"},
         XR_ERROR_EXTENSION_NOT_PRESENT,
         XR_SUCCESS},
        {"no_color_space",
         R"({"extensions": ["XR_KHR_opengl_enable"]})",
         {"XR_KHR_opengl_enable", "XR_FB_color_space"},
         XR_ERROR_EXTENSION_NOT_PRESENT,
         XR_SUCCESS},
        {"both", "{}", {"XR_KHR_opengl_enable", "XR_FB_color_space"}, XR_SUCCESS, XR_SUCCESS},
        {"unplugged",
         R"({"head_mounted": false})",
         {"XR_KHR_opengl_enable"},
         XR_SUCCESS,
         XR_ERROR_FORM_FACTOR_UNAVAILABLE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The script has to be in place before the client creates its instance. The row name keeps
        // the scratch names apart, for example "refuse_no_opengl".
        UseScript(std::string("refuse_") + c.name, c.script);
        Client client;
        // A mismatch here ends the whole test, so later rows are not run; a wrong system result
        // below is recorded and the loop goes on.
        ASSERT_EQ(client.CreateInstance(c.extensions), c.instanceResult);
        if (XR_SUCCEEDED(c.instanceResult))
        {
            EXPECT_EQ(client.GetSystem(), c.systemResult);
        }
        else
        {
            // Creation failed, so there is no instance; clearing the handle makes sure the client
            // holds no leftover value when it goes out of scope.
            client.instance = XR_NULL_HANDLE;
        }
    }
}

TEST(XrSimRuntime, ListsOnlyTheScriptedExtensions)
{
    UseScript("extension_list", R"({"extensions": ["XR_KHR_opengl_enable"]})");
    uint32_t count = 0;
    // Extensions are listed before any instance exists. The null layer name asks for those of the
    // runtime and not of a named API layer.
    ASSERT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr), XR_SUCCESS);
    std::vector<XrExtensionProperties> extensions(count, {XR_TYPE_EXTENSION_PROPERTIES});
    ASSERT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, count, &count, extensions.data()), XR_SUCCESS);
    // The loader adds the extensions it implements itself (XR_EXT_debug_utils).
    std::vector<std::string> names;
    for (const XrExtensionProperties& extension : extensions)
    {
        names.push_back(extension.extensionName);
    }
    // Counting by name tolerates the loader's own additions, which a comparison of the whole list
    // would not. Exactly 1 also rules out a duplicate entry.
    EXPECT_EQ(std::count(names.begin(), names.end(), "XR_KHR_opengl_enable"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "XR_FB_color_space"), 0);
}

TEST(XrSimRuntime, ABadScriptFailsTheInstanceAndSaysWhy)
{
    // "stage" is a prefix of the misspelt "stagee", so finding the longer word in the log shows
    // that the message names the offending key. The returned folder is where the log is read from.
    const std::string dir = UseScript("bad_script", R"({"stage": false, "stagee": true})");
    Client client;
    // Accepts any failure code, since the cause is checked through the log.
    EXPECT_TRUE(XR_FAILED(client.CreateInstance()));
    client.instance = XR_NULL_HANDLE;
    EXPECT_NE(xrsimtest::ReadFile(dir + "/runtime.log").find("stagee"), std::string::npos);
}

// Binding checks: each profile's valid paths pass, anything a real controller of that profile lacks is
// refused with XR_ERROR_PATH_UNSUPPORTED.
class XrSimBindings : public ::testing::Test
{
  protected:
    // GoogleTest builds a new fixture for each test, so every test starts with its own instance
    // and action set, and action names used in one cannot collide with those of another.
    Client client;
    XrActionSet actionSet = XR_NULL_HANDLE;

    // A failed ASSERT in here makes GoogleTest skip the test body, so the tests can rely on a
    // valid instance and action set.
    void SetUp() override
    {
        UseScript("bindings", "{}");
        ASSERT_EQ(client.CreateInstance(), XR_SUCCESS);
        XrActionSetCreateInfo info{XR_TYPE_ACTION_SET_CREATE_INFO};
        std::strcpy(info.actionSetName, "default");
        std::strcpy(info.localizedActionSetName, "Default");
        ASSERT_EQ(xrCreateActionSet(client.instance, &info, &actionSet), XR_SUCCESS);
    }

    // Uses the one name for both the identifier and the localized name, so it must be lower case,
    // fit both fixed arrays, and be new to the set in both roles. A function that returns a value
    // cannot use ASSERT, so a failure is recorded and the test goes on with whatever handle came
    // back.
    XrAction MakeAction(const char* name, XrActionType type)
    {
        XrActionCreateInfo info{XR_TYPE_ACTION_CREATE_INFO};
        std::strcpy(info.actionName, name);
        std::strcpy(info.localizedActionName, name);
        info.actionType = type;
        XrAction action = XR_NULL_HANDLE;
        EXPECT_EQ(xrCreateAction(actionSet, &info, &action), XR_SUCCESS) << name;
        return action;
    }

    // Converts the strings to paths, submits them as one suggestion and returns the runtime's
    // result unchecked, so callers can expect refusals as well.
    XrResult Suggest(const char* profile, std::vector<std::pair<XrAction, const char*>> bindings)
    {
        std::vector<XrActionSuggestedBinding> list;
        for (const auto& binding : bindings)
        {
            list.push_back({binding.first, client.Path(binding.second)});
        }
        XrInteractionProfileSuggestedBinding suggested{XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
        suggested.interactionProfile = client.Path(profile);
        suggested.countSuggestedBindings = static_cast<uint32_t>(list.size());
        // The pointer is taken only after the list is complete, because push_back may move its
        // elements; the list outlives the call below.
        suggested.suggestedBindings = list.data();
        return xrSuggestInteractionProfileBindings(client.instance, &suggested);
    }
};

TEST_F(XrSimBindings, AcceptsValidAndRefusesMissingPaths)
{
    XrAction click = MakeAction("click", XR_ACTION_TYPE_BOOLEAN_INPUT);
    XrAction value = MakeAction("value", XR_ACTION_TYPE_FLOAT_INPUT);
    XrAction stick = MakeAction("stick", XR_ACTION_TYPE_VECTOR2F_INPUT);
    XrAction pose = MakeAction("pose", XR_ACTION_TYPE_POSE_INPUT);
    XrAction haptic = MakeAction("haptic", XR_ACTION_TYPE_VIBRATION_OUTPUT);
    const char* simple = "/interaction_profiles/khr/simple_controller";
    const char* touch = "/interaction_profiles/oculus/touch_controller";
    const char* vive = "/interaction_profiles/htc/vive_controller";
    struct Case
    {
        const char* profile;
        XrAction action;
        const char* path;
        XrResult expected;
    };
    // The same path can differ by hand and by action: on the touch profile, menu/click exists on
    // the left and a/click on the right, and the opposite hands are refused. A stick action binds
    // to the parent path, such as .../thumbstick, and is refused on trigger/value, which supplies
    // a single number. The last row has a path that is valid elsewhere, so the unknown profile
    // alone causes the refusal.
    const Case cases[] = {
        {simple, click, "/user/hand/left/input/select/click", XR_SUCCESS},
        {simple, click, "/user/hand/right/input/select", XR_SUCCESS}, // component implied
        {simple, pose, "/user/hand/right/input/aim/pose", XR_SUCCESS},
        {simple, haptic, "/user/hand/left/output/haptic", XR_SUCCESS},
        {simple, value, "/user/hand/left/input/trackpad/x", XR_ERROR_PATH_UNSUPPORTED},
        {simple, click, "/user/head/input/select/click", XR_ERROR_PATH_UNSUPPORTED},
        {touch, click, "/user/hand/left/input/trigger/value", XR_SUCCESS}, // thresholded by the runtime
        {touch, click, "/user/hand/left/input/menu/click", XR_SUCCESS},
        {touch, click, "/user/hand/right/input/menu/click", XR_ERROR_PATH_UNSUPPORTED},
        {touch, click, "/user/hand/right/input/a/click", XR_SUCCESS},
        {touch, click, "/user/hand/left/input/a/click", XR_ERROR_PATH_UNSUPPORTED},
        {touch, stick, "/user/hand/left/input/thumbstick", XR_SUCCESS},
        {touch, value, "/user/hand/right/input/squeeze/value", XR_SUCCESS},
        {touch, click, "/user/hand/left/input/trackpad/click", XR_ERROR_PATH_UNSUPPORTED},
        {vive, value, "/user/hand/left/input/trackpad/x", XR_SUCCESS},
        {vive, click, "/user/hand/right/input/squeeze/click", XR_SUCCESS},
        {vive, stick, "/user/hand/left/input/trackpad", XR_SUCCESS},
        {vive, stick, "/user/hand/left/input/thumbstick", XR_ERROR_PATH_UNSUPPORTED},
        {vive, pose, "/user/hand/left/input/trigger/click", XR_ERROR_PATH_UNSUPPORTED}, // kind mismatch
        {vive, stick, "/user/hand/left/input/trigger/value", XR_ERROR_PATH_UNSUPPORTED},
        {vive, haptic, "/user/hand/left/input/grip/pose", XR_ERROR_PATH_UNSUPPORTED},
        {"/interaction_profiles/acme/wand", click, "/user/hand/left/input/select/click",
         XR_ERROR_PATH_UNSUPPORTED},
    };
    for (const Case& c : cases)
    {
        // One binding per suggestion ties the result to a single row. Repeating a profile is
        // allowed because a new suggestion replaces the previous one, as long as the action set
        // has not been attached to a session, which would close it to further suggestions.
        EXPECT_EQ(Suggest(c.profile, {{c.action, c.path}}), c.expected) << c.profile << " " << c.path;
    }
}

// The left menu binding is accepted when suggested alone, so the refusal here comes from the right
// one and covers both.
TEST_F(XrSimBindings, OneBadPathRefusesTheWholeSuggestion)
{
    XrAction click = MakeAction("click", XR_ACTION_TYPE_BOOLEAN_INPUT);
    EXPECT_EQ(
        Suggest("/interaction_profiles/oculus/touch_controller",
                {{click, "/user/hand/left/input/menu/click"}, {click, "/user/hand/right/input/menu/click"}}),
        XR_ERROR_PATH_UNSUPPORTED);
    // With no bindings the count is 0, which is a malformed call and not an unsupported path,
    // hence the different error.
    EXPECT_EQ(Suggest("/interaction_profiles/oculus/touch_controller", {}), XR_ERROR_VALIDATION_FAILURE);
}

TEST_F(XrSimBindings, RefusesBadActionNamesAndDuplicates)
{
    // Occupies "l_select_click" both as a name and as a localized name, which the first two rows
    // below then collide with one at a time.
    MakeAction("l_select_click", XR_ACTION_TYPE_BOOLEAN_INPUT);
    struct Case
    {
        const char* name;
        const char* localized;
        XrResult expected;
    };
    // In the duplicate rows the other string is new, so the error shows which of the two was
    // rejected. "Upper" and the empty name break the rules for a path component, while an empty
    // localized name has an error of its own.
    const Case cases[] = {{"l_select_click", "other", XR_ERROR_NAME_DUPLICATED},
                          {"other", "l_select_click", XR_ERROR_LOCALIZED_NAME_DUPLICATED},
                          {"Upper", "Upper", XR_ERROR_PATH_FORMAT_INVALID},
                          {"", "empty", XR_ERROR_PATH_FORMAT_INVALID},
                          {"fine", "", XR_ERROR_LOCALIZED_NAME_INVALID}};
    for (const Case& c : cases)
    {
        // Filled in by hand because MakeAction expects success and cannot give the two names
        // different values.
        XrActionCreateInfo info{XR_TYPE_ACTION_CREATE_INFO};
        std::strcpy(info.actionName, c.name);
        std::strcpy(info.localizedActionName, c.localized);
        info.actionType = XR_ACTION_TYPE_BOOLEAN_INPUT;
        XrAction action = XR_NULL_HANDLE;
        EXPECT_EQ(xrCreateAction(actionSet, &info, &action), c.expected) << c.name << " / " << c.localized;
    }
}
