#pragma once

// kvphys-probe run with its arguments, its standard error joined to its
// output.

#include "Support/ExternalTool.h"

#include <string>

inline ke::test::CommandResult Probe(const std::string& arguments)
{
    return ke::test::RunProgram(KE_KVPHYS_PROBE_PATH, arguments);
}
