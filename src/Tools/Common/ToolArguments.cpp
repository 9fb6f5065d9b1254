/*
 * Rebuilds one command text from argv without the program name, quoting only the arguments that
 * need it.
 */
#include "Tools/Common/ToolArguments.h"

namespace ke
{
std::string ToolArgumentText(int argc, char** argv)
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
            // An inner quote closes the quoted run, adds an escaped quote and reopens it: it's
            // becomes 'it'\''s'.
            for (char c : argument)
                c == '\'' ? arguments.append("'\\''") : arguments.append(1, c);
            arguments.push_back('\'');
        }
    }
    return arguments;
}
} // namespace ke
