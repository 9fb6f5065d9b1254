/*
 * Turns each entry of the shader-error registry into one string; an error counted 3 times ends in
 * " (x3)", a count of 1 adds nothing.
 */
#include "Studio/App/ShaderErrorLines.h"

#include "Graphics/ShaderErrors.h"

#include <fmt/format.h>

namespace ke::studio
{
std::vector<std::string> GetShaderErrorLines()
{
    std::vector<std::string> lines;
    for (const graphics::ShaderError& error : graphics::GetShaderErrors())
    {
        std::string line = fmt::format("Shader error - effect '{}', {}: {}", error.effect, error.stage, error.message);
        if (error.count > 1)
            line.append(fmt::format(" (x{})", error.count));
        lines.push_back(std::move(line));
    }
    return lines;
}
} // namespace ke::studio
