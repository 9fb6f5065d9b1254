// The application window's helpers: the window size option and the title.

#include "Studio/App/AppWindow.h"

#include "Studio/App/BuildInfo.h"

#include <fmt/format.h>

#include <cstdlib>

namespace ke::studio
{
TVector2<int> ParseWindowSize(std::string_view text)
{
    // atoi needs a terminating zero, which a string_view does not promise.
    const std::string value(text);
    const size_t x = value.find('x');
    if (x == std::string::npos)
    {
        const int both = std::atoi(value.c_str());
        return {both, both};
    }
    // The split is at the first lower-case 'x'. "1280x" gives a height of 0, since atoi reads an
    // empty text as 0.
    return {std::atoi(value.substr(0, x).c_str()), std::atoi(value.substr(x + 1).c_str())};
}

std::string WindowTitle(bool runsServer, bool runsClient)
{
    const BuildInfo& build = GetBuildInfo();
    const char* name = "Qovira";
    // runsClient matters only beside a server; a client alone is named like neither.
    if (runsServer)
        name = runsClient ? "Kelvora Studio" : "Kelvora Server";
    return fmt::format("{} {}.{}.{}", name, build.major, build.minor, build.build);
}
} // namespace ke::studio
