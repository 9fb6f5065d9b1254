/*
 * Keeps one table of the command line options of both programs and answers from it. The help text
 * walks the table group by group and shows the rows whose program mask fits the flavour; the check
 * looks up each given option by name and, where a row lists alternatives, compares its value too.
 * A new row therefore appears in the help and is accepted by the check without further code. The
 * default column is text for the help, and no function here applies it. The table is constant and
 * the functions share no other state.
 */
#include "Studio/App/ProgramOptions.h"

#include "Core/Math/CommandLine.h"
#include "Studio/App/AppWindow.h"
#include "Studio/App/BuildInfo.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace ke::studio
{
namespace
{
// Short masks that keep each table row on one line. A row holds the name, the programs, the group,
// the form of the value, the default and the help text. An empty value form marks a plain switch.
// A form containing '|' is a closed set whose names CheckProgramOptions enforces, so a bar must
// not be used there as mere illustration. Names may be written with '-' or '_', and a trailing <n>
// or [<n>] has the meaning NameMatches gives it.
constexpr uint8_t C = kClientOption;
constexpr uint8_t S = kServerOption;
constexpr uint8_t B = kBothPrograms;
using G = OptionGroup;

// Grouped as the README groups them; within a group the options a user sets
// most come first.
constexpr ProgramOption kOptions[] = {
    // Start and window
    {"help", B, G::Start, "", "", "print this help and exit (also -h)"},
    {"version", B, G::Start, "", "", "print the program's version and exit"},
    {"standalone", C, G::Start, "", "", "join a server on this machine, or launch kelvora-server beside the client"},
    {"standalone-max", C, G::Start, "", "", "as --standalone; the launched server starts with --standalone-server-max"},
    {"standalone-mir", C, G::Start, "", "", "as --standalone; the launched server starts with --standalone-server-mir"},
    {"standalone-server", S, G::Start, "", "", "run as the local server of a standalone client (own folders, ports file)"},
    {"standalone-server-max", S, G::Start, "", "", "as --standalone-server, with an 800x450 window"},
    {"standalone-server-mir", S, G::Start, "", "", "as --standalone-server"},
    {"windowless", B, G::Start, "N", "0", "not 0: no window and the null graphics back end (no display needed)"},
    {"auto-exit-after", B, G::Start, "SECONDS", "", "close the program after this many seconds (30 if unreadable)"},
    {"window-size", B, G::Start, "WxH", "", "the window's size in pixels (one number: a square)"},
    {"name", B, G::Start, "TEXT", "", "the window's title of a standalone program"},
    {"use-persist-folder", B, G::Start, "PATH", "", "keep the Corvane and the logs in this folder"},
    {"common-assets-path", B, G::Start, "PATH", "", "the folder of the common assets"},
    {"hide-system-console", B, G::Start, "", "", "print nothing of the engine's own output"},
    {"disable-main-thread-watchdog", B, G::Start, "", "", "no report when the main thread is stuck"},
    {"main-thread-stuck-time", B, G::Start, "SECONDS", "40", "how long the main thread may stall before a report"},
    {"max-client-fps", C, G::Start, "N", "0", "cap of the client's frame rate (below 1: none)"},
    {"max-rendering-server-fps", S, G::Start, "N", "30", "cap of a server's frame rate when it renders"},
    {"max-nullrenderer-server-fps", S, G::Start, "N", "30", "cap of a windowless server's frame rate"},
    {"idle-nullrenderer-server-fps", S, G::Start, "N", "10", "frame rate of a windowless server without clients"},
    {"sentry-crashpad", B, G::Start, "PATH", "crashpad_handler.exe", "the crash handler program"},
    {"sentry-debug", B, G::Start, "", "", "log the crash reporter's own steps"},

    // Connection and server
    {"server-ip", C, G::Connection, "ADDRESS", "127.0.0.1", "the server to connect to"},
    {"server-port", B, G::Connection, "PORT", "", "the voxel stream's port, the scene stream's one above (57313, 57575)"},
    {"standalone-server-ip", C, G::Connection, "ADDRESS", "", "the local server's address of a standalone client"},
    {"corvane-url", C, G::Connection, "URL", "", "the Corvane to join, asked of the Corvane manager"},
    {"connect-by-url", C, G::Connection, "", "", "connect through --corvane-url even when --server-ip is given"},
    {"server_url", C, G::Connection, "URL", "", "connect both streams through this address"},
    {"platform-url", C, G::Connection, "URL", "", "the platform's address for --corvane-url"},
    {"framing-url", B, G::Connection, "URL", "", "the page that frames the program (recorded in crash reports)"},
    {"connection_ticket", C, G::Connection, "TEXT", "", "the ticket the client shows its server"},
    {"no-connection-ticket", S, G::Connection, "TEXT", "", "but 0 or false: the server admits clients without a ticket"},
    {"max-connections", S, G::Connection, "N", "32", "most clients at once (0 and 1 count as 2)"},
    {"extra-connections", S, G::Connection, "N", "", "connections beyond the maximum, for a moment"},
    {"max-client-waiting-mb", S, G::Connection, "MB", "256", "most bytes waiting for one client"},
    {"ai-session", C, G::Connection, "", "", "start the client's AI session with its server"},
    {"server", S, G::Connection, "", "", "marks a server start (the client refuses it)"},

    // Graphics
    {"render-device", B, G::Graphics, "GL|Vulkan|Null", "GL", "the graphics back end"},
    {"render-device-vsyncmode", B, G::Graphics, "Default|Enabled|Disabled|Adaptive", "Enabled",
     "vertical sync (the user configuration's Renderer/VSyncMode otherwise)"},
    {"render-device-refreshrate", B, G::Graphics, "N", "60", "the refresh rate asked of the display"},
    {"render-device-dbglvl", B, G::Graphics, "N", "1", "the back end's debug level (0: none)"},
    {"render-device-preferred-device", B, G::Graphics, "TEXT", "", "the name of the GPU to use"},
    {"rtx", B, G::Graphics, "", "", "turn on ray tracing (Vulkan)"},
    {"vr", C, G::Graphics, "NAME", "", "the VR back end: OpenXR, OpenVR or OculusVR"},
    {"renderer-viewport-scale", B, G::Graphics, "X", "1", "scale of the rendered view"},
    {"renderer-viewport-scale-x", B, G::Graphics, "X", "1", "horizontal scale of the rendered view"},
    {"renderer-viewport-scale-y", B, G::Graphics, "X", "1", "vertical scale of the rendered view"},
    {"cascade-shadow-quality", B, G::Graphics, "N", "0", "the shadow cascades' quality"},
    {"pbr", B, G::Graphics, "", "", "physically based rendering of the voxels"},
    {"no-ibl", B, G::Graphics, "", "", "no image-based lighting"},
    {"env-image-pathname", B, G::Graphics, "PATH", "", "the sky image (PREDEF:GENERATE_DEFAULT: the generated sky)"},
    {"env-image-type", B, G::Graphics, "Dome|Sphere|Cube", "Sphere", "the sky image's projection"},
    {"env-image-premultiply", B, G::Graphics, "X", "", "factor of the sky image's colours"},
    {"env-image-gamma", B, G::Graphics, "X", "", "gamma of the sky image"},
    {"env-image-to-lp-max", B, G::Graphics, "X", "", "brightest sky value the light probes take"},
    {"channel-rendering", B, G::Graphics, "", "", "show the render channels' debug view"},
    {"render-mode-capture", B, G::Graphics, "", "", "render only while a screenshot is pending"},
    {"effect_defines<n>", B, G::Graphics, "PATTERN;LINE;...", "", "add lines to the shaders of matching effects"},

    // Voxel scene and streaming
    {"client-vram-mb", C, G::Voxels, "MB", "0", "video memory of the voxel renderer's texture segments"},
    {"kevvrend-detail", C, G::Voxels, "N", "400", "the voxel renderer's detail"},
    {"kevvrend-lodcol-amount", C, G::Voxels, "X", "0", "above 0: colour the levels of detail"},
    {"kevvrend-ra-sibling-grouping", B, G::Voxels, "0|1|2", "0", "grouping of sibling voxel atoms (a server: 0 or 2)"},
    {"fast-entity-root-scan", C, G::Voxels, "N", "1", "the quick scan of the voxel entities' roots"},
    {"ra-prepare-ms", C, G::Voxels, "MS", "50", "time per frame to prepare voxel atoms"},
    {"ra-compile-ms", C, G::Voxels, "MS", "50", "as --ra-prepare-ms when that is not given"},
    {"ra-prepare-dyn-cam-ms", C, G::Voxels, "MS", "8", "time per frame to prepare them while the camera moves"},
    {"ra-compile-nodes-max", C, G::Voxels, "N", "50", "most voxel atoms compiled per frame"},
    {"kevv-load-nodes-max", C, G::Voxels, "N", "1000", "most voxel nodes loaded per frame"},
    {"dummy-kevvrend-cam", C, G::Voxels, "N", "0", "stream for a fixed camera instead of the view"},
    {"dummy-kevvrend-cam-preset", C, G::Voxels, "N", "0", "which fixed camera"},
    {"dummy-kevvrend-cam-by-client", C, G::Voxels, "N", "0", "the fixed camera follows the client"},
    {"enforce-use-context-cam", C, G::Voxels, "N", "0", "stream for the renderer's camera"},
    {"player-lod-bubble-capsule-radius", C, G::Voxels, "METRES", "0", "radius of the detail bubble around the player"},
    {"player-lod-bubble-capsule-height", C, G::Voxels, "METRES", "0", "height of the detail bubble"},
    {"player-lod-bubble-max-voxel-size", C, G::Voxels, "METRES", "0.15", "largest voxel inside the bubble"},
    {"streaming-buffer-megs", B, G::Voxels, "MB", "96", "the voxel stream's buffer"},
    {"client-transf-sync-limit", B, G::Voxels, "N", "0", "most transforms synchronised per message"},
    {"throttling-tolerance", S, G::Voxels, "X", "0", "lag tolerated before the voxel stream slows down"},
    {"throttling-latency-source", S, G::Voxels, "sendlag|recvlag", "sendlag", "which lag the throttling measures"},
    {"stalling-send-kbits-per-sec", S, G::Voxels, "KBITS", "", "send rate of a stalling voxel stream"},
    {"min-send-kbits-per-sec", S, G::Voxels, "KBITS", "", "lowest send rate of the voxel stream"},
    {"db-load-limit-mb", B, G::Voxels, "MB", "16384", "memory of the voxel database"},
    {"db-use-paged-storage", B, G::Voxels, "", "", "page the voxel database to a swap file"},
    {"db-swap-file-location", B, G::Voxels, "PATH", "", "the swap file's folder"},
    {"db-use-mem-storage-version", B, G::Voxels, "N", "13", "the in-memory storage's version"},
    {"print-voxel-stats", B, G::Voxels, "N", "0", "not 0: print the voxel statistics after loading"},
    {"phys-terrain-cldee-msdp", B, G::Voxels, "N", "-5", "the terrain collision's level of detail"},
    {"kvfile-geometry-optimal-size", B, G::Voxels, "X", "0", "scale loaded voxel files to about this size"},
    {"kvfile-geometry-pot-scale", B, G::Voxels, "N", "0", "scale loaded voxel files by 2 to this power"},
    {"legacy-memleaktest-time-cf", B, G::Voxels, "X", "1", "time coefficient of the memory growth check"},
    {"enable-wheeltracks", B, G::Voxels, "N", "0", "not 0: vehicles leave wheel tracks"},
    {"wheel-track-min-length", B, G::Voxels, "METRES", "0.25", "shortest wheel track"},
    {"wheel-track-max-length", B, G::Voxels, "METRES", "10", "longest wheel track"},
    {"wheel-track-width-cf", B, G::Voxels, "X", "1", "width coefficient of the wheel tracks"},
    {"wheel-track-once-in-frames", B, G::Voxels, "N", "3", "frames between two wheel track marks"},
    {"legacy-paint-radiusm", B, G::Voxels, "METRES", "0.25", "the brush's radius"},
    {"legacy-blob-radiusm", B, G::Voxels, "METRES", "0.2", "the blob's radius"},
    {"legacy-blob-embedcf", B, G::Voxels, "X", "0.75", "how deep the blob sinks in"},
    {"legacy-eraser-radiusm", B, G::Voxels, "METRES", "0.25", "the eraser's radius"},
    {"legacy-eraser-embedcf", B, G::Voxels, "X", "0.33", "how deep the eraser sinks in"},
    {"splat-rangem-pow", B, G::Voxels, "TEXT", "", "the explosion's range and power"},
    {"run-voxel-server-benchmark", S, G::Voxels, "", "", "run the voxel server benchmark at frame 15"},

    // Corvane and scripts
    {"load-scene", S, G::Corvane, "NAME", "", "the scene to load (.keScene added)"},
    {"kvfile", S, G::Corvane, "PATH", "", "a voxel file copied into the Corvane's Voxels folder"},
    {"force-kvfile", S, G::Corvane, "PATH", "", "the voxel file to load when --kvfile is not given"},
    {"reset-kvfile", S, G::Corvane, "", "", "copy --kvfile again over the Corvane's copy"},
    {"clear-persist-folder", S, G::Corvane, "", "", "empty the persist folder's Corvane first"},
    {"backup-corvane", S, G::Corvane, "", "", "back the Corvane up before it loads"},
    {"corvane-id", S, G::Corvane, "HEX", "00000000000000000000000000000000", "the Corvane's id"},
    {"frame-id", S, G::Corvane, "TEXT", "", "the frame's id"},
    {"MakerID", S, G::Corvane, "TEXT", "", "the maker's id"},
    {"force-ui-layout", S, G::Corvane, "View|Edit|DevDebug", "Edit", "the permission new clients get"},
    {"insert-prefab[<n>]", S, G::Corvane, "NAME", "", "insert this prefab into the scene"},
    {"activate-prefab[<n>]", S, G::Corvane, "NAME", "", "activate this prefab"},
    {"deactivate-prefab[<n>]", S, G::Corvane, "NAME", "", "deactivate this prefab"},
    {"disable-preloading", S, G::Corvane, "", "", "load no scene objects ahead"},
    {"lua-call-budget", B, G::Corvane, "SECONDS", "5", "longest run of one Lua call"},
    {"lua-memory-limit-mb", B, G::Corvane, "MB", "1024", "memory of one Lua state"},
    {"lua-force-full-gc-cycle", B, G::Corvane, "", "", "a full Lua garbage collection every frame"},

    // MCP
    {"mcp-with-ke-client", C, G::Mcp, "", "", "serve the MCP tools from this client (port 56789)"},
    {"mcp-with-ke-server", S, G::Mcp, "", "", "serve the MCP tools from this server (port 56789)"},

    // Logs and diagnostics
    {"log-level", B, G::Logs, "Critical|Error|Warn|Info|Debug|Trace", "Info", "the least level logged"},
    {"force-stdout-logsink", B, G::Logs, "", "", "print the log on stdout too"},
    {"debug-ibl-pyramid-image-dir", C, G::Logs, "PATH", "", "save the sky's light probe levels here"},

    // Render tests and demos
    {"show-all-render-tests", B, G::RenderTests, "", "", "create every render test (none enabled)"},
    {"show-dummy-triangle", B, G::RenderTests, "", "", "the triangle test"},
    {"show-dummy-object", B, G::RenderTests, "", "", "the dummy object test"},
    {"show-dummy-box-object", B, G::RenderTests, "", "", "the box test"},
    {"show-test-object", B, G::RenderTests, "", "", "the test object"},
    {"show-light-test", B, G::RenderTests, "", "", "the light test"},
    {"show-draw-call-test", B, G::RenderTests, "", "", "the draw call test"},
    {"show-buffer-copy-test", B, G::RenderTests, "", "", "the buffer copy test"},
    {"show-buffer-readback-test", B, G::RenderTests, "", "", "the buffer read-back test"},
    {"show-buffer-readback-async-test", B, G::RenderTests, "", "", "the asynchronous buffer read-back test"},
    {"show-texture-load-test", B, G::RenderTests, "", "", "the texture load test"},
    {"show-texture-readback-test", B, G::RenderTests, "", "", "the texture read-back test"},
    {"show-vertex-buffer-update-test", B, G::RenderTests, "", "", "the vertex buffer update test"},
    {"show-matrix-instancing-test", B, G::RenderTests, "", "", "the instancing test"},
    {"show-matrix-instancing-test-double", B, G::RenderTests, "", "", "the double instancing test"},
    {"show-instance-demo-object", B, G::RenderTests, "", "", "the instancing demo"},
    {"show-outline-shader-test", B, G::RenderTests, "", "", "the outline shader test"},
    {"show-rtx-triangle", B, G::RenderTests, "", "", "the ray-traced triangle"},
    {"show-rtx-scene", B, G::RenderTests, "", "", "the ray-traced scene"},
    {"show-pbr-scene", B, G::RenderTests, "", "", "the PBR scene"},
    {"show-sponza", B, G::RenderTests, "", "", "the Sponza model"},
    {"show-uber-object", B, G::RenderTests, "MODELS", "dragon", "the uber shader object with these models"},
    {"show-geometry-render", B, G::RenderTests, "", "", "the geometry renderer"},
    {"show-debug-object", B, G::RenderTests, "", "", "the debug object"},
    {"show-billboard-sphere-object", B, G::RenderTests, "", "", "the billboard spheres"},
    {"show-point-sprite-sphere-object", B, G::RenderTests, "", "", "the point sprite spheres"},
    {"disable-billboard-sphere-object", B, G::RenderTests, "", "", "no billboard spheres"},
    {"disable-point-sprite-sphere-object", B, G::RenderTests, "", "", "no point sprite spheres"},
    {"disable-billboard-object", B, G::RenderTests, "", "", "no billboards"},
    {"disable-postprocess", B, G::RenderTests, "", "", "no post-process effects"},
    {"null-renderer", B, G::RenderTests, "", "", "no post-process effects"},
    {"enable-ssao", B, G::RenderTests, "", "", "turn the ambient occlusion on"},
    {"disable-ssao", B, G::RenderTests, "", "", "no ambient occlusion"},
    {"disable-ssr", B, G::RenderTests, "", "", "no screen-space reflections"},
    {"disable-dof", B, G::RenderTests, "", "", "no depth of field"},
    {"disable-fxaa", B, G::RenderTests, "", "", "no anti-aliasing"},
    {"disable-tonemapping", B, G::RenderTests, "", "", "no tone mapping"},
    {"disable-outline-effect", B, G::RenderTests, "", "", "no outlines"},
    {"disable-screen-color-effect", B, G::RenderTests, "", "", "no screen colour"},
    {"disable-screen-transition-effect", B, G::RenderTests, "", "", "no screen transitions"},
};

// Option names as the command line stores them: '-' is '_'.
std::string StoredName(std::string_view name)
{
    // Works on a copy because the view may point at constant text. "server-port" becomes
    // "server_port", while "server_url" stays as it is, so a row may use either spelling. Letter
    // case is kept, which makes "MakerID" differ from "makerid".
    std::string text(name);
    std::replace(text.begin(), text.end(), '-', '_');
    return text;
}

// Whether a given (stored) name is the table's name, a "<n>" one with a
// number from 1 to 99, or a "[<n>]" one alone or numbered.
bool NameMatches(std::string_view pattern, std::string_view given)
{
    // The bracketed form ends in "]" and so does not itself end with "<n>"; that is why the next
    // line has to include it explicitly.
    const bool optionalNumber = pattern.ends_with("[<n>]");
    const bool number = optionalNumber || pattern.ends_with("<n>");
    // Cuts off the marker, 5 characters for "[<n>]" and 3 for "<n>". "insert-prefab[<n>]" leaves
    // "insert_prefab" and "effect_defines<n>" leaves "effect_defines".
    const std::string base = StoredName(pattern.substr(0, pattern.size() - (optionalNumber ? 5 : number ? 3 : 0)));
    // Without a marker the whole name has to agree: "rtx" does not accept "rtx2".
    if (!number)
        return given == base;
    if (!given.starts_with(base))
        return false;
    // What follows the base has to be the number: "insert_prefab12" leaves "12", and
    // "insert_prefab_x" leaves "_x", which the digit test below turns down.
    const std::string_view digits = given.substr(base.size());
    // A bare "insert_prefab" is accepted because its number is optional; a bare "effect_defines"
    // is not. Returning here also guarantees a first character for the test of digits[0] below.
    if (digits.empty())
        return optionalNumber;
    // At most two digits with no leading zero is exactly the range 1 to 99: "7" and "42" pass,
    // while "0", "07" and "100" fail. The cast is needed because isdigit is undefined for negative
    // char values.
    if (digits.size() > 2 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    return true;
}

// Gives the mask that ProgramHelpText tests against each row. A flavour that is neither server nor
// client gets both programs, so its help lists the rows of either.
uint8_t FlavourPrograms(Flavour flavour)
{
    return flavour == Flavour::Server ? kServerOption : flavour == Flavour::Client ? kClientOption : kBothPrograms;
}
} // namespace

// The span covers the whole table, whatever program a row belongs to; a caller that wants one
// program's options filters by the mask. It points at constant storage and stays valid for the
// whole run.
std::span<const ProgramOption> ProgramOptions()
{
    return kOptions;
}

std::string_view OptionGroupTitle(OptionGroup group)
{
    // The switch has no default case, so a compiler that warns about unhandled enumerators can
    // point here when a group is added. The return after it serves values outside the enumeration.
    switch (group)
    {
    case OptionGroup::Start: return "Start and window";
    case OptionGroup::Connection: return "Connection and server";
    case OptionGroup::Graphics: return "Graphics";
    case OptionGroup::Voxels: return "Voxel scene and streaming";
    case OptionGroup::Corvane: return "Corvane and scripts";
    case OptionGroup::Mcp: return "MCP (AI tools)";
    case OptionGroup::Logs: return "Logs and diagnostics";
    case OptionGroup::RenderTests: return "Render tests and demos";
    }
    return "";
}

// Splits a closed set into its names: "sendlag|recvlag" gives two. An empty result means that the
// value is free, as for "PATH" or a plain switch, and CheckProgramOptions then accepts whatever
// was given. The views point into the option's own text and are valid as long as that text is.
std::vector<std::string_view> OptionValueSet(const ProgramOption& option)
{
    std::vector<std::string_view> names;
    // The bar alone decides that a form is a set. A set of one name cannot be expressed, since it
    // would read as a placeholder for a free value.
    if (option.value.find('|') == std::string_view::npos)
        return names;
    std::string_view rest = option.value;
    // "0|1|2" is taken apart from the left: "0" leaves "1|2", then "1" leaves "2", and the last
    // round finds no bar, takes the remainder and empties it, which ends the loop.
    while (!rest.empty())
    {
        const size_t bar = rest.find('|');
        names.push_back(rest.substr(0, bar));
        // The case without a bar has to be told apart: npos + 1 wraps round to 0, so substr would
        // return the same text again and the loop would not end.
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    }
    return names;
}

// The name used in the usage line, the version text and the messages RunProgram prints on stderr.
// A flavour other than Server goes by the client's name.
std::string_view ProgramName(Flavour flavour)
{
    return flavour == Flavour::Server ? "kelvora-server" : "kelvora";
}

// Builds the complete text in memory and prints nothing itself; RunProgram writes it to stdout
// before the studio is started. The layout is a usage line, a sentence on the program, notes on
// spelling and logs, then one titled block per group.
std::string ProgramHelpText(Flavour flavour)
{
    const uint8_t programs = FlavourPrograms(flavour);
    std::string text = fmt::format("Usage: {} [--option value]...\n", ProgramName(flavour));
    text += flavour == Flavour::Server
                ? "Hosts a Corvane: loads its scene, voxels and scripts and streams them to its clients.\n"
                : "Plays a Corvane that a server streams; --standalone brings its own local server.\n";
    // The statement about '-' and '_' rests on StoredName and has to change with it.
    text += "Options take one or two dashes; '-' and '_' in a name are the same.\n"
            "Logs: the \"Logs\" folder of $XDG_DATA_HOME/Kelvora/Kelvora Studio/UserData (its\n"
            "\"Corvane-Server\" folder's in standalone mode, --use-persist-folder's when given).\n";
    // This list sets the order of the blocks. It is separate from the enumeration: a group missing
    // here would have its options left out of the help, although CheckProgramOptions would still
    // accept them.
    constexpr OptionGroup kGroups[] = {OptionGroup::Start,   OptionGroup::Connection, OptionGroup::Graphics,
                                       OptionGroup::Voxels,  OptionGroup::Corvane,    OptionGroup::Mcp,
                                       OptionGroup::Logs,    OptionGroup::RenderTests};
    for (const OptionGroup group : kGroups)
    {
        // The rows are collected first so that the title can be left out when the group has none
        // for this program.
        std::string rows;
        // The table is scanned once per group, so the rows of a group need not stand together;
        // within a block they keep the table's order.
        for (const ProgramOption& option : kOptions)
        {
            // A bit test, not a comparison: a row for both programs shares a bit with either mask
            // and appears in both help texts.
            if (option.group != group || (option.programs & programs) == 0)
                continue;
            std::string left = fmt::format("  --{}", option.name);
            // A plain switch has no value form and is shown by its name alone, as in "--rtx";
            // others read like "--server-ip ADDRESS".
            if (!option.value.empty())
                left += fmt::format(" {}", option.value);
            std::string right(option.help);
            // Rows with an empty default add nothing here, so a default that depends on something
            // else can be described in the help text itself. For "max-client-fps" the addition
            // reads "(default 0)".
            if (!option.defaultValue.empty())
                right += fmt::format(" (default {})", option.defaultValue);
            // The help starts at column 40. A left part below 40 characters is padded up to it,
            // which leaves at least one space between the two. A longer one, such as
            // "--player-lod-bubble-capsule-radius METRES" with its indent at 43 characters, gets a
            // line of its own, and the empty argument padded to 40 indents the help on the next
            // line.
            rows += left.size() < 40 ? fmt::format("{:<40}{}\n", left, right)
                                     : fmt::format("{}\n{:<40}{}\n", left, "", right);
        }
        if (!rows.empty())
            text += fmt::format("\n{}:\n{}", OptionGroupTitle(group), rows);
    }
    return text;
}

// Two lines: the window's title for this flavour, then the program's name with the commit, branch,
// build type and build time.
std::string ProgramVersionText(Flavour flavour)
{
    const BuildInfo& build = GetBuildInfo();
    // The two flags passed to WindowTitle are true and false for the server, false and true for
    // the client, and both true for a flavour that is neither.
    return fmt::format("{}\n{} {} ({}, {}, built {})\n", WindowTitle(flavour != Flavour::Client, flavour != Flavour::Server),
                       ProgramName(flavour), build.commit, build.branch, build.buildType, build.buildTime);
}

// Sorts the problems of a command line into refusals and warnings and collects them all instead of
// stopping at the first, so the user sees everything in one run. RunProgram prints both kinds and
// ends with 2 if there is a refusal; warnings alone do not stop the start. Names are looked up in
// the whole table, so an option of the other program passes without a word.
OptionProblems CheckProgramOptions(const CommandLine& commandLine)
{
    OptionProblems problems;
    std::vector<std::string> unknown;
    for (const auto& [name, value] : commandLine.GetOptions())
    {
        // The short form of "help" has no row of its own and would otherwise be reported as
        // unknown.
        if (name == "h")
            continue;
        // Points into the constant table, or stays null when no row fits. The first matching row
        // wins, so a numbered name must not also cover a plain name further down.
        const ProgramOption* found = nullptr;
        for (const ProgramOption& option : kOptions)
            if (NameMatches(option.name, name))
            {
                found = &option;
                break;
            }
        if (!found)
        {
            // An unknown name gets no value check, as there is no row to check against; it is kept
            // for the sorted warnings below.
            unknown.push_back(name);
            continue;
        }
        const std::vector<std::string_view> names = OptionValueSet(*found);
        // The comparison is exact, letter case included: "Vulkan" is accepted for "render-device",
        // "vulkan" is refused. An option with a closed set but no value is refused as well, since
        // the empty text is none of the names.
        if (names.empty() || std::find(names.begin(), names.end(), value) != names.end())
            continue;
        // Names the option in the table's spelling, not in the stored one. "--env-image-type Flat"
        // gives "--env-image-type Flat: not a valid value; valid values: Dome, Sphere, Cube", and
        // a missing value is shown as "(none)".
        problems.refusals.push_back(fmt::format("--{} {}: not a valid value; valid values: {}", found->name,
                                                value.empty() ? "(none)" : value, fmt::join(names, ", ")));
    }
    // The map holds no order: the warnings come sorted.
    std::sort(unknown.begin(), unknown.end());
    for (std::string& name : unknown)
    {
        // Turns the stored form back into the usual dashes for display. The spelling the user
        // typed cannot be recovered, since '-' and '_' are stored alike. The names are changed in
        // place, after the sort, so their order is that of the stored names.
        std::replace(name.begin(), name.end(), '_', '-');
        problems.warnings.push_back(fmt::format(
            "warning: unknown option --{}: neither kelvora nor kelvora-server reads it (see --help)", name));
    }
    return problems;
}
} // namespace ke::studio
