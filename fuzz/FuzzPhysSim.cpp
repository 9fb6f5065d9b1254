// kvphys-probe's simulation files: any bytes either parse into domains,
// bodies and springs or name a malformed line, and a parsed file runs two
// frames of the legacy physics step under the fixture class, worlds torn
// down after, without a sanitizer report.

#include "FuzzCheck.h"
#include "Tools/kvphys-probe/Sim.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    kvphysprobe::SimFile sim;
    std::string error;
    if (!kvphysprobe::ParseSim(text, "input", sim, error))
    {
        KE_FUZZ_CHECK(error.rfind("input:", 0) == 0 && error.find(": malformed: ") != std::string::npos);
        return 0;
    }
    KE_FUZZ_CHECK(sim.bodies.size() + sim.springs.size() <= kvphysprobe::kSimMaxRecords);
    std::string out;
    kvphysprobe::Hash hash;
    kvphysprobe::RunSim(sim, 2, true, out, hash);
    KE_FUZZ_CHECK(out.find("\nsubsteps=") != std::string::npos);
    return 0;
}
