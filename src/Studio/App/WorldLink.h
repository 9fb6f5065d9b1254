#pragma once

// Links and other values that may carry secrets, made fit for the log.
//
// RedactUrlQuery cuts a link at its first '?' or '#' and puts "?<redacted>"
// there; a link with an authority ("scheme://") also loses the user
// information before its host ("https://<redacted>@host/..."). A text with
// neither stays unchanged. Connection tickets and sign-in codes travel in
// queries, passwords in user information: neither may reach a log file.
//
// RedactedCommandLineText is the command line's text form (one line
// "{ "name", "value" }" per option) with every value that holds "://"
// passed through RedactUrlQuery.

#include <string>
#include <string_view>

namespace ke
{
class CommandLine;
}

namespace ke::studio
{
std::string RedactUrlQuery(std::string_view url);
std::string RedactedCommandLineText(const CommandLine& commandLine);
} // namespace ke::studio
