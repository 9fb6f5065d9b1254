#pragma once

// A tool's argv joined into the one text CommandLine parses: arguments
// separated by single spaces, an empty argument or one holding a blank, ';'
// or a quote inside single quotes (an inner ' written as '\'').

#include <string>

namespace ke
{
std::string ToolArgumentText(int argc, char** argv);
} // namespace ke
