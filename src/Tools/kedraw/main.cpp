// kedraw: the renderer's draw path and shadow cascades from the command line.
//
//   kedraw cascades --splits D,D,... --light X,Y,Z [--size TEXELS]
//       prints the camera's projection and world matrices, then per cascade
//       its split as a device depth, its extent, texel size, light matrix
//       and six culling planes (nx ny nz d).
//
// Exit status 0 on success, 1 when a step failed (its log lines say why), 2
// for a bad command line.

#include "Core/KEType/CoreTypes.h"
#include "Core/Misc/CommandLine.h"
#include "Core/System/LogSetup.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/RendererEnums.h"
#include "Tools/kedraw/Kedraw.h"

#include <cstdio>
#include <string>

namespace
{
int Usage()
{
    std::fputs("kedraw cascades --splits D,D,... --light X,Y,Z [--size TEXELS]\n", stderr);
    return 2;
}

std::string JoinArguments(int argc, char** argv)
{
    std::string arguments;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        arguments.append(i > 1 ? " " : "");
        if (!argument.empty() && argument.find_first_of(" \t;'\"") == std::string::npos)
            arguments.append(argument);
        else
        {
            arguments.push_back('\'');
            for (char c : argument)
                c == '\'' ? arguments.append("'\\''") : arguments.append(1, c);
            arguments.push_back('\'');
        }
    }
    return arguments;
}
} // namespace

int main(int argc, char** argv)
{
    RegisterCoreTypes();
    ke::graphics::RegisterGraphicsTypes();
    ke::renderer::RegisterRendererTypes();
    ke::InitLogger("kedraw", ke::CoreMessageLevel::Info, true, ke::CoreMessageLevel::Info);
    const ke::CommandLine commandLine(JoinArguments(argc, argv), argv[0]);
    const auto& positional = commandLine.GetPositionalArguments();
    int status = 2;
    if (positional.size() == 1 && positional[0] == "cascades")
        status = ke::kedraw::Cascades(commandLine);
    else
        Usage();
    ke::ShutdownLogger();
    std::fflush(stdout);
    return status;
}
