#pragma once

// fmt support for ke::CommandLine, kept apart so that CommandLine.h stays
// free of fmt: the start-up log writes the whole command line with "{}", as
// its stream text (one line per option), with the field options and errors
// of ke::StreamTextFormatter.

#include "Core/Math/CommandLine.h"
#include "Core/Misc/StreamTextFormatter.h"

template <>
struct fmt::formatter<ke::CommandLine> : ke::StreamTextFormatter
{
    fmt::format_context::iterator format(const ke::CommandLine& commandLine, fmt::format_context& context) const
    {
        return FormatStreamed(commandLine, context);
    }
};
