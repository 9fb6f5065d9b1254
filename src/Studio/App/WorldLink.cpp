#include "Studio/App/WorldLink.h"

#include "Core/Math/CommandLine.h"
#include "Core/System/PeerText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

namespace ke::studio
{
namespace
{
// The platform's hosts of world links: its production domain with its web,
// editor and player hosts, the same four of its development domain, and the
// host of its web client.
constexpr std::array<std::string_view, 9> kWorldLinkHosts = {
    "qovira.io",     "www.qovira.io",     "editor.qovira.io",     "play.qovira.io",
    "qovira-dev.io", "www.qovira-dev.io", "editor.qovira-dev.io", "play.qovira-dev.io",
    "app.qovira.io",
};
constexpr std::string_view kEditorHost = kWorldLinkHosts[2];

constexpr std::array<std::string_view, 8> kWorldLinkPathPrefixes = {
    "/play/", "/edit/", "/m/", "/wasm-client/", "/g/", "/p/", "/projects/", "/s/",
};

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Whether the text begins with the lower-case prefix, ignoring ASCII case.
bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix)
{
    if (text.size() < lowerPrefix.size())
        return false;
    for (size_t i = 0; i < lowerPrefix.size(); ++i)
        if (Lower(text[i]) != lowerPrefix[i])
            return false;
    return true;
}

std::string LowerCopy(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    return lower;
}
} // namespace

bool IsWorldLinkHost(std::string_view host)
{
    return std::find(kWorldLinkHosts.begin(), kWorldLinkHosts.end(), host) != kWorldLinkHosts.end();
}

bool IsWorldLinkPath(std::string_view path)
{
    for (const std::string_view prefix : kWorldLinkPathPrefixes)
        if (path.size() > prefix.size() && path.starts_with(prefix))
            return true;
    return false;
}

std::string_view ProductionEditorHost()
{
    return kEditorHost;
}

std::string ParseWorldLink(std::string_view text)
{
    const std::string_view link = Trim(text);
    std::string_view rest;
    bool appScheme = false;
    if (StartsWithNoCase(link, "https://"))
        rest = link.substr(8);
    else if (StartsWithNoCase(link, "qovira://"))
    {
        rest = link.substr(9);
        appScheme = true;
    }
    else
        return {};
    if (rest.empty())
        return {};

    const size_t hostEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string host = LowerCopy(rest.substr(0, hostEnd));
    std::string path = hostEnd < rest.size() ? std::string(rest.substr(hostEnd)) : std::string("/");
    if (host.find_first_of("@:") != std::string::npos)
        return {};
    if (appScheme && !IsWorldLinkHost(host))
    {
        path = std::string("/").append(host).append(path);
        host = kEditorHost;
    }
    if (!IsWorldLinkHost(host))
        return {};
    if (path.front() != '/')
        path.insert(path.begin(), '/');
    if (!IsWorldLinkPath(path))
        return {};
    return std::string("https://").append(host).append(path);
}

int ClassifyOpenUrl(std::string_view text, std::string* canonical)
{
    const std::string_view trimmed = Trim(text);
    std::string link = ParseWorldLink(trimmed);
    if (!link.empty())
    {
        if (canonical)
            *canonical = std::move(link);
        return kWorldLink;
    }
    // A scheme of two or more characters: a letter, then letters, digits,
    // '+', '-' or '.'. One letter before ':' is a drive, not a scheme.
    const size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos || colon < 2 || !IsLetter(trimmed[0]))
        return kNotUrl;
    for (size_t i = 1; i < colon; ++i)
    {
        const char c = trimmed[i];
        if (!IsLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return kNotUrl;
    }
    return StartsWithNoCase(trimmed, "file:") ? kNotUrl : kOtherUrl;
}

std::string RedactUrlQuery(std::string_view url)
{
    std::string result;
    const size_t cut = url.find_first_of("?#");
    std::string_view kept = url.substr(0, cut);
    // User information ends at the last '@' of the authority, which runs
    // from "://" to the next '/'.
    if (const size_t scheme = kept.find("://"); scheme != std::string_view::npos)
    {
        const size_t authority = scheme + 3;
        const size_t authorityEnd = std::min(kept.find('/', authority), kept.size());
        const size_t at = kept.substr(0, authorityEnd).rfind('@');
        if (at != std::string_view::npos && at >= authority)
        {
            result.append(kept.substr(0, authority));
            kept.remove_prefix(at + 1);
        }
    }
    result.append(kept);
    if (cut != std::string_view::npos)
        result.append("?<redacted>");
    // A link may come from anyone; in a log it stays one line.
    return EscapePeerText(result);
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
        text.append("{ \"").append(name).append("\", \"").append(shown).append("\" }\n");
    }
    if (!text.empty())
        text.pop_back();
    return text;
}
} // namespace ke::studio
