// An OpenXR runtime for the tests: a stereo head-mounted display whose
// answers a script file sets, found by the OpenXR loader through the
// manifest beside this library (XR_RUNTIME_JSON). It speaks the loader's
// negotiation interface and records every call it answers.
//
// KE_XR_TEST_SCRIPT names the script, read again at every instance creation
// and extension enumeration; one directive a line, '#' starts a comment:
//   extensions NAME...              the offered extensions (default: Vulkan,
//                                   OpenGL, debug utils, FB passthrough, FB
//                                   colour space)
//   vulkan-instance-extensions TEXT the text of xrGetVulkanInstanceExtensionsKHR,
//   vulkan-device-extensions TEXT   ... of xrGetVulkanDeviceExtensionsKHR,
//                                   kept byte for byte after the first space
//   gpu other | none                xrGetVulkanGraphicsDeviceKHR names another
//                                   device than the app's first, or none
//   color-spaces N...               what xrEnumerateColorSpacesFB lists
//   view-configurations N...        the view configuration types, in order
//   view W H                        one stereo view's recommended size (the
//                                   first such line replaces the two 800x800)
//   formats N...                    the swap-chain formats offered
//   fail FUNCTION RESULT [TIMES [AFTER]]
//                                   FUNCTION answers RESULT (an integer),
//                                   only TIMES calls when given, after
//                                   AFTER calls that pass
//   message SEVERITY TEXT           sent to each debug messenger when made
//   ipd METERS                      the eyes' distance (default 0.064)
//   fov LEFT RIGHT UP DOWN          both eyes' field of view in radians
//   should-render 0|1               what every xrWaitFrame answers
//   capture-frame N PREFIX          xrEndFrame of frame N writes each
//                                   projection view's image (OpenGL sessions)
//                                   as PREFIX-left.png and PREFIX-right.png
//   pace                            xrWaitFrame blocks until the next 90 Hz
//                                   display period begins, as a headset's does
//   untracked-frame N               frame N's views are located untracked
//   lose-instance-at-frame N        frame N's wait queues the instance loss
//   action NAME [left|right] V...   the action's state: active, these values
//   missing-entry NAME              xrGetInstanceProcAddr does not find NAME
//   press NAME FRAME                the boolean action turns true at the
//                                   sync of frame N (frames count waits)
// The session runs the usual states: created IDLE and READY, begun
// SYNCHRONIZED, VISIBLE and FOCUSED, STOPPING on an exit request, IDLE and
// EXITING once ended.
// KE_XR_TEST_RECORD names the record: one line per call, "name arguments".

#include <vulkan/vulkan.h>

#define XR_USE_GRAPHICS_API_VULKAN
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <dlfcn.h>

// The runtime's own copy of stb_image_write, kept inside it: the program that
// loads the runtime defines the same names in its own compilation of stb.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The loader's negotiation records, as its published interface lays them out.
enum XrLoaderInterfaceStructs
{
    // The structType values of the negotiation structs. xrNegotiateLoaderRuntimeInterface wants
    // LOADER_INFO on the loader's struct and RUNTIME_REQUEST on the request, and refuses anything
    // else.
    XR_LOADER_INTERFACE_STRUCT_UNINTIALIZED = 0,
    XR_LOADER_INTERFACE_STRUCT_LOADER_INFO = 1,
    XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST = 2,
    XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST = 3,
};

// The versions that negotiation checks. Both struct versions must equal these, while the interface
// version must lie within the loader's range: a loader offering 1 to 3 is accepted, one offering 2
// to 3 is refused.
constexpr uint32_t kLoaderInfoStructVersion = 1;
constexpr uint32_t kRuntimeInfoStructVersion = 1;
constexpr uint32_t kLoaderRuntimeInterfaceVersion = 1;

// Filled by the loader and read here across a library boundary, so the field order and types are a
// binary contract. The negotiation compares structSize with sizeof, so an added field would make
// it refuse the loader.
struct XrNegotiateLoaderInfo
{
    XrLoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t minInterfaceVersion;
    uint32_t maxInterfaceVersion;
    XrVersion minApiVersion;
    XrVersion maxApiVersion;
};

// The loader fills the first three fields, which are checked; this runtime answers in the last
// three. The same layout contract holds as for the loader's struct.
struct XrNegotiateRuntimeRequest
{
    XrLoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t runtimeInterfaceVersion;
    XrVersion runtimeApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

// What a debug messenger handle points to: the app's callback and the pointer to hand back to it.
// g_messengers owns the records until the messenger or the instance is destroyed.
struct Messenger
{
    PFN_xrDebugUtilsMessengerCallbackEXT callback;
    void* userData;
};

// The parsed script. The initial values are what the runtime answers when no script is named or a
// directive is left out; ReadScript begins from a fresh object and overwrites single fields.
struct Script
{
    // Serves three checks at once: what enumeration lists, what CreateInstance accepts, and which
    // extension functions GetInstanceProcAddr finds.
    std::vector<std::string> extensions{"XR_KHR_vulkan_enable", "XR_KHR_opengl_enable", "XR_EXT_debug_utils",
                                        "XR_FB_passthrough", "XR_FB_color_space"};
    std::string vulkanInstanceExtensions = "VK_KHR_external_memory_capabilities VK_KHR_get_physical_device_properties2";
    std::string vulkanDeviceExtensions = "VK_KHR_external_memory";
    // "none" and "other" are the two words that change the answer; with any other word
    // GetVulkanGraphicsDevice gives the app's first device.
    std::string gpu = "same";
    std::vector<int32_t> colorSpaces{0, 2, 5};
    std::vector<int32_t> viewConfigurations{XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO};
    // One width and height pair per view, in view order; the list's length is the view count that
    // xrEnumerateViewConfigurationViews reports.
    std::vector<std::pair<uint32_t, uint32_t>> views{{800, 800}, {800, 800}};
    // Vulkan's sRGB and linear RGBA8, then OpenGL's (GL_SRGB8_ALPHA8, GL_RGBA8).
    std::vector<int64_t> formats{VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_R8G8B8A8_UNORM, 0x8C43, 0x8058};
    // One scripted failure. Enter counts `after` down first and then `times`, so the record
    // changes as calls come in and holds what is left, not what the script said.
    struct Failure
    {
        int32_t result;
        int32_t times; // -1: always
        int32_t after; // calls that pass first
    };
    // Keyed by the full API name that the function passes to Enter, such as "xrCreateSession".
    // Functions that do not go through Enter, such as PollEvent and PathToString, are out of its
    // reach.
    std::map<std::string, Failure> failures;
    float ipd = 0.064f;
    // In the order left, right, up, down. Left and down are negative angles, as OpenXR measures
    // them from the view's centre line.
    XrFovf fov{-0.8f, 0.8f, 0.75f, -0.75f};
    bool shouldRender = true;
    bool pace = false;
    // The frame count starts at 0 and only rises, so -1 matches no frame and means no capture. The
    // same holds for loseInstanceAtFrame.
    int64_t captureFrame = -1;
    std::string capturePrefix;
    std::vector<int64_t> untrackedFrames;
    int64_t loseInstanceAtFrame = -1;
    // Keyed by "name" or "name hand".
    std::map<std::string, std::vector<float>> actions;
    // Keyed by the bare action name without a hand, so a press answers a query for either hand.
    // The value is the frame from which the action reads true.
    std::map<std::string, int64_t> presses;
    std::vector<std::string> missingEntries;
    // Severity bits and text, in script order; each new debug messenger gets all of them.
    std::vector<std::pair<uint32_t, std::string>> messages;
};

// The one script that all entry points read. Enter also counts its failures down in here, so
// replacing the object starts those counts again.
Script g_script;
// The single live instance, or null. CreateInstance refuses a second one while this is set.
XrInstance g_instance = XR_NULL_HANDLE;
// Owns the messengers. Each is allocated on its own because its address is the handle the app
// holds, which must not move when the list grows.
std::vector<Messenger*> g_messengers;
// The only system there is. It must differ from 0, which OpenXR reserves as the null system id.
constexpr XrSystemId kSystemId = 1;

// Paths are their text's index in this list, counted from 1.
std::vector<std::string> g_paths;

// Turns a path back into its text for the record and for hand comparisons. With one stored path, 1
// gives its text, while 0 (XR_NULL_PATH) and 2 both give "null".
std::string PathText(XrPath path)
{
    return path >= 1 && path <= g_paths.size() ? g_paths[path - 1] : "null";
}

// The record behind an XrAction handle, and behind an XrActionSet handle too, since
// CreateActionSet makes the same type. The name is all that later calls need.
struct Action
{
    std::string name;
};

// The handle is cast straight back to its record, so apart from null it must be one that
// CreateAction gave out under the current instance; DestroyInstance frees them all.
std::string ActionName(XrAction action)
{
    return action == XR_NULL_HANDLE ? "null" : reinterpret_cast<Action*>(action)->name;
}

// Owns the records of actions and action sets alike until DestroyInstance deletes them.
std::vector<Action*> g_actions;

// Action spaces end with the instance: the app never destroys them.
struct ActionSpace
{
    // The action's name, copied when the space is made; LocateSpace picks the pose by it.
    std::string action;
    // The text of the subaction path, such as "/user/hand/left", or "null" when the space was made
    // without one.
    std::string hand;
};
// Owns the action spaces until DestroyInstance. DestroySpace does not look here: it frees the
// other kind of space, which is a plain int.
std::vector<ActionSpace*> g_actionSpaces;

// The single session. IsSession compares handles with it, and QueueState stamps it into events.
XrSession g_session = XR_NULL_HANDLE;
// The session is bound to the app's GLX context: swap-chain images are GL
// textures made in the app's current context, else Vulkan images on its
// device.
bool g_openGLSession = false;
// A copy of the app's binding, taken by CreateSession. Swap chains are made and destroyed on its
// device, so the app's Vulkan device must outlive them.
XrGraphicsBindingVulkanKHR g_vulkan{};
// Events waiting for xrPollEvent, oldest first. The order matters, because the app walks through
// the session states as they come out.
std::deque<XrEventDataBuffer> g_events;
// The number of the latest xrWaitFrame, from 1. Captures, presses, untracked frames and the
// instance loss are all matched against it. DestroyInstance sets it back to 0; ending a session
// does not.
int64_t g_frame = 0;
// One second is 1,000,000,000 ns, and divided by 90 that is 11,111,111 ns, rounded down.
constexpr XrDuration kFramePeriod = 11111111; // 90 Hz

// Appends a state change for g_session, which must therefore be set before the call, or the event
// would carry a null session. Nothing is delivered until the app polls.
void QueueState(XrSessionState state)
{
    XrEventDataBuffer buffer{};
    // The event is written in place inside the general buffer, which OpenXR makes large enough for
    // every event type. The type comes first in both, so the app can read it before it casts.
    auto* event = reinterpret_cast<XrEventDataSessionStateChanged*>(&buffer);
    event->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
    event->session = g_session;
    event->state = state;
    g_events.push_back(buffer);
}


// Takes the rest of the line and drops one character, the space that `>>` left behind. After the
// number in "message 10 low light", the stream stands at " low light" and this gives "low light";
// further leading spaces are kept, and a line with nothing left gives "".
std::string Rest(std::istringstream& line)
{
    std::string rest;
    std::getline(line, rest);
    return rest.empty() ? rest : rest.substr(1);
}

// Builds g_script from the file line by line, the first word choosing the branch. Unknown words
// are passed over. An unset variable or a file that cannot be opened leaves the defaults in place.
void ReadScript()
{
    // Starting from a new object drops the directives of the previous read. It also restores the
    // counts of scripted failures, so "fail xrCreateSession -2 1" fails once again after each
    // read.
    g_script = Script();
    const char* path = std::getenv("KE_XR_TEST_SCRIPT");
    if (path == nullptr)
        return;
    std::ifstream file(path);
    std::string text;
    // Tells the first `view` line from later ones. The first clears the two default views, the
    // others add to the list, so a lone "view 1000 1100" leaves a single view.
    bool viewsGiven = false;
    while (std::getline(file, text))
    {
        std::istringstream line(text);
        std::string key;
        line >> key;
        // A blank line leaves key empty, so that test must come before key[0] is looked at.
        if (key.empty() || key[0] == '#')
            continue;
        if (key == "extensions")
        {
            // The line replaces the defaults rather than adding to them; "extensions" with no
            // names offers none at all.
            g_script.extensions.clear();
            for (std::string name; line >> name;)
                g_script.extensions.push_back(name);
        }
        else if (key == "vulkan-instance-extensions")
            g_script.vulkanInstanceExtensions = Rest(line);
        else if (key == "vulkan-device-extensions")
            g_script.vulkanDeviceExtensions = Rest(line);
        else if (key == "gpu")
            line >> g_script.gpu;
        else if (key == "color-spaces" || key == "view-configurations")
        {
            // Both directives hold a list of integers and share the parsing. Reading stops at the
            // first word that is not a number or at the line's end, and an empty list is allowed.
            std::vector<int32_t>& list = key == "color-spaces" ? g_script.colorSpaces : g_script.viewConfigurations;
            list.clear();
            for (int32_t value; line >> value;)
                list.push_back(value);
        }
        else if (key == "view")
        {
            if (!viewsGiven)
                g_script.views.clear();
            viewsGiven = true;
            uint32_t width = 0, height = 0;
            line >> width >> height;
            g_script.views.emplace_back(width, height);
        }
        else if (key == "formats")
        {
            g_script.formats.clear();
            for (int64_t value; line >> value;)
                g_script.formats.push_back(value);
        }
        else if (key == "fail")
        {
            std::string function;
            // Words left out at the line's end keep these values: an unspecific failure, on every
            // call, from the first call on.
            int32_t result = XR_ERROR_RUNTIME_FAILURE;
            int32_t times = -1;
            int32_t after = 0;
            line >> function >> result >> times >> after;
            // A second line for the same function replaces the first. For example, "fail
            // xrWaitFrame -2 2 3" lets three waits pass, fails the next two with -2 and lets the
            // rest pass.
            g_script.failures[function] = {result, times, after};
        }
        else if (key == "ipd")
            line >> g_script.ipd;
        else if (key == "fov")
            line >> g_script.fov.angleLeft >> g_script.fov.angleRight >> g_script.fov.angleUp >> g_script.fov.angleDown;
        else if (key == "should-render")
            line >> g_script.shouldRender;
        else if (key == "pace")
            g_script.pace = true;
        else if (key == "capture-frame")
            line >> g_script.captureFrame >> g_script.capturePrefix;
        else if (key == "untracked-frame")
        {
            int64_t frame = 0;
            line >> frame;
            g_script.untrackedFrames.push_back(frame);
        }
        else if (key == "lose-instance-at-frame")
            line >> g_script.loseInstanceAtFrame;
        else if (key == "action")
        {
            // The hand becomes part of the key, in the form that Scripted looks up: "action
            // trigger left 0.5" is stored as "trigger left" with the value 0.5, and "action menu
            // 1" as "menu". The remaining words must be numbers, since std::stof throws on others.
            std::string name, word;
            line >> name;
            std::vector<float> values;
            while (line >> word)
            {
                if (word == "left" || word == "right")
                    name += " " + word;
                else
                    values.push_back(std::stof(word));
            }
            g_script.actions[name] = values;
        }
        else if (key == "missing-entry")
        {
            std::string name;
            line >> name;
            g_script.missingEntries.push_back(name);
        }
        else if (key == "press")
        {
            std::string name;
            int64_t frame = 0;
            line >> name >> frame;
            // Kept apart from the `action` values; GetActionStateBoolean looks here first, so a
            // press wins over a value scripted for the same name.
            g_script.presses[name] = frame;
        }
        else if (key == "message")
        {
            uint32_t severity = 0;
            // The severity is read as hexadecimal, so "message 1000 text" means 0x1000, the error
            // bit of XR_EXT_debug_utils.
            line >> std::hex >> severity;
            g_script.messages.emplace_back(severity, Rest(line));
        }
    }
}

// Opens the file to append and closes it again for each line, so an entry has left this process's
// buffers before the call goes on, and lines survive if the app ends abruptly afterwards. Without
// KE_XR_TEST_RECORD nothing is written.
void Record(const std::string& entry)
{
    if (const char* path = std::getenv("KE_XR_TEST_RECORD"))
        std::ofstream(path, std::ios::app) << entry << '\n';
}

// Records the call and gives the scripted failure, or XR_SUCCESS.
XrResult Enter(const char* function, const std::string& arguments = std::string())
{
    // Recorded before the failure is looked up, so calls that are made to fail show in the record
    // as well.
    Record(arguments.empty() ? std::string(function) : std::string(function) + " " + arguments);
    const auto failure = g_script.failures.find(function);
    // A count of 0 means the scripted failures are used up, and the function works from then on.
    if (failure == g_script.failures.end() || failure->second.times == 0)
        return XR_SUCCESS;
    // Calls that pass are used up before any failure is. With times 2 and after 3, calls one to
    // three only lower `after`, and call four is the first to fail.
    if (failure->second.after > 0)
    {
        --failure->second.after;
        return XR_SUCCESS;
    }
    // Only a positive count goes down. The default of -1 stays as it is, which makes that failure
    // permanent.
    if (failure->second.times > 0)
        --failure->second.times;
    return static_cast<XrResult>(failure->second.result);
}

// The null test is needed because g_session is itself null while there is no session; without it a
// null handle would pass as valid.
bool IsSession(XrSession session)
{
    return session != XR_NULL_HANDLE && session == g_session;
}

// A call on the session: refused for any other handle before it is recorded,
// else as Enter.
XrResult EnterSession(XrSession session, const char* function, const std::string& arguments = std::string())
{
    // A refused handle leaves no line in the record and uses up none of the scripted failures.
    if (!IsSession(session))
        return XR_ERROR_HANDLE_INVALID;
    return Enter(function, arguments);
}

// Asks what the script offers, not what the app enabled at instance creation.
bool Offered(const char* name)
{
    for (const std::string& offered : g_script.extensions)
        if (offered == name)
            return true;
    return false;
}

// The two-call idiom over a list.
template <typename T, typename Out, typename Fill>
XrResult TwoCall(const std::vector<T>& list, uint32_t capacity, uint32_t* count, Out* out, Fill fill)
{
    // The app asks with capacity 0 for the size, then again with room. For the three default
    // colour spaces, capacity 0 gives count 3 and success, capacity 2 gives count 3 and
    // XR_ERROR_SIZE_INSUFFICIENT, and capacity 3 fills the array. The count is written before the
    // capacity is judged, so a caller with too little room learns how much it needs.
    if (count == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    *count = static_cast<uint32_t>(list.size());
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < list.size())
        return XR_ERROR_SIZE_INSUFFICIENT;
    // `fill` sets single members of the app's element, so the type and next fields that the app
    // prepared stay as they were.
    for (size_t i = 0; i < list.size(); ++i)
        fill(out[i], list[i]);
    return XR_SUCCESS;
}

// The same idiom for text, where the count includes the closing zero: "VK_KHR_external_memory" has
// 22 characters and reports 23. A capacity of 22 is refused rather than cut short.
XrResult TwoCallText(const std::string& text, uint32_t capacity, uint32_t* count, char* buffer)
{
    if (count == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    *count = static_cast<uint32_t>(text.size() + 1);
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < text.size() + 1)
        return XR_ERROR_SIZE_INSUFFICIENT;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateInstanceExtensionProperties(const char* layerName, uint32_t capacity,
                                                                    uint32_t* count, XrExtensionProperties* out)
{
    // Only the size query reads the script again. The filling call that follows then works on the
    // same list, so the count it was promised still holds.
    if (capacity == 0)
        ReadScript();
    // This runtime brings no API layers, so a query for a named layer finds nothing.
    if (layerName != nullptr)
        return XR_ERROR_API_LAYER_NOT_PRESENT;
    const XrResult entered = Enter("xrEnumerateInstanceExtensionProperties", std::to_string(capacity));
    if (XR_FAILED(entered))
        return entered;
    // The version is 1 for each extension, since the script gives names alone.
    return TwoCall(g_script.extensions, capacity, count, out, [](XrExtensionProperties& record, const std::string& name) {
        std::strncpy(record.extensionName, name.c_str(), XR_MAX_EXTENSION_NAME_SIZE - 1);
        record.extensionVersion = 1;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL CreateInstance(const XrInstanceCreateInfo* info, XrInstance* instance)
{
    // Each instance starts with the script as it stands now, so a test can change the file between
    // two instances in one process.
    ReadScript();
    std::string arguments = std::string("app=") + info->applicationInfo.applicationName +
                            " engine=" + info->applicationInfo.engineName +
                            " api=" + std::to_string(XR_VERSION_MAJOR(info->applicationInfo.apiVersion)) + "." +
                            std::to_string(XR_VERSION_MINOR(info->applicationInfo.apiVersion)) + "." +
                            std::to_string(XR_VERSION_PATCH(info->applicationInfo.apiVersion)) + " extensions=";
    // Lists the enabled extensions separated by commas, in the app's order, so a test can compare
    // the whole line.
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i)
        arguments.append(i ? "," : "").append(info->enabledExtensionNames[i]);
    // Notes in the record whether a messenger was chained to the create info, which is how an app
    // hears of trouble during creation itself. The chain is only looked at; no message goes to
    // that messenger.
    bool chained = false;
    for (auto* next = static_cast<const XrBaseInStructure*>(info->next); next; next = next->next)
        chained = chained || next->type == XR_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    arguments.append(chained ? " messenger-chained" : "");
    const XrResult entered = Enter("xrCreateInstance", arguments);
    if (XR_FAILED(entered))
        return entered;
    // Done after Enter, so a request for an extension that is not offered is on record before it
    // is refused.
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i)
        if (!Offered(info->enabledExtensionNames[i]))
            return XR_ERROR_EXTENSION_NOT_PRESENT;
    if (g_instance != XR_NULL_HANDLE)
        return XR_ERROR_LIMIT_REACHED;
    // The handle is the address of a small heap object, which gives a non-null value of its own.
    // The number inside is not read anywhere; DestroyInstance frees it.
    g_instance = reinterpret_cast<XrInstance>(new int(1));
    *instance = g_instance;
    return XR_SUCCESS;
}

// Takes down all that hangs on the instance. The result of Enter is dropped here, as in the
// destroy functions for sessions, swap chains, spaces and messengers, so a scripted failure does
// not keep the object alive.
XRAPI_ATTR XrResult XRAPI_CALL DestroyInstance(XrInstance instance)
{
    Enter("xrDestroyInstance");
    // The null test matters when no instance exists: g_instance is then null as well, and a null
    // handle would compare equal.
    if (instance != g_instance || instance == XR_NULL_HANDLE)
        return XR_ERROR_HANDLE_INVALID;
    delete reinterpret_cast<int*>(instance);
    g_instance = XR_NULL_HANDLE;
    for (Messenger* messenger : g_messengers)
        delete messenger;
    g_messengers.clear();
    // Everything made under the instance ends with it.
    for (Action* action : g_actions)
        delete action;
    g_actions.clear();
    for (ActionSpace* space : g_actionSpaces)
        delete space;
    g_actionSpaces.clear();
    g_events.clear();
    g_frame = 0;
    // Path numbers are indices into this list, so those of the old instance mean nothing
    // afterwards, and the next instance counts from 1 again.
    g_paths.clear();
    return XR_SUCCESS;
}

// Fills in the version and the name alone, and leaves the type and next fields to the app.
XRAPI_ATTR XrResult XRAPI_CALL GetInstanceProperties(XrInstance, XrInstanceProperties* properties)
{
    const XrResult entered = Enter("xrGetInstanceProperties");
    if (XR_FAILED(entered))
        return entered;
    properties->runtimeVersion = XR_MAKE_VERSION(0, 8, 3);
    std::strncpy(properties->runtimeName, "Kelvora test runtime", XR_MAX_RUNTIME_NAME_SIZE - 1);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL GetSystem(XrInstance, const XrSystemGetInfo* info, XrSystemId* system)
{
    const XrResult entered = Enter("xrGetSystem", std::to_string(info->formFactor));
    if (XR_FAILED(entered))
        return entered;
    // The headset is the one form factor that exists here; a handheld display is refused, but only
    // after the request is recorded.
    if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY)
        return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
    *system = kSystemId;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL GetSystemProperties(XrInstance, XrSystemId, XrSystemProperties* properties)
{
    const XrResult entered = Enter("xrGetSystemProperties");
    if (XR_FAILED(entered))
        return entered;
    properties->systemId = kSystemId;
    properties->vendorId = 0x4b56;
    std::strncpy(properties->systemName, "Kelvora test headset", XR_MAX_SYSTEM_NAME_SIZE - 1);
    // The largest swap-chain image height and width, then the number of layers. The 4096 agrees
    // with the largest view size that EnumerateViewConfigurationViews reports.
    properties->graphicsProperties = {4096, 4096, 16};
    properties->trackingProperties = {XR_TRUE, XR_TRUE};
    return XR_SUCCESS;
}

// The script's integers are cast unchecked, so a test can also list view configuration numbers
// that the app does not know.
XRAPI_ATTR XrResult XRAPI_CALL EnumerateViewConfigurations(XrInstance, XrSystemId, uint32_t capacity, uint32_t* count,
                                                           XrViewConfigurationType* out)
{
    const XrResult entered = Enter("xrEnumerateViewConfigurations", std::to_string(capacity));
    if (XR_FAILED(entered))
        return entered;
    return TwoCall(g_script.viewConfigurations, capacity, count, out,
                   [](XrViewConfigurationType& type, int32_t value) { type = static_cast<XrViewConfigurationType>(value); });
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateViewConfigurationViews(XrInstance, XrSystemId, XrViewConfigurationType type,
                                                               uint32_t capacity, uint32_t* count,
                                                               XrViewConfigurationView* out)
{
    const XrResult entered = Enter("xrEnumerateViewConfigurationViews", std::to_string(capacity));
    if (XR_FAILED(entered))
        return entered;
    // Views exist for stereo alone, even when the script lists other configuration types.
    if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
        return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    return TwoCall(g_script.views, capacity, count, out,
                   [](XrViewConfigurationView& view, const std::pair<uint32_t, uint32_t>& size) {
                       // The recommended size comes from the script, while the limits are fixed.
                       // The recommendation of one sample asks the app for images without
                       // multisampling.
                       view.recommendedImageRectWidth = size.first;
                       view.recommendedImageRectHeight = size.second;
                       view.maxImageRectWidth = 4096;
                       view.maxImageRectHeight = 4096;
                       view.recommendedSwapchainSampleCount = 1;
                       view.maxSwapchainSampleCount = 4;
                   });
}

// The text is one string of names separated by spaces, as XR_KHR_vulkan_enable defines it, and is
// handed over just as the script gave it, so a test can feed the app odd spacing.
XRAPI_ATTR XrResult XRAPI_CALL GetVulkanInstanceExtensions(XrInstance, XrSystemId, uint32_t capacity, uint32_t* count,
                                                           char* buffer)
{
    const XrResult entered = Enter("xrGetVulkanInstanceExtensionsKHR", std::to_string(capacity));
    return XR_FAILED(entered) ? entered : TwoCallText(g_script.vulkanInstanceExtensions, capacity, count, buffer);
}

XRAPI_ATTR XrResult XRAPI_CALL GetVulkanDeviceExtensions(XrInstance, XrSystemId, uint32_t capacity, uint32_t* count,
                                                         char* buffer)
{
    const XrResult entered = Enter("xrGetVulkanDeviceExtensionsKHR", std::to_string(capacity));
    return XR_FAILED(entered) ? entered : TwoCallText(g_script.vulkanDeviceExtensions, capacity, count, buffer);
}

XRAPI_ATTR XrResult XRAPI_CALL GetVulkanGraphicsRequirements(XrInstance, XrSystemId,
                                                             XrGraphicsRequirementsVulkanKHR* requirements)
{
    const XrResult entered = Enter("xrGetVulkanGraphicsRequirementsKHR");
    if (XR_FAILED(entered))
        return entered;
    // These are packed with XR_MAKE_VERSION, whose bit layout differs from Vulkan's own version
    // numbers, so an app has to convert before it compares.
    requirements->minApiVersionSupported = XR_MAKE_VERSION(1, 0, 0);
    requirements->maxApiVersionSupported = XR_MAKE_VERSION(1, 3, 0);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL GetOpenGLGraphicsRequirements(XrInstance, XrSystemId,
                                                             XrGraphicsRequirementsOpenGLKHR* requirements)
{
    const XrResult entered = Enter("xrGetOpenGLGraphicsRequirementsKHR");
    if (XR_FAILED(entered))
        return entered;
    // Offers OpenGL 4.1 up to 4.6. As with Vulkan, CreateSession does not check whether the app
    // asked for this range first.
    requirements->minApiVersionSupported = XR_MAKE_VERSION(4, 1, 0);
    requirements->maxApiVersionSupported = XR_MAKE_VERSION(4, 6, 0);
    return XR_SUCCESS;
}

// The app's first physical device (the one this runtime renders on), asked
// of the app's own Vulkan instance.
VkPhysicalDevice FirstPhysicalDevice(VkInstance instance)
{
    // RTLD_NOLOAD yields a handle only when the library is already in the process, so the runtime
    // uses the app's copy of the Vulkan loader and does not bring in one of its own. If it is not
    // loaded, the answer is a null device.
    void* vulkan = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (vulkan == nullptr || instance == VK_NULL_HANDLE)
        return VK_NULL_HANDLE;
    auto getProc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(vulkan, "vkGetInstanceProcAddr"));
    auto enumerate =
        reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(getProc(instance, "vkEnumeratePhysicalDevices"));
    // Vulkan's own two-call idiom: the first call gets the number of devices, the second fills the
    // list.
    uint32_t count = 0;
    enumerate(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    enumerate(instance, &count, devices.data());
    // Gives back only the reference that dlopen took above; the app's own reference keeps the
    // library loaded.
    dlclose(vulkan);
    return devices.empty() ? VK_NULL_HANDLE : devices[0];
}

XRAPI_ATTR XrResult XRAPI_CALL GetVulkanGraphicsDevice(XrInstance, XrSystemId, VkInstance vkInstance,
                                                       VkPhysicalDevice* device)
{
    const XrResult entered = Enter("xrGetVulkanGraphicsDeviceKHR", g_script.gpu);
    if (XR_FAILED(entered))
        return entered;
    // "none" still answers success, but with a null device. That is a different case from "fail
    // xrGetVulkanGraphicsDeviceKHR", where the call itself fails.
    if (g_script.gpu == "none")
        *device = VK_NULL_HANDLE;
    else if (g_script.gpu == "other")
        // Never dereferenced: the app only compares it with its own.
        *device = reinterpret_cast<VkPhysicalDevice>(uintptr_t{0xbad0});
    else
        *device = FirstPhysicalDevice(vkInstance);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL CreateSession(XrInstance, const XrSessionCreateInfo* info, XrSession* session)
{
    std::string binding = "none";
    // Looks at the first struct of the chain alone, so the graphics binding has to come first. A
    // type that is neither Vulkan nor Xlib OpenGL goes into the record as its number.
    if (auto* next = static_cast<const XrBaseInStructure*>(info->next))
        binding = next->type == XR_TYPE_GRAPHICS_BINDING_VULKAN_KHR ? "vulkan"
                  : next->type == XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR ? "opengl-xlib"
                                                                            : std::to_string(next->type);
    const XrResult entered = Enter("xrCreateSession", "binding=" + binding);
    if (XR_FAILED(entered))
        return entered;
    if (binding == "none")
        return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    // Copied whole, because the app's struct need not outlive this call while its handles are used
    // for each swap chain later.
    if (binding == "vulkan")
        g_vulkan = *static_cast<const XrGraphicsBindingVulkanKHR*>(info->next);
    // Set on every creation, so a Vulkan session after an OpenGL one clears the flag.
    // CreateSwapchain, EnumerateSwapchainImages and EndFrame choose their path by it.
    g_openGLSession = binding == "opengl-xlib";
    // Must come before the two events below, since QueueState puts g_session into them.
    g_session = reinterpret_cast<XrSession>(new int(2));
    *session = g_session;
    QueueState(XR_SESSION_STATE_IDLE);
    QueueState(XR_SESSION_STATE_READY);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL DestroySession(XrSession session)
{
    Enter("xrDestroySession");
    delete reinterpret_cast<int*>(session);
    // From here on session calls are refused with XR_ERROR_HANDLE_INVALID, and the next
    // CreateSession stores a new handle.
    g_session = XR_NULL_HANDLE;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateColorSpaces(XrSession session, uint32_t capacity, uint32_t* count,
                                                    XrColorSpaceFB* out)
{
    const XrResult entered = EnterSession(session, "xrEnumerateColorSpacesFB", std::to_string(capacity));
    if (XR_FAILED(entered))
        return entered;
    return TwoCall(g_script.colorSpaces, capacity, count, out,
                   [](XrColorSpaceFB& space, int32_t value) { space = static_cast<XrColorSpaceFB>(value); });
}

XRAPI_ATTR XrResult XRAPI_CALL SetColorSpace(XrSession session, XrColorSpaceFB space)
{
    // The choice is recorded and not kept; no later answer depends on it.
    return EnterSession(session, "xrSetColorSpaceFB", std::to_string(space));
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateSwapchainFormats(XrSession session, uint32_t capacity, uint32_t* count, int64_t* out)
{
    const XrResult entered = EnterSession(session, "xrEnumerateSwapchainFormats", std::to_string(capacity));
    if (XR_FAILED(entered))
        return entered;
    // The same list goes to Vulkan and OpenGL sessions. By default it holds the formats of both,
    // so an app has to pick the numbers that belong to its own API.
    return TwoCall(g_script.formats, capacity, count, out, [](int64_t& format, int64_t value) { format = value; });
}

// Swap-chain images live on the app's own Vulkan device.
struct Vulkan
{
    // Function pointers that Load fetches anew for each swap chain made or destroyed. They are
    // null until then and belong to the device of the current binding.
    PFN_vkCreateImage createImage = nullptr;
    PFN_vkDestroyImage destroyImage = nullptr;
    PFN_vkGetImageMemoryRequirements memoryRequirements = nullptr;
    PFN_vkAllocateMemory allocateMemory = nullptr;
    PFN_vkFreeMemory freeMemory = nullptr;
    PFN_vkBindImageMemory bindImageMemory = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties memoryProperties = nullptr;

    // Needs g_vulkan from a Vulkan session. Returns false when the Vulkan library is not in the
    // process or one of the functions is not found, so after true each pointer can be called.
    bool Load()
    {
        void* library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NOLOAD);
        if (library == nullptr)
            return false;
        auto instanceProc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
        auto deviceProc =
            reinterpret_cast<PFN_vkGetDeviceProcAddr>(instanceProc(g_vulkan.instance, "vkGetDeviceProcAddr"));
        // The pointers fetched below stay valid after this, because the app itself keeps the
        // library loaded.
        dlclose(library);
        VkDevice device = g_vulkan.device;
        createImage = reinterpret_cast<PFN_vkCreateImage>(deviceProc(device, "vkCreateImage"));
        destroyImage = reinterpret_cast<PFN_vkDestroyImage>(deviceProc(device, "vkDestroyImage"));
        memoryRequirements =
            reinterpret_cast<PFN_vkGetImageMemoryRequirements>(deviceProc(device, "vkGetImageMemoryRequirements"));
        allocateMemory = reinterpret_cast<PFN_vkAllocateMemory>(deviceProc(device, "vkAllocateMemory"));
        freeMemory = reinterpret_cast<PFN_vkFreeMemory>(deviceProc(device, "vkFreeMemory"));
        bindImageMemory = reinterpret_cast<PFN_vkBindImageMemory>(deviceProc(device, "vkBindImageMemory"));
        // Asked of the instance and not of the device: it takes a physical device, and
        // vkGetDeviceProcAddr finds device-level functions only.
        memoryProperties = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
            instanceProc(g_vulkan.instance, "vkGetPhysicalDeviceMemoryProperties"));
        return createImage && destroyImage && memoryRequirements && allocateMemory && freeMemory && bindImageMemory &&
               memoryProperties;
    }
};

// The number of images in each chain; acquiring runs through the indices 0, 1, 2 and back to 0.
constexpr uint32_t kSwapchainImages = 3;

// What an XrSwapchain handle points to. A chain fills either `images` with `memory` (Vulkan) or
// `textures` (OpenGL), and DestroySwapchain tells the two kinds apart by which list has entries.
struct Swapchain
{
    std::vector<VkImage> images;
    // Runs parallel to `images`: memory[i] backs images[i], and both are freed together.
    std::vector<VkDeviceMemory> memory;
    std::vector<uint32_t> textures; // OpenGL sessions
    // The index that the next acquire hands out. It moves on at the acquire, not at the release.
    uint32_t next = 0;
    // True between acquire and release. One image can be held at a time.
    bool acquired = false;
    uint32_t width = 0;
    uint32_t height = 0;
    // The image the app finished last, which CaptureViews reads back.
    uint32_t lastReleased = 0;
};

// The GL calls of the app's GL library, which the app loaded before its
// session (the runtime links no GL of its own).
struct OpenGL
{
    void (*genTextures)(int, uint32_t*) = nullptr;
    void (*deleteTextures)(int, const uint32_t*) = nullptr;
    void (*bindTexture)(uint32_t, uint32_t) = nullptr;
    void (*texImage2D)(uint32_t, int, int, int, int, int, uint32_t, uint32_t, const void*) = nullptr;
    void (*texImage3D)(uint32_t, int, int, int, int, int, int, uint32_t, uint32_t, const void*) = nullptr;
    void (*getTexImage)(uint32_t, int, uint32_t, uint32_t, void*) = nullptr;

    // RTLD_DEFAULT searches the libraries whose symbols are visible to the whole process. The
    // app's GL library must be among them, or this returns false and the swap chain is refused.
    bool Load()
    {
        genTextures = reinterpret_cast<decltype(genTextures)>(dlsym(RTLD_DEFAULT, "glGenTextures"));
        deleteTextures = reinterpret_cast<decltype(deleteTextures)>(dlsym(RTLD_DEFAULT, "glDeleteTextures"));
        bindTexture = reinterpret_cast<decltype(bindTexture)>(dlsym(RTLD_DEFAULT, "glBindTexture"));
        texImage2D = reinterpret_cast<decltype(texImage2D)>(dlsym(RTLD_DEFAULT, "glTexImage2D"));
        texImage3D = reinterpret_cast<decltype(texImage3D)>(dlsym(RTLD_DEFAULT, "glTexImage3D"));
        getTexImage = reinterpret_cast<decltype(getTexImage)>(dlsym(RTLD_DEFAULT, "glGetTexImage"));
        return genTextures && deleteTextures && bindTexture && texImage2D && texImage3D && getTexImage;
    }
};

// GL's own enum values, written out because no GL header is included.
constexpr uint32_t kGLTexture2D = 0x0DE1;
constexpr uint32_t kGLTexture2DArray = 0x8C1A;
constexpr uint32_t kGLRGBA = 0x1908;
constexpr uint32_t kGLUnsignedByte = 0x1401;

// Images of the swap chain as GL textures of the requested internal format.
XrResult MakeGLImages(const XrSwapchainCreateInfo& info, Swapchain& chain)
{
    // The textures belong to whichever GL context is current on the calling thread, so the app
    // must have its session's context current here.
    OpenGL gl;
    if (!gl.Load())
        return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    chain.textures.resize(kSwapchainImages);
    gl.genTextures(static_cast<int>(kSwapchainImages), chain.textures.data());
    // More than one layer needs an array texture, for instance arraySize 2 for both eyes in one
    // chain; a single layer stays a plain 2-D texture, the kind that CaptureViews can read.
    const uint32_t target = info.arraySize > 1 ? kGLTexture2DArray : kGLTexture2D;
    const auto width = static_cast<int>(info.width);
    const auto height = static_cast<int>(info.height);
    for (uint32_t texture : chain.textures)
    {
        // glGenTextures only reserves names. The first bind fixes the texture's kind, and the
        // upload with a null pointer sets aside storage of the requested format without contents.
        gl.bindTexture(target, texture);
        if (target == kGLTexture2DArray)
            gl.texImage3D(target, 0, static_cast<int>(info.format), width, height, static_cast<int>(info.arraySize),
                          0, kGLRGBA, kGLUnsignedByte, nullptr);
        else
            gl.texImage2D(target, 0, static_cast<int>(info.format), width, height, 0, kGLRGBA, kGLUnsignedByte,
                          nullptr);
    }
    // Leaves 0 bound to the target, whichever texture the app had bound there before the call.
    gl.bindTexture(target, 0);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL CreateSwapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* swapchain)
{
    // Format, size, layers and samples are recorded as the app asked for them, for example "37
    // 800x800 layers=1 samples=1".
    const XrResult entered = EnterSession(
        session, "xrCreateSwapchain",
        std::to_string(info->format) + " " + std::to_string(info->width) + "x" + std::to_string(info->height) +
            " layers=" + std::to_string(info->arraySize) + " samples=" + std::to_string(info->sampleCount));
    if (XR_FAILED(entered))
        return entered;
    // OpenGL chains are complete in this branch; the rest of the function deals with Vulkan.
    if (g_openGLSession)
    {
        auto* made = new Swapchain;
        made->width = info->width;
        made->height = info->height;
        const XrResult result = MakeGLImages(*info, *made);
        // The record is freed on failure, and the app's handle is written on success only.
        if (XR_FAILED(result))
        {
            delete made;
            return result;
        }
        *swapchain = reinterpret_cast<XrSwapchain>(made);
        return XR_SUCCESS;
    }
    Vulkan vk;
    // The device test comes first, because Load resolves its functions through that device.
    if (g_vulkan.device == VK_NULL_HANDLE || !vk.Load())
        return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    VkPhysicalDeviceMemoryProperties properties{};
    vk.memoryProperties(g_vulkan.physicalDevice, &properties);
    auto* made = new Swapchain;
    for (uint32_t i = 0; i < kSwapchainImages; ++i)
    {
        // Every image has one mip level and one sample, whatever the app asked for; the sample
        // count of the request shows in the record alone.
        VkImageCreateInfo imageInfo{};
        imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        imageInfo.imageType = VK_IMAGE_TYPE_2D;
        imageInfo.format = static_cast<VkFormat>(info->format);
        imageInfo.extent = {info->width, info->height, 1};
        imageInfo.mipLevels = 1;
        imageInfo.arrayLayers = info->arraySize;
        imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
        imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
        // A fixed set of uses: rendering into the image, sampling it, and copying from and to it.
        // The usage flags of the request are not consulted.
        imageInfo.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                          VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        VkImage image = VK_NULL_HANDLE;
        if (vk.createImage(g_vulkan.device, &imageInfo, nullptr, &image) != VK_SUCCESS)
            return XR_ERROR_RUNTIME_FAILURE;
        VkMemoryRequirements requirements{};
        vk.memoryRequirements(g_vulkan.device, image, &requirements);
        // Takes the first memory type that the image allows and that is local to the device. With
        // memoryTypeBits 0b110, type 0 is passed over; if type 1 is not device-local and type 2
        // is, the search ends at 2.
        uint32_t type = 0;
        while (type < properties.memoryTypeCount &&
               ((requirements.memoryTypeBits & (1u << type)) == 0 ||
                (properties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) == 0))
            ++type;
        VkMemoryAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocateInfo.allocationSize = requirements.size;
        allocateInfo.memoryTypeIndex = type;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        vk.allocateMemory(g_vulkan.device, &allocateInfo, nullptr, &memory);
        vk.bindImageMemory(g_vulkan.device, image, memory, 0);
        // Pushed as a pair, which keeps the two lists in step for DestroySwapchain.
        made->images.push_back(image);
        made->memory.push_back(memory);
    }
    *swapchain = reinterpret_cast<XrSwapchain>(made);
    return XR_SUCCESS;
}

// Works on the chain's own lists rather than on the session kind. The GL context or the Vulkan
// device that the images were made on must still exist at this point.
XRAPI_ATTR XrResult XRAPI_CALL DestroySwapchain(XrSwapchain swapchain)
{
    Enter("xrDestroySwapchain");
    auto* chain = reinterpret_cast<Swapchain*>(swapchain);
    OpenGL gl;
    if (!chain->textures.empty() && gl.Load())
        gl.deleteTextures(static_cast<int>(chain->textures.size()), chain->textures.data());
    Vulkan vk;
    if (!chain->images.empty() && vk.Load())
        for (size_t i = 0; i < chain->images.size(); ++i)
        {
            // The image goes before the memory it is bound to.
            vk.destroyImage(g_vulkan.device, chain->images[i], nullptr);
            vk.freeMemory(g_vulkan.device, chain->memory[i], nullptr);
        }
    delete chain;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateSwapchainImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                                        XrSwapchainImageBaseHeader* images)
{
    const XrResult entered = Enter("xrEnumerateSwapchainImages", std::to_string(capacity));
    if (XR_FAILED(entered))
        return entered;
    auto* chain = reinterpret_cast<Swapchain*>(swapchain);
    // The app passes an array of its API's image struct behind the base header pointer. The
    // elements differ between the two APIs, so casting to the wrong one would write the fields in
    // the wrong places.
    if (g_openGLSession)
        return TwoCall(chain->textures, capacity, count, reinterpret_cast<XrSwapchainImageOpenGLKHR*>(images),
                       [](XrSwapchainImageOpenGLKHR& out, uint32_t texture) { out.image = texture; });
    return TwoCall(chain->images, capacity, count, reinterpret_cast<XrSwapchainImageVulkanKHR*>(images),
                   [](XrSwapchainImageVulkanKHR& out, VkImage image) { out.image = image; });
}

XRAPI_ATTR XrResult XRAPI_CALL AcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo*,
                                                     uint32_t* index)
{
    auto* chain = reinterpret_cast<Swapchain*>(swapchain);
    // Records the index about to be handed out, so the record shows the cycle of images, also for
    // a call that is then refused.
    const XrResult entered = Enter("xrAcquireSwapchainImage", std::to_string(chain->next));
    if (XR_FAILED(entered))
        return entered;
    // A second acquire without a release in between is refused, and the index does not move.
    if (chain->acquired)
        return XR_ERROR_CALL_ORDER_INVALID;
    chain->acquired = true;
    *index = chain->next;
    chain->next = (chain->next + 1) % kSwapchainImages;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL WaitSwapchainImage(XrSwapchain, const XrSwapchainImageWaitInfo*)
{
    // Returns at once: nothing here reads the images while the app draws, so there is nothing to
    // wait for.
    return Enter("xrWaitSwapchainImage");
}

XRAPI_ATTR XrResult XRAPI_CALL ReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo*)
{
    auto* chain = reinterpret_cast<Swapchain*>(swapchain);
    const XrResult entered = Enter("xrReleaseSwapchainImage");
    if (XR_FAILED(entered))
        return entered;
    if (!chain->acquired)
        return XR_ERROR_CALL_ORDER_INVALID;
    chain->acquired = false;
    // `next` has already moved past the image being released, so that one lies one step back: next
    // 1 gives 0, and next 0 gives (0 + 3 - 1) % 3 = 2. Adding the image count first keeps the
    // unsigned value from wrapping below zero.
    chain->lastReleased = (chain->next + kSwapchainImages - 1) % kSwapchainImages;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL CreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* info, XrSpace* space)
{
    const XrResult entered = EnterSession(session, "xrCreateReferenceSpace", std::to_string(info->referenceSpaceType));
    if (XR_FAILED(entered))
        return entered;
    *space = reinterpret_cast<XrSpace>(new int(3));
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL DestroySpace(XrSpace space)
{
    // Frees the int that CreateReferenceSpace made, so the handle must come from there. An
    // ActionSpace record is another type and stays in g_actionSpaces until the instance ends.
    Enter("xrDestroySpace");
    delete reinterpret_cast<int*>(space);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL PollEvent(XrInstance, XrEventDataBuffer* buffer)
{
    // An empty queue answers XR_EVENT_UNAVAILABLE, which counts as a success code in OpenXR. Polls
    // skip Enter, so they are neither recorded nor open to a scripted failure.
    if (g_events.empty())
        return XR_EVENT_UNAVAILABLE;
    *buffer = g_events.front();
    g_events.pop_front();
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL BeginSession(XrSession session, const XrSessionBeginInfo* info)
{
    const XrResult entered =
        EnterSession(session, "xrBeginSession", std::to_string(info->primaryViewConfigurationType));
    if (XR_FAILED(entered))
        return entered;
    // All three states are queued at once and come out one per poll. The session gets to FOCUSED
    // without the app having to submit a frame.
    QueueState(XR_SESSION_STATE_SYNCHRONIZED);
    QueueState(XR_SESSION_STATE_VISIBLE);
    QueueState(XR_SESSION_STATE_FOCUSED);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL EndSession(XrSession session)
{
    const XrResult entered = EnterSession(session, "xrEndSession");
    if (XR_FAILED(entered))
        return entered;
    // The app is told to leave as soon as the session has ended; EXITING is its sign to destroy
    // the session.
    QueueState(XR_SESSION_STATE_IDLE);
    QueueState(XR_SESSION_STATE_EXITING);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL RequestExitSession(XrSession session)
{
    const XrResult entered = EnterSession(session, "xrRequestExitSession");
    if (XR_FAILED(entered))
        return entered;
    // Queues STOPPING alone. The app answers that with xrEndSession, which queues the remaining
    // two states.
    QueueState(XR_SESSION_STATE_STOPPING);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL WaitFrame(XrSession session, const XrFrameWaitInfo*, XrFrameState* state)
{
    // Checked by hand ahead of Enter, because the frame count must not move for an invalid handle.
    if (!IsSession(session))
        return XR_ERROR_HANDLE_INVALID;
    // Counted before Enter so that the record carries this frame's number. A wait that is made to
    // fail uses up its number as well.
    ++g_frame;
    if (g_script.pace)
    {
        // Display periods counted from the first paced wait; a late caller
        // waits for the next period that has not begun.
        static const auto start = std::chrono::steady_clock::now();
        // Dividing the durations gives the number of whole periods gone by. At 25 ms that is 2, so
        // the wait lasts until three periods after the start, about 33.3 ms. Adding 1 means the
        // wake-up time always lies ahead of the measured moment.
        const auto period = std::chrono::nanoseconds(kFramePeriod);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        std::this_thread::sleep_until(start + (elapsed / period + 1) * period);
    }
    const XrResult entered = Enter("xrWaitFrame", std::to_string(g_frame));
    if (XR_FAILED(entered))
        return entered;
    // Reached only when the wait itself succeeds. The frame goes on as usual, and the app learns
    // of the loss at a later xrPollEvent.
    if (g_frame == g_script.loseInstanceAtFrame)
    {
        XrEventDataBuffer buffer{};
        buffer.type = XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING;
        g_events.push_back(buffer);
    }
    state->predictedDisplayPeriod = kFramePeriod;
    // Computed from the frame number and not from a clock, so the record is the same on each run:
    // frame 1 is shown at 1,011,111,111 and frame 2 at 1,022,222,222.
    state->predictedDisplayTime = 1000000000 + g_frame * kFramePeriod;
    state->shouldRender = g_script.shouldRender ? XR_TRUE : XR_FALSE;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL BeginFrame(XrSession session, const XrFrameBeginInfo*)
{
    return EnterSession(session, "xrBeginFrame");
}

// Writes the image that each view of the frame's projection layer last
// released, top row first, as a PNG beside the script's prefix.
void CaptureViews(const XrFrameEndInfo& info)
{
    // Runs inside xrEndFrame on the app's thread and so uses the GL context that the app has
    // current there.
    OpenGL gl;
    if (!gl.Load())
        return;
    for (uint32_t i = 0; i < info.layerCount; ++i)
    {
        if (info.layers[i]->type != XR_TYPE_COMPOSITION_LAYER_PROJECTION)
            continue;
        const auto* projection = reinterpret_cast<const XrCompositionLayerProjection*>(info.layers[i]);
        // At most two views per layer, the first named left and the second right. With several
        // projection layers the later ones overwrite the files of the earlier.
        for (uint32_t v = 0; v < projection->viewCount && v < 2; ++v)
        {
            const auto* chain = reinterpret_cast<const Swapchain*>(projection->views[v].subImage.swapchain);
            if (chain == nullptr || chain->textures.empty())
                continue;
            // Four bytes per pixel, so 800 x 800 needs 2,560,000. The size_t in front makes the
            // whole product use that type instead of 32 bits.
            std::vector<uint8_t> pixels(size_t{chain->width} * chain->height * 4);
            // Reads the released image rather than the one at `next`, which the app has yet to
            // draw into.
            gl.bindTexture(kGLTexture2D, chain->textures[chain->lastReleased]);
            gl.getTexImage(kGLTexture2D, 0, kGLRGBA, kGLUnsignedByte, pixels.data());
            gl.bindTexture(kGLTexture2D, 0);
            const std::string path = g_script.capturePrefix + (v == 0 ? "-left.png" : "-right.png");
            // GL returns the bottom row first and PNG stores the top row first, so the writer
            // turns the rows around.
            stbi_flip_vertically_on_write(1);
            stbi_write_png(path.c_str(), static_cast<int>(chain->width), static_cast<int>(chain->height), 4,
                           pixels.data(), static_cast<int>(chain->width) * 4);
            // Written after the file, so a test that finds this line in the record can look for
            // the image.
            Record("captured " + path);
        }
    }
}

XRAPI_ATTR XrResult XRAPI_CALL EndFrame(XrSession session, const XrFrameEndInfo* info)
{
    // Refused before the layers are read, since the record line below is put together from them.
    if (!IsSession(session))
        return XR_ERROR_HANDLE_INVALID;
    // A frame with one stereo projection layer reads "time=1011111111 blend=1 layers=1
    // 35:flags=0:views=2:0,1": the layer's type number, its flags, its view count, then the array
    // layer each view uses.
    std::string arguments = "time=" + std::to_string(info->displayTime) +
                            " blend=" + std::to_string(info->environmentBlendMode) +
                            " layers=" + std::to_string(info->layerCount);
    for (uint32_t i = 0; i < info->layerCount; ++i)
    {
        const XrCompositionLayerBaseHeader* layer = info->layers[i];
        arguments.append(" ").append(std::to_string(layer->type)).append(":flags=").append(std::to_string(layer->layerFlags));
        if (layer->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION)
        {
            const auto* projection = reinterpret_cast<const XrCompositionLayerProjection*>(layer);
            arguments.append(":views=").append(std::to_string(projection->viewCount));
            for (uint32_t v = 0; v < projection->viewCount; ++v)
                arguments.append(v ? "," : ":").append(std::to_string(projection->views[v].subImage.imageArrayIndex));
        }
    }
    const XrResult entered = Enter("xrEndFrame", arguments);
    // Captures when the frame passed and is the chosen one. g_frame still holds the number of the
    // latest wait, so this matches the frame being ended as long as the app waits, begins and ends
    // in turn.
    if (XR_SUCCEEDED(entered) && g_frame == g_script.captureFrame && g_openGLSession)
        CaptureViews(*info);
    return entered;
}

// Asks about the latest frame waited for, so views located before the next wait share that frame's
// answer.
bool Untracked()
{
    for (int64_t frame : g_script.untrackedFrames)
        if (frame == g_frame)
            return true;
    return false;
}

XRAPI_ATTR XrResult XRAPI_CALL LocateViews(XrSession session, const XrViewLocateInfo* info, XrViewState* state,
                                           uint32_t capacity, uint32_t* count, XrView* views)
{
    const XrResult entered = EnterSession(session, "xrLocateViews", std::to_string(info->displayTime));
    if (XR_FAILED(entered))
        return entered;
    *count = 2;
    // The size query returns before `state` and `views` are touched.
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < 2)
        return XR_ERROR_SIZE_INSUFFICIENT;
    // An untracked frame clears the valid and the tracked bits alike. The call still succeeds and
    // still fills the poses below, so an app has to look at the flags to notice.
    state->viewStateFlags = Untracked() ? 0
                                        : XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
                                              XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT;
    for (uint32_t i = 0; i < 2; ++i)
    {
        views[i].pose.orientation = {0.0f, 0.0f, 0.0f, 1.0f};
        // Each eye sits half the eye distance from the middle: 0.064 puts them at x = -0.032 and
        // 0.032. Both are 1.6 m up and look straight ahead.
        views[i].pose.position = {(i == 0 ? -0.5f : 0.5f) * g_script.ipd, 1.6f, 0.0f};
        views[i].fov = g_script.fov;
    }
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL LocateSpace(XrSpace space, XrSpace, XrTime, XrSpaceLocation* location)
{
    // The first handle must come from CreateActionSpace, as it is read as that record. The base
    // space is ignored, so the pose is the same relative to any base.
    const auto* actionSpace = reinterpret_cast<const ActionSpace*>(space);
    const XrResult entered = Enter("xrLocateSpace", actionSpace->action + " " + actionSpace->hand);
    if (XR_FAILED(entered))
        return entered;
    // Every text other than the left hand's counts as right, including the "null" of a space made
    // without a hand.
    const bool left = actionSpace->hand == "/user/hand/left";
    location->locationFlags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    location->pose.orientation = {0.0f, 0.0f, 0.0f, 1.0f};
    // The hands are 0.4 m apart at a height of 1.2 m. The pointer pose lies 0.1 m further forward
    // than other poses, as forward is -z, so a test can tell the two apart.
    location->pose.position = {left ? -0.2f : 0.2f, 1.2f, actionSpace->action == "pointer_pose" ? -0.3f : -0.2f};
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL SyncActions(XrSession session, const XrActionsSyncInfo* info)
{
    // Only records the call. Action states are worked out when asked for, from the script and
    // g_frame, so there is nothing to update here.
    return EnterSession(session, "xrSyncActions", std::to_string(info->countActiveActionSets));
}

// The scripted values of the action for the hand, or none (inactive).
const std::vector<float>* Scripted(const XrActionStateGetInfo* info)
{
    // Builds the key that ReadScript stored, such as "trigger left". A query without a hand looks
    // up the bare name and does not find values scripted for one hand. The pointer returned is
    // good until the script is read again.
    std::string key = ActionName(info->action);
    if (info->subactionPath != XR_NULL_PATH)
        key += PathText(info->subactionPath) == "/user/hand/left" ? " left" : " right";
    const auto found = g_script.actions.find(key);
    return found == g_script.actions.end() ? nullptr : &found->second;
}

XRAPI_ATTR XrResult XRAPI_CALL GetActionStateFloat(XrSession session, const XrActionStateGetInfo* info, XrActionStateFloat* state)
{
    const XrResult entered = EnterSession(session, "xrGetActionStateFloat", ActionName(info->action));
    if (XR_FAILED(entered))
        return entered;
    // Without scripted values the state is left untouched, so the app sees an inactive action only
    // if it passed in a zeroed struct. The vector query works the same way.
    if (const std::vector<float>* values = Scripted(info); values && !values->empty())
    {
        state->isActive = XR_TRUE;
        state->currentState = (*values)[0];
    }
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL GetActionStateVector2f(XrSession session, const XrActionStateGetInfo* info,
                                                      XrActionStateVector2f* state)
{
    const XrResult entered = EnterSession(session, "xrGetActionStateVector2f", ActionName(info->action));
    if (XR_FAILED(entered))
        return entered;
    // Needs both x and y; a line with a single value leaves the action inactive.
    if (const std::vector<float>* values = Scripted(info); values && values->size() >= 2)
    {
        state->isActive = XR_TRUE;
        state->currentState = {(*values)[0], (*values)[1]};
    }
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL GetActionStateBoolean(XrSession session, const XrActionStateGetInfo* info,
                                                     XrActionStateBoolean* state)
{
    if (!IsSession(session))
        return XR_ERROR_HANDLE_INVALID;
    const std::string name = ActionName(info->action);
    const XrResult entered = Enter("xrGetActionStateBoolean", name);
    if (XR_FAILED(entered))
        return entered;
    if (const auto press = g_script.presses.find(name); press != g_script.presses.end())
    {
        // Pressed from its frame on; the sync of a frame runs before its wait.
        state->isActive = XR_TRUE;
        // With "press menu 5", the query after frame 5's sync runs while g_frame is still 4: 4 + 1
        // = 5, so the action turns true and counts as changed. One frame later 6 is past 5, so it
        // stays true without a change.
        state->currentState = g_frame + 1 >= press->second ? XR_TRUE : XR_FALSE;
        state->changedSinceLastSync = g_frame + 1 == press->second ? XR_TRUE : XR_FALSE;
    }
    else if (const std::vector<float>* values = Scripted(info); values && !values->empty())
    {
        state->isActive = XR_TRUE;
        // Any value other than 0 reads as pressed. changedSinceLastSync is not set on this path,
        // so a scripted value is a steady state and `press` is the way to get an edge.
        state->currentState = (*values)[0] != 0.0f ? XR_TRUE : XR_FALSE;
    }
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL GetActionStatePose(XrSession session, const XrActionStateGetInfo* info, XrActionStatePose* state)
{
    const XrResult entered = EnterSession(session, "xrGetActionStatePose", ActionName(info->action));
    if (XR_FAILED(entered))
        return entered;
    // Poses are active for each action and hand, with or without a script line; LocateSpace
    // supplies the position.
    state->isActive = XR_TRUE;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL CreateDebugUtilsMessenger(XrInstance, const XrDebugUtilsMessengerCreateInfoEXT* info,
                                                         XrDebugUtilsMessengerEXT* messenger)
{
    const XrResult entered = Enter("xrCreateDebugUtilsMessengerEXT",
                                   std::to_string(info->messageSeverities) + " " + std::to_string(info->messageTypes));
    if (XR_FAILED(entered))
        return entered;
    // Registered, and its handle handed out, before the messages are sent, so the app's callback
    // may already find the messenger in place.
    auto* made = new Messenger{info->userCallback, info->userData};
    g_messengers.push_back(made);
    *messenger = reinterpret_cast<XrDebugUtilsMessengerEXT>(made);
    for (const auto& [severity, text] : g_script.messages)
    {
        XrDebugUtilsMessengerCallbackDataEXT data{};
        data.type = XR_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
        data.functionName = "xrTestRuntime";
        data.message = text.c_str();
        // Calls the app's callback from inside the creation, once per scripted message and on the
        // same thread. The severities the app asked for do not filter anything, and the callback's
        // answer is ignored.
        made->callback(severity, XR_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, &data, made->userData);
    }
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL DestroyDebugUtilsMessenger(XrDebugUtilsMessengerEXT messenger)
{
    Enter("xrDestroyDebugUtilsMessengerEXT");
    // Compares addresses before anything is freed, so an unknown or already destroyed handle gives
    // an error. The erase makes the iterator invalid, which is why the function returns straight
    // after it.
    for (auto it = g_messengers.begin(); it != g_messengers.end(); ++it)
        if (reinterpret_cast<XrDebugUtilsMessengerEXT>(*it) == messenger)
        {
            delete *it;
            g_messengers.erase(it);
            return XR_SUCCESS;
        }
    return XR_ERROR_HANDLE_INVALID;
}

XRAPI_ATTR XrResult XRAPI_CALL StringToPath(XrInstance, const char* text, XrPath* path)
{
    const XrResult entered = Enter("xrStringToPath", text);
    if (XR_FAILED(entered))
        return entered;
    // The same text must always give the same path, since apps compare paths as numbers. After
    // "/user/hand/left" gives 1 and "/user/hand/right" gives 2, asking for the left again finds 1.
    for (size_t i = 0; i < g_paths.size(); ++i)
        if (g_paths[i] == text)
        {
            *path = i + 1;
            return XR_SUCCESS;
        }
    // The new size is the new index plus one, which keeps 0 free for XR_NULL_PATH.
    g_paths.emplace_back(text);
    *path = g_paths.size();
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL PathToString(XrInstance, XrPath path, uint32_t capacity, uint32_t* count, char* buffer)
{
    // A path that was not handed out comes back as the text "null" with success, not as an error.
    // The call is not recorded.
    return TwoCallText(PathText(path), capacity, count, buffer);
}

XRAPI_ATTR XrResult XRAPI_CALL CreateActionSet(XrInstance, const XrActionSetCreateInfo* info, XrActionSet* set)
{
    const XrResult entered = Enter("xrCreateActionSet", std::string(info->actionSetName) + " " +
                                                            info->localizedActionSetName + " " +
                                                            std::to_string(info->priority));
    if (XR_FAILED(entered))
        return entered;
    // An action set needs only a name here, so it shares the Action record. Which actions belong
    // to it is not kept.
    g_actions.push_back(new Action{info->actionSetName});
    *set = reinterpret_cast<XrActionSet>(g_actions.back());
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL CreateAction(XrActionSet, const XrActionCreateInfo* info, XrAction* action)
{
    std::string arguments = std::string(info->actionName) + " '" + info->localizedActionName +
                            "' type=" + std::to_string(info->actionType) + " hands=";
    // The hands are written as path texts separated by commas, so the line does not depend on the
    // order in which the app made its paths. An action without hands ends in "hands=".
    for (uint32_t i = 0; i < info->countSubactionPaths; ++i)
        arguments.append(i ? "," : "").append(PathText(info->subactionPaths[i]));
    const XrResult entered = Enter("xrCreateAction", arguments);
    if (XR_FAILED(entered))
        return entered;
    g_actions.push_back(new Action{info->actionName});
    *action = reinterpret_cast<XrAction>(g_actions.back());
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL SuggestInteractionProfileBindings(XrInstance,
                                                                 const XrInteractionProfileSuggestedBinding* suggestion)
{
    // Records the profile, the number of bindings and then each as action=path. The bindings are
    // not stored: action states follow the script, whatever the app suggests.
    std::string arguments = PathText(suggestion->interactionProfile) + " " +
                            std::to_string(suggestion->countSuggestedBindings);
    for (uint32_t i = 0; i < suggestion->countSuggestedBindings; ++i)
        arguments.append(" ")
            .append(ActionName(suggestion->suggestedBindings[i].action))
            .append("=")
            .append(PathText(suggestion->suggestedBindings[i].binding));
    return Enter("xrSuggestInteractionProfileBindings", arguments);
}

XRAPI_ATTR XrResult XRAPI_CALL CreateActionSpace(XrSession session, const XrActionSpaceCreateInfo* info, XrSpace* space)
{
    const XrResult entered = EnterSession(session, "xrCreateActionSpace",
                                          ActionName(info->action) + " " + PathText(info->subactionPath));
    if (XR_FAILED(entered))
        return entered;
    // Copies the texts, so LocateSpace needs neither the action nor the path list. The offset pose
    // of the create info is not used.
    g_actionSpaces.push_back(new ActionSpace{ActionName(info->action), PathText(info->subactionPath)});
    *space = reinterpret_cast<XrSpace>(g_actionSpaces.back());
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL AttachSessionActionSets(XrSession session, const XrSessionActionSetsAttachInfo* info)
{
    if (!IsSession(session))
        return XR_ERROR_HANDLE_INVALID;
    std::string arguments = std::to_string(info->countActionSets);
    // The handles are Action records made by CreateActionSet; their names go into the record in
    // the app's order.
    for (uint32_t i = 0; i < info->countActionSets; ++i)
        arguments.append(" ").append(reinterpret_cast<Action*>(info->actionSets[i])->name);
    return Enter("xrAttachSessionActionSets", arguments);
}

XRAPI_ATTR XrResult XRAPI_CALL ApplyHapticFeedback(XrSession session, const XrHapticActionInfo* info,
                                                   const XrHapticBaseHeader* feedback)
{
    if (!IsSession(session))
        return XR_ERROR_HANDLE_INVALID;
    std::string arguments = ActionName(info->action) + " " + PathText(info->subactionPath);
    // The numbers are added for a vibration alone, as another struct type would not have these
    // fields. std::to_string writes floats with six decimals, so an amplitude of 0.5 appears as
    // 0.500000.
    if (feedback->type == XR_TYPE_HAPTIC_VIBRATION)
    {
        const auto* vibration = reinterpret_cast<const XrHapticVibration*>(feedback);
        arguments.append(" duration=")
            .append(std::to_string(vibration->duration))
            .append(" frequency=")
            .append(std::to_string(vibration->frequency))
            .append(" amplitude=")
            .append(std::to_string(vibration->amplitude));
    }
    return Enter("xrApplyHapticFeedback", arguments);
}

XRAPI_ATTR XrResult XRAPI_CALL CreatePassthrough(XrSession session, const XrPassthroughCreateInfoFB* info,
                                                 XrPassthroughFB* passthrough)
{
    const XrResult entered = EnterSession(session, "xrCreatePassthroughFB", std::to_string(info->flags));
    if (XR_FAILED(entered))
        return entered;
    // The handle is the address of a static int, the same one on each call, so DestroyPassthrough
    // has nothing to free. The layer below is different: it lives on the heap and is deleted.
    static int made = 5;
    *passthrough = reinterpret_cast<XrPassthroughFB>(&made);
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL DestroyPassthrough(XrPassthroughFB)
{
    return Enter("xrDestroyPassthroughFB");
}

XRAPI_ATTR XrResult XRAPI_CALL PassthroughStart(XrPassthroughFB)
{
    return Enter("xrPassthroughStartFB");
}

XRAPI_ATTR XrResult XRAPI_CALL PassthroughPause(XrPassthroughFB)
{
    return Enter("xrPassthroughPauseFB");
}

XRAPI_ATTR XrResult XRAPI_CALL CreatePassthroughLayer(XrSession session, const XrPassthroughLayerCreateInfoFB* info,
                                                      XrPassthroughLayerFB* layer)
{
    const XrResult entered =
        EnterSession(session, "xrCreatePassthroughLayerFB",
                     "flags=" + std::to_string(info->flags) + " purpose=" + std::to_string(info->purpose));
    if (XR_FAILED(entered))
        return entered;
    *layer = reinterpret_cast<XrPassthroughLayerFB>(new int(6));
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL DestroyPassthroughLayer(XrPassthroughLayerFB layer)
{
    Enter("xrDestroyPassthroughLayerFB");
    delete reinterpret_cast<int*>(layer);
    return XR_SUCCESS;
}

// The passthrough entry points an app may load but this headset never runs.
XRAPI_ATTR XrResult XRAPI_CALL PassthroughNotRun()
{
    // A plain sentence instead of a function name, because one function serves six entries of the
    // table and cannot tell which was called.
    Record("an unused passthrough entry point was called");
    return XR_ERROR_FUNCTION_UNSUPPORTED;
}

XRAPI_ATTR XrResult XRAPI_CALL ResultToString(XrInstance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE])
{
    // Gives the number and not the name of the constant, for instance "XR_RESULT_-2". snprintf
    // cuts at the buffer's size and always ends the text with a zero.
    std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "XR_RESULT_%d", static_cast<int>(value));
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL StructureTypeToString(XrInstance, XrStructureType value,
                                                     char buffer[XR_MAX_STRUCTURE_NAME_SIZE])
{
    std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "XR_TYPE_%d", static_cast<int>(value));
    return XR_SUCCESS;
}

// Declared ahead because the table lists this function while its body searches the table.
XRAPI_ATTR XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);

// One row of the lookup table. A null extension marks a core function, which is found without any
// extension being offered.
struct Entry
{
    const char* name;
    PFN_xrVoidFunction function;
    // The extension that must be enabled for the entry to be found.
    const char* extension;
};

// The cast erases the function's type, so the compiler does not check that a row's name and
// signature belong together; the app casts the pointer back to the type that goes with the name.
#define KE_XR_ENTRY(name, function, extension) {name, reinterpret_cast<PFN_xrVoidFunction>(function), extension}

// The app reaches the runtime through this table, so a new function has to be listed here to be
// found. The names are unique, so the order of the rows does not matter.
const Entry kEntries[] = {
    KE_XR_ENTRY("xrGetInstanceProcAddr", GetInstanceProcAddr, nullptr),
    KE_XR_ENTRY("xrEnumerateInstanceExtensionProperties", EnumerateInstanceExtensionProperties, nullptr),
    KE_XR_ENTRY("xrCreateInstance", CreateInstance, nullptr),
    KE_XR_ENTRY("xrDestroyInstance", DestroyInstance, nullptr),
    KE_XR_ENTRY("xrGetInstanceProperties", GetInstanceProperties, nullptr),
    KE_XR_ENTRY("xrGetSystem", GetSystem, nullptr),
    KE_XR_ENTRY("xrGetSystemProperties", GetSystemProperties, nullptr),
    KE_XR_ENTRY("xrEnumerateViewConfigurations", EnumerateViewConfigurations, nullptr),
    KE_XR_ENTRY("xrEnumerateViewConfigurationViews", EnumerateViewConfigurationViews, nullptr),
    KE_XR_ENTRY("xrCreateSession", CreateSession, nullptr),
    KE_XR_ENTRY("xrDestroySession", DestroySession, nullptr),
    KE_XR_ENTRY("xrEnumerateSwapchainFormats", EnumerateSwapchainFormats, nullptr),
    KE_XR_ENTRY("xrCreateReferenceSpace", CreateReferenceSpace, nullptr),
    KE_XR_ENTRY("xrDestroySpace", DestroySpace, nullptr),
    KE_XR_ENTRY("xrPollEvent", PollEvent, nullptr),
    KE_XR_ENTRY("xrResultToString", ResultToString, nullptr),
    KE_XR_ENTRY("xrStringToPath", StringToPath, nullptr),
    KE_XR_ENTRY("xrPathToString", PathToString, nullptr),
    KE_XR_ENTRY("xrCreateActionSet", CreateActionSet, nullptr),
    KE_XR_ENTRY("xrCreateAction", CreateAction, nullptr),
    KE_XR_ENTRY("xrSuggestInteractionProfileBindings", SuggestInteractionProfileBindings, nullptr),
    KE_XR_ENTRY("xrCreateActionSpace", CreateActionSpace, nullptr),
    KE_XR_ENTRY("xrAttachSessionActionSets", AttachSessionActionSets, nullptr),
    KE_XR_ENTRY("xrApplyHapticFeedback", ApplyHapticFeedback, nullptr),
    KE_XR_ENTRY("xrBeginSession", BeginSession, nullptr),
    KE_XR_ENTRY("xrCreateSwapchain", CreateSwapchain, nullptr),
    KE_XR_ENTRY("xrDestroySwapchain", DestroySwapchain, nullptr),
    KE_XR_ENTRY("xrEnumerateSwapchainImages", EnumerateSwapchainImages, nullptr),
    KE_XR_ENTRY("xrAcquireSwapchainImage", AcquireSwapchainImage, nullptr),
    KE_XR_ENTRY("xrWaitSwapchainImage", WaitSwapchainImage, nullptr),
    KE_XR_ENTRY("xrReleaseSwapchainImage", ReleaseSwapchainImage, nullptr),
    KE_XR_ENTRY("xrEndSession", EndSession, nullptr),
    KE_XR_ENTRY("xrRequestExitSession", RequestExitSession, nullptr),
    KE_XR_ENTRY("xrWaitFrame", WaitFrame, nullptr),
    KE_XR_ENTRY("xrBeginFrame", BeginFrame, nullptr),
    KE_XR_ENTRY("xrEndFrame", EndFrame, nullptr),
    KE_XR_ENTRY("xrLocateViews", LocateViews, nullptr),
    KE_XR_ENTRY("xrLocateSpace", LocateSpace, nullptr),
    KE_XR_ENTRY("xrSyncActions", SyncActions, nullptr),
    KE_XR_ENTRY("xrGetActionStateFloat", GetActionStateFloat, nullptr),
    KE_XR_ENTRY("xrGetActionStateVector2f", GetActionStateVector2f, nullptr),
    KE_XR_ENTRY("xrGetActionStateBoolean", GetActionStateBoolean, nullptr),
    KE_XR_ENTRY("xrGetActionStatePose", GetActionStatePose, nullptr),
    KE_XR_ENTRY("xrStructureTypeToString", StructureTypeToString, nullptr),
    KE_XR_ENTRY("xrGetVulkanInstanceExtensionsKHR", GetVulkanInstanceExtensions, "XR_KHR_vulkan_enable"),
    KE_XR_ENTRY("xrGetVulkanDeviceExtensionsKHR", GetVulkanDeviceExtensions, "XR_KHR_vulkan_enable"),
    KE_XR_ENTRY("xrGetVulkanGraphicsRequirementsKHR", GetVulkanGraphicsRequirements, "XR_KHR_vulkan_enable"),
    KE_XR_ENTRY("xrGetVulkanGraphicsDeviceKHR", GetVulkanGraphicsDevice, "XR_KHR_vulkan_enable"),
    KE_XR_ENTRY("xrGetOpenGLGraphicsRequirementsKHR", GetOpenGLGraphicsRequirements, "XR_KHR_opengl_enable"),
    KE_XR_ENTRY("xrCreateDebugUtilsMessengerEXT", CreateDebugUtilsMessenger, "XR_EXT_debug_utils"),
    KE_XR_ENTRY("xrDestroyDebugUtilsMessengerEXT", DestroyDebugUtilsMessenger, "XR_EXT_debug_utils"),
    KE_XR_ENTRY("xrEnumerateColorSpacesFB", EnumerateColorSpaces, "XR_FB_color_space"),
    KE_XR_ENTRY("xrCreatePassthroughFB", CreatePassthrough, "XR_FB_passthrough"),
    KE_XR_ENTRY("xrDestroyPassthroughFB", DestroyPassthrough, "XR_FB_passthrough"),
    KE_XR_ENTRY("xrPassthroughStartFB", PassthroughStart, "XR_FB_passthrough"),
    KE_XR_ENTRY("xrPassthroughPauseFB", PassthroughPause, "XR_FB_passthrough"),
    KE_XR_ENTRY("xrCreatePassthroughLayerFB", CreatePassthroughLayer, "XR_FB_passthrough"),
    KE_XR_ENTRY("xrDestroyPassthroughLayerFB", DestroyPassthroughLayer, "XR_FB_passthrough"),
    KE_XR_ENTRY("xrPassthroughLayerPauseFB", PassthroughNotRun, "XR_FB_passthrough"),
    KE_XR_ENTRY("xrPassthroughLayerResumeFB", PassthroughNotRun, "XR_FB_passthrough"),
    KE_XR_ENTRY("xrPassthroughLayerSetStyleFB", PassthroughNotRun, "XR_FB_passthrough"),
    KE_XR_ENTRY("xrCreateGeometryInstanceFB", PassthroughNotRun, "XR_FB_passthrough"),
    KE_XR_ENTRY("xrDestroyGeometryInstanceFB", PassthroughNotRun, "XR_FB_passthrough"),
    KE_XR_ENTRY("xrGeometryInstanceSetTransformFB", PassthroughNotRun, "XR_FB_passthrough"),
    KE_XR_ENTRY("xrSetColorSpaceFB", SetColorSpace, "XR_FB_color_space"),
};

// Looks the name up in the table. The instance is ignored, so the answer hangs on the script as
// last read and is the same before and after an instance exists.
XRAPI_ATTR XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function)
{
    for (const Entry& entry : kEntries)
        if (std::strcmp(entry.name, name) == 0)
        {
            // Extension entries are offered only when the script offers
            // their extension, so a missing one is seen as missing.
            if (entry.extension != nullptr && !Offered(entry.extension))
                break;
            // Names from `missing-entry` lines are hidden even though the function exists. The
            // break leads to the common ending below, so a hidden entry looks just like an unknown
            // one: a null pointer and XR_ERROR_FUNCTION_UNSUPPORTED.
            bool missing = false;
            for (const std::string& name : g_script.missingEntries)
                missing = missing || name == entry.name;
            if (missing)
                break;
            *function = entry.function;
            return XR_SUCCESS;
        }
    *function = nullptr;
    return XR_ERROR_FUNCTION_UNSUPPORTED;
}
} // namespace

// The loader's way in: it finds this function by name in the library, hence C linkage and default
// visibility. The loader's versions are checked, then it gets GetInstanceProcAddr, through which
// all other functions are reached.
extern "C" __attribute__((visibility("default"))) XrResult
xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* loaderInfo, XrNegotiateRuntimeRequest* request)
{
    // The null tests stand first because the rest reads through both pointers. Types, struct
    // versions and sizes must match exactly, while the interface version only has to fall within
    // the loader's range. On refusal the request is left unchanged.
    if (loaderInfo == nullptr || request == nullptr ||
        loaderInfo->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
        loaderInfo->structVersion != kLoaderInfoStructVersion || loaderInfo->structSize != sizeof(*loaderInfo) ||
        request->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST ||
        request->structVersion != kRuntimeInfoStructVersion || request->structSize != sizeof(*request) ||
        loaderInfo->minInterfaceVersion > kLoaderRuntimeInterfaceVersion ||
        loaderInfo->maxInterfaceVersion < kLoaderRuntimeInterfaceVersion)
        return XR_ERROR_INITIALIZATION_FAILED;
    // Tells the loader which interface version was settled on and which API version this runtime
    // was built against, taken from the OpenXR headers.
    request->runtimeInterfaceVersion = kLoaderRuntimeInterfaceVersion;
    request->runtimeApiVersion = XR_CURRENT_API_VERSION;
    request->getInstanceProcAddr = GetInstanceProcAddr;
    return XR_SUCCESS;
}
