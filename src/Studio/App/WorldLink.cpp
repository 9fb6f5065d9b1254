#include "Studio/App/WorldLink.h"

#include "Core/Misc/CommandLine.h"

#include <algorithm>
#include <map>

namespace ke::studio
{
std::string RedactUrlQuery(std::string_view url)
{
    std::string result;
    const size_t cut = url.find_first_of("?#");
    std::string_view kept = url.substr(0, cut);
    // User information sits between "://" and the first '@' of the authority.
    if (const size_t scheme = kept.find("://"); scheme != std::string_view::npos)
    {
        const size_t authority = scheme + 3;
        const size_t authorityEnd = std::min(kept.find('/', authority), kept.size());
        const size_t at = kept.substr(0, authorityEnd).rfind('@');
        if (at != std::string_view::npos && at >= authority)
        {
            result.append(kept.substr(0, authority)).append("<redacted>");
            kept.remove_prefix(at);
        }
    }
    result.append(kept);
    if (cut != std::string_view::npos)
        result.append("?<redacted>");
    return result;
}

std::string RedactedCommandLineText(const CommandLine& commandLine)
{
    // Sorted, so that the line is the same from run to run.
    const std::map<std::string, std::string> sorted(commandLine.GetOptions().begin(),
                                                    commandLine.GetOptions().end());
    std::string text;
    for (const auto& [name, value] : sorted)
    {
        const std::string shown = value.find("://") == std::string::npos ? value : RedactUrlQuery(value);
        text += "{ \"" + name + "\", \"" + shown + "\" }\n";
    }
    if (!text.empty())
        text.pop_back();
    return text;
}
} // namespace ke::studio
