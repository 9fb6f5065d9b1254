#pragma once

// The process entry of the two programs: kelvora (the client application)
// and kelvora-server (the server application). Parses the arguments into a
// ke::CommandLine (the executable's path from /proc/self/exe, so that the
// "Data" folder is found beside the executable wherever it is started
// from), fixes the flavour, runs one studio and returns the process result:
// 1 when start-up failed (its reason, the first error logged, also on stderr
// in one line), else 0. After a lost display the process ends there
// (std::_Exit) without the libraries' exit handlers.
//
// Before anything starts, "--help" (or "-h") and "--version" print on stdout
// and give 0, and the options are checked against the program's table
// (ProgramOptions.h): a refused value gives 2, an unknown name a warning.
//
// The server application takes "--standalone-server" as the mark of a local
// standalone server (its own folders, the ports file).

#include "Studio/App/Context.h"

namespace ke::studio
{
int RunProgram(int argc, char** argv, Flavour flavour);
} // namespace ke::studio
