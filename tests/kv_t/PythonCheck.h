#pragma once

// Runs a Python 3 script as an independent reference for a test and returns
// what it printed. Tests fail, naming the package, when no python3 is installed.

#include "Support/ExternalTool.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kvtest
{
using ke::test::Python3;

inline bool HasPython3()
{
    return std::system((Python3() + " -c pass >/dev/null 2>&1").c_str()) == 0;
}

// Writes script to path, runs it with python3 and returns its standard output,
// or nothing when it did not exit with 0.
inline std::optional<std::string> RunPython(const std::filesystem::path& path, const std::string& script)
{
    {
        std::ofstream out(path);
        out << script;
    }
    return ke::test::RunTool(Python3() + " '" + path.string() + "'");
}
} // namespace kvtest
