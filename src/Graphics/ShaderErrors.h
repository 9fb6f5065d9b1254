#pragma once

// The process-wide list of shader compile, link and source errors, kept so
// the application can show them long after their log lines scrolled away.
// At most 32 entries in order of first report; a report equal in all three
// texts (byte for byte, a null text counting as empty) to a stored entry
// raises its count instead, and a new report to a full list is dropped.
//
// One mutex guards the list for the whole of each operation, so reports may
// come from any thread and readers get a consistent copy.

#include <cstdint>
#include <string>
#include <vector>

namespace ke::graphics
{
struct ShaderError
{
    std::string effect;  // the effect or material whose shader failed
    std::string stage;   // ShaderStageToString, "Source" or "Link"
    std::string message; // the compiler's or linker's text
    int32_t count = 1;   // how often it was reported
};

inline constexpr size_t kMaxShaderErrors = 32;

void ReportShaderError(const char* effect, const char* stage, const char* message);
std::vector<ShaderError> GetShaderErrors();
void ClearShaderErrors();
} // namespace ke::graphics
