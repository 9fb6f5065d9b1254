#pragma once

// kvtool run with its arguments, its standard error joined to its output.

#include "Support/ExternalTool.h"

#include <string>

inline ke::test::CommandResult Kvtool(const std::string& arguments)
{
    return ke::test::RunProgram(KE_KVTOOL_PATH, arguments);
}
