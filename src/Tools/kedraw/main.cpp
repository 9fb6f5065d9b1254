// kedraw: the renderer's draw path and shadow cascades from the command line.
//
//   kedraw [--render-device Null|GL|Vulkan] [--out PICTURE.png] [--texture IMAGE]
//          [--tint R,G,B,A] [--persisted-tint R,G,B,A|none] [--assets DIR]
//          [--draws N] [--frames N] [--stats] [--ring]
//       draws a quad with a material whose effect tints a texture: the
//       material persists u_tint (1, 0, 1, 1 unless --persisted-tint says
//       otherwise) and links a texture of IMAGE (a PNG or DDS file; a pattern
//       of its own without one) with an unfiltered sampler; --tint sets a
//       run-time value over the persisted one. N draws per frame (100), N
//       frames (1); prints the block alignment and offsets of the constant
//       buffers, "pipelines created: N" after the draws and again after a
//       draw into another target and back, "pipelines released: N" for that
//       target, the texture's size and levels, and with --stats the
//       "cbuffer allocations" of each frame. --ring asks for the constant
//       buffers' ring of eight frames (OpenGL).
//   kedraw cascades --splits D,D,... --light X,Y,Z [--size TEXELS]
//       prints the camera's projection and world matrices, then per cascade
//       its split as a device depth, its extent, texel size, light matrix
//       and six culling planes (nx ny nz d).
//   kedraw array --dims W,H,LAYERS --layer FILE:INDEX:ALIGNMENT... [--out DIR]
//       a texture array of the layer images, each fitted by its alignment;
//       writes every layer read back as DIR/layerN.png.
//   kedraw sky PICTURE [--type Sphere|Dome] [--color R,G,B,A] [--strength S]
//          [--faces DIR]
//       converts a sky picture into a cube, prints each face centre's
//       sampled column and writes the six 1024 x 1024 faces; with
//       --render-device also samples the sky box bound through a material
//       along the six axes on the device.
//   kedraw mesh MODEL | --gen sphere:R,X,Y|torus:N,RING,TUBE|box:W,H,D|plane:W,H
//       the meshes of a model file (or a generated shape): vertex and index
//       counts and bounds per mesh, then "culled: N".
//   kedraw uniforms [--render-device GL|Vulkan] [--views 1|2] [--viewport WxH]
//                   [--model-scale S] [--light-matrices N] [--short-arrays] [--bare]
//       draws shaders that copy the built-in uniforms they declare into a
//       float target and prints "name: values" as read back; with
//       --short-arrays one shader declares the light matrices, cube faces,
//       normal array and palette shorter than their sources; --bare draws
//       without the built-in assets and the cascade target.
//
// Exit status 0 on success, 1 when a step failed (its log lines say why), 2
// for a bad command line.

#include "Core/Lua/CoreTypes.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/LogSetup.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/RendererEnums.h"
#include "Tools/Common/ToolArguments.h"
#include "Tools/kedraw/Kedraw.h"

#include <cstdio>
#include <string>

namespace
{
int Usage()
{
    std::fputs("kedraw [--render-device Null|GL|Vulkan] [--out PICTURE.png] [--texture IMAGE] [--tint R,G,B,A]\n"
               "       [--persisted-tint R,G,B,A|none] [--assets DIR] [--draws N] [--frames N] [--stats] [--ring]\n"
               "kedraw cascades --splits D,D,... --light X,Y,Z [--size TEXELS]\n"
               "kedraw array --dims W,H,LAYERS --layer FILE:INDEX:ALIGNMENT... [--out DIR] [--render-device ...]\n"
               "kedraw sky PICTURE [--type Sphere|Dome] [--color R,G,B,A] [--strength S] [--faces DIR]\n"
               "kedraw mesh MODEL | --gen SHAPE:ARGS [--render-device ...]\n"
               "kedraw uniforms [--render-device GL|Vulkan] [--views 1|2] [--viewport WxH] [--model-scale S]\n"
               "       [--light-matrices N] [--short-arrays] [--bare]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    RegisterCoreTypes();
    ke::graphics::RegisterGraphicsTypes();
    ke::renderer::RegisterRendererTypes();
    ke::InitLogger("kedraw", ke::CoreMessageLevel::Info, true, ke::CoreMessageLevel::Info);
    const ke::CommandLine commandLine(ke::ToolArgumentText(argc, argv), argv[0]);
    const auto& positional = commandLine.GetPositionalArguments();
    int status = 2;
    if (positional.size() == 1 && positional[0] == "cascades")
        status = ke::kedraw::Cascades(commandLine);
    else if (!positional.empty() && positional[0] == "array")
        status = ke::kedraw::Array(commandLine);
    else if (!positional.empty() && positional[0] == "sky")
        status = ke::kedraw::Sky(commandLine);
    else if (!positional.empty() && positional[0] == "mesh")
        status = ke::kedraw::Mesh(commandLine);
    else if (positional.size() == 1 && positional[0] == "uniforms")
        status = ke::kedraw::Uniforms(commandLine);
    else if (positional.empty())
        status = ke::kedraw::Draw(commandLine);
    else
        Usage();
    ke::ShutdownLogger();
    std::fflush(stdout);
    return status;
}
