#pragma once

// kvphys-probe's subcommands over the physics module's routines for other
// subsystems: radiusmap, turbulence, csg-slice, polygonise, lodgrid and
// camkey (main.cpp lists their arguments).

namespace kvphysprobe
{
// Runs the subcommand argv[1] names and returns its exit status, or -1 when
// argv[1] names none of these subcommands.
int RunRoutine(int argc, char** argv);
} // namespace kvphysprobe
