// keui: the UI toolkit from the command line.
//
//   keui atlas --out DIR
//       renders DejaVuSans ("Inter") and DejaVuSans-Bold ("InterB") at 40
//       pixels as distance fields (spread 8, the distance in every channel)
//       and writes DIR/atlas.png with DIR/atlas.keAtlas: the printable ASCII
//       and Latin-1 letters, U+FFFD and the white "solid" glyph; advances
//       unhinted. With --ui it writes the client's UI atlas instead: Inter
//       ("Inter"), Inter Bold ("InterB") and DejaVuSans ("Game") with the
//       UI's icons, as DIR/uiatlas.keAtlas, DIR/FontAtlas.png and its
//       texture, each with its side file.
//   keui draw --atlas DIR --text FILE [--wrap PIXELS] [--outline] [--shadow]
//             [--select FROM,TO] [--caret OFFSET] [--render-device Null|GL|Vulkan]
//             [--out PICTURE.png]
//       draws into a 256 x 256 target through a draw list and the UI mesh
//       object: a rounded panel with a border ring, a frame clipped by its
//       rounded parent, and the text of FILE wrapped at PIXELS with its
//       selection and caret. Prints the line table, three hit tests, the
//       vertex and command counts, the clip records, the uploads of the
//       clip uniform and the panel's frame record in hex.
//   keui run SCRIPT.lua [--window WxH] [--xdotool] [--render-device D --png FILE]
//       runs the script in a sandboxed client Lua state with the widget
//       classes and the table "keui", which loads, saves and builds windows
//       and fires hover, focus, key, press, right press, wheel, drag and
//       drop (RunTool.cpp); prints what it printed. With --xdotool its
//       input events go through a real X window.
//   keui show --data DIR --size WxH [--scale S] [--frames N] [--render-device Null|GL]
//             [--png PICTURE.png] [--save FOLDER] [WINDOW...]
//       starts the UI manager over DIR as the client does, shows the named
//       windows (or the start-up ones) with display scale S, and prints for
//       N frames (2) each visible window's triangle and draw counts with its
//       frames' layout (ShowTool.cpp).
//
// Exit status 0 on success, 1 when a step failed, 2 for a bad command line.

#include "Core/Lua/CoreTypes.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/LogSetup.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/RendererEnums.h"
#include "Tools/Common/ToolArguments.h"
#include "Tools/keui/Keui.h"
#include "UI/UITypes.h"

#include <cstdio>

int main(int argc, char** argv)
{
    RegisterCoreTypes();
    ke::graphics::RegisterGraphicsTypes();
    ke::renderer::RegisterRendererTypes();
    ke::ui::RegisterUITypes();
    ke::InitLogger("keui", ke::CoreMessageLevel::Info, true, ke::CoreMessageLevel::Info);
    const ke::CommandLine commandLine(ke::ToolArgumentText(argc, argv), argv[0]);
    const auto& positional = commandLine.GetPositionalArguments();
    int status = 2;
    if (positional.size() == 1 && positional[0] == "atlas")
        status = ke::keui::MakeAtlas(commandLine);
    else if (positional.size() == 1 && positional[0] == "draw")
        status = ke::keui::Draw(commandLine);
    else if (!positional.empty() && positional[0] == "run")
        status = ke::keui::Run(commandLine);
    else if (!positional.empty() && positional[0] == "show")
        status = ke::keui::Show(commandLine);
    else
        std::fputs("keui atlas --out DIR\n"
                   "keui draw --atlas DIR --text FILE [--wrap PIXELS] [--outline] [--shadow] [--select FROM,TO]\n"
                   "          [--caret OFFSET] [--render-device Null|GL|Vulkan] [--out PICTURE.png]\n"
                   "keui run SCRIPT.lua [--window WxH] [--xdotool] [--render-device D --png FILE]\n"
                   "keui show --data DIR --size WxH [--scale S] [--frames N] [--render-device Null|GL]\n"
                   "          [--png PICTURE.png] [--save FOLDER] [WINDOW...]\n",
                   stderr);
    ke::ShutdownLogger();
    std::fflush(stdout);
    return status;
}
