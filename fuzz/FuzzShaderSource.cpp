// Shader text from outside (effect files, user shaders), through the source
// assembly every shader gets and the GLSL check: any text either validates
// or fails with a non-empty log, for every stage and both GLES versions.
// The first byte picks the stage (1 to 12) and the version; the rest is the
// source.

#include "FuzzCheck.h"
#include "Graphics/Private/GL/AdapterGL.h"

#include <glslang/Public/ShaderLang.h>

#include <cstdint>
#include <string>

namespace
{
struct GlslangProcess
{
    GlslangProcess() { glslang::InitializeProcess(); }
    ~GlslangProcess() { glslang::FinalizeProcess(); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static GlslangProcess process;
    if (size == 0)
        return 0;
    const auto type = static_cast<ke::graphics::ShaderType>(data[0] % 12 + 1);
    const char* version = (data[0] & 0x80) ? "#version 320 es\n" : "#version 300 es\n";
    const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto strings = ke::graphics::AssembleGLESSource(version, type, (data[0] & 0x40) != 0, source.c_str());
    std::string error;
    if (!ke::graphics::ValidateShader(error, type, strings.data(), static_cast<int>(strings.size())))
        KE_FUZZ_CHECK(!error.empty());
    return 0;
}
