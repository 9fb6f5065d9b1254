// kvphys-probe's file of primitive pairs: any bytes either parse into pairs
// of the right sizes or name a malformed line, and every parsed pair runs
// through its pre-test and contact routine without a sanitizer report.

#include "FuzzCheck.h"
#include "Tools/kvphys-probe/Pairs.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<kvphysprobe::Pair> pairs;
    std::string error;
    if (!kvphysprobe::ParsePairs(text, "input", pairs, error))
    {
        KE_FUZZ_CHECK(error.rfind("input:", 0) == 0 && error.find(": malformed: ") != std::string::npos);
        return 0;
    }
    KE_FUZZ_CHECK(error.empty());
    kvphysprobe::Hash hash;
    for (const kvphysprobe::Pair& pair : pairs)
    {
        std::string line;
        kvphysprobe::RunPair(pair, line, hash);
        KE_FUZZ_CHECK(!line.empty() && line.back() == '\n');
    }
    return 0;
}
