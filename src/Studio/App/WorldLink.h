#pragma once

// World links: links that open a Corvane in the application, and the only
// forms in which links reach the log.
//
// A world link is an https link of one of the platform's web hosts, or a link
// of the application's own scheme "qovira://", whose path begins with a world
// path prefix ("/play/", "/edit/", "/m/", "/wasm-client/", "/g/", "/p/",
// "/projects/", "/s/") and is longer than it. Its canonical form is
// "https://" + the lower-cased host + the path (case, query and fragment kept).
// A link with user information or a port in its host part is never a world
// link. An app-scheme link whose first word is no listed host names a path of
// the production editor host: "qovira://play/abc" is
// "https://editor.qovira.io/play/abc".
//
// ParseWorldLink: the canonical form, or "" for any other text.
// IsWorldLinkHost: one of the nine hosts (exact comparison, lower case).
// IsWorldLinkPath: begins with a prefix (case-sensitive) and is longer.
// ClassifyOpenUrl: kWorldLink (canonical form written to `canonical` when
// given), kOtherUrl (a scheme of two or more characters, not "file:"), or
// kNotUrl (anything else, among them Windows paths with a drive letter).
//
// RedactUrlQuery cuts a link at its first '?' or '#' and puts "?<redacted>"
// there; a link with an authority ("scheme://") also loses the user
// information before its host ("https://u:p@h/x?t" gives
// "https://h/x?<redacted>"). A text with neither stays unchanged. Connection
// tickets and sign-in codes travel in queries, passwords in user information:
// neither may reach a log file.
//
// RedactedCommandLineText is the command line's text form (one line
// "{ "name", "value" }" per option) with every value that holds "://"
// passed through RedactUrlQuery.
//
// All of these are pure functions over their text: any thread, any input.

#include <string>
#include <string_view>

namespace ke
{
class CommandLine;
}

namespace ke::studio
{
enum OpenUrlClass : int
{
    kNotUrl = 0,
    kWorldLink = 1,
    kOtherUrl = 2,
};

std::string ParseWorldLink(std::string_view text);
bool IsWorldLinkHost(std::string_view host);
bool IsWorldLinkPath(std::string_view path);
int ClassifyOpenUrl(std::string_view text, std::string* canonical = nullptr);

// The host of app-scheme links whose first word is not a listed host.
std::string_view ProductionEditorHost();

std::string RedactUrlQuery(std::string_view url);
std::string RedactedCommandLineText(const CommandLine& commandLine);
} // namespace ke::studio
