#pragma once

// A request to run Lua text for an AI tool, and what the run gave back.

#include <string>
#include <vector>

namespace ke
{
struct RunLuaMessage
{
    // The Lua text to run (UTF-8).
    std::string code;
    // One text per value the code returned.
    std::vector<std::string> output;
    std::vector<std::string> errors;
    std::vector<std::string> prints;
};
} // namespace ke
