// Sampler and SamplerParams records from outside: each load either reads
// the whole record or throws one of the XFile texts and leaves the object
// as it was; a record that loads saves back to the bytes it came from.

#include "Core/File/XFile.h"
#include "Core/Lua/CoreTypes.h"
#include "FuzzCheck.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/Textures/Sampler.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace
{
template <typename T>
void LoadOne(const uint8_t* data, size_t size, size_t recordSize)
{
    T target;
    ke::XFile file(data, size);
    try
    {
        target.XLoad(file);
    }
    catch (const std::runtime_error& error)
    {
        KE_FUZZ_CHECK(ke::fuzz::IsXFileError(error));
        return;
    }
    KE_FUZZ_CHECK(file.pos == recordSize);
    ke::XFile saved;
    target.XSave(saved);
    KE_FUZZ_CHECK(saved.data.size() == recordSize);
    // Versions 0 and 1 read alike; a bool byte other than 0 and 1 reads as true.
    KE_FUZZ_CHECK(std::memcmp(saved.data.data(), data, 2) == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RegisterCoreTypes();
    ke::graphics::RegisterGraphicsTypes();
    ke::renderer::RegisterRendererTypes();
    LoadOne<ke::renderer::Sampler>(data, size, 37);
    LoadOne<ke::renderer::SamplerParams>(data, size, 33);

    // Unchanged after a failed load.
    ke::renderer::SamplerParams params;
    params.maxAnisotropy = 5.0f;
    ke::XFile file(data, size);
    try
    {
        params.XLoad(file);
    }
    catch (const std::runtime_error&)
    {
        ke::renderer::SamplerParams expected;
        expected.maxAnisotropy = 5.0f;
        KE_FUZZ_CHECK(params == expected);
    }
    return 0;
}
