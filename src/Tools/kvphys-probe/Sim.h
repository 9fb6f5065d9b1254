#pragma once

// kvphys-probe sim: a file of step domains, bodies and springs run through
// the legacy physics step frame by frame. Lines ('#' starts a comment):
//   domains FIRST FRAME LAST    the domain range (integers)
//   base US                     the base step length, microseconds
//   maxlag US                   the maximum lag, microseconds
//   body X Y Z DOMAIN MASS      a simulated body at a point in metres
//   spring A B RESTLEN STIFFNESS DAMPING BREAKFORCE
//                               between bodies A and B (B -1: the world
//                               point where A starts)
// The whole text is read before anything runs. Every body belongs to the
// physics class "fixture", which records the influences it is handed and,
// when asked, integrates them (velocity and position, mass from the body's
// dynamic properties) and counts the moved body's contacts with the others
// (1 m spheres). The sub-step domains are the scheduler's, whether or not a
// body of the domain is awake.

#include "Tools/kvphys-probe/Pairs.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace kvphysprobe
{
struct SimFile
{
    struct Body
    {
        float position[3];
        int32_t domain;
        float mass;
    };
    struct Spring
    {
        int32_t a;
        int32_t b;
        float restLen;
        float stiffness;
        float damping;
        float breakForce;
    };

    int32_t firstDomain = 1;
    int32_t frameDomain = 1;
    int32_t lastDomain = 1;
    int64_t baseStepUs = 5000;
    int64_t maxLagUs = 100000;
    std::vector<Body> bodies;
    std::vector<Spring> springs;
};

// At most this many bodies and springs a file may hold.
constexpr size_t kSimMaxRecords = 4096;

// False with "name:line: malformed: ..." for the first bad line.
bool ParseSim(std::istream& input, const std::string& name, SimFile& sim, std::string& error);
// Runs frames steps of the frame domain's length each; the output lines
// in out (the print stream's reports among them) and the exact bits of the
// sub-step domains, influences and positions in the hash. Leaves both
// worlds torn down.
void RunSim(const SimFile& sim, int32_t frames, bool integrate, std::string& out, Hash& hash);
} // namespace kvphysprobe
