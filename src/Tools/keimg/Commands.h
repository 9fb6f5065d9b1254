#pragma once

// The subcommands of keimg. Each receives the arguments after its name,
// prints its results to stdout (the program's log lines go there too) and
// returns the exit status: 0 done, 1 the image could not be read or
// written, 2 bad arguments (after printing its usage to stderr).

#include <span>
#include <string_view>

namespace ke::keimg
{
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kBadArguments = 2;

// keimg info FILE: the format, the cube flag and every level's size, offset
// in the image's bytes and byte count.
int Info(std::span<const std::string_view> arguments);
} // namespace ke::keimg
