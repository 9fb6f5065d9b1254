// The renderer's binary records from outside: the first byte picks blend
// parameters, depth-stencil parameters or a stencil record. Every failure is
// an XFile error that leaves the record as it was; a record that reads must,
// written again, read back to the same bytes.

#include "Core/File/XFile.h"
#include "FuzzCheck.h"
#include "Renderer/Effect.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace
{
template <typename T>
void Check(const uint8_t* data, size_t size)
{
    ke::XFile file(data, size);
    T record;
    ke::XFile before;
    record.SaveToXFile(before);
    try
    {
        record.LoadFromXFile(file);
    }
    catch (const std::runtime_error& error)
    {
        KE_FUZZ_CHECK(ke::fuzz::IsXFileError(error));
        ke::XFile after;
        record.SaveToXFile(after);
        KE_FUZZ_CHECK(after.data == before.data);
        return;
    }
    ke::XFile saved;
    record.SaveToXFile(saved);
    T again;
    again.LoadFromXFile(saved);
    ke::XFile twice;
    again.SaveToXFile(twice);
    KE_FUZZ_CHECK(twice.data == saved.data);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    switch (data[0] % 3)
    {
    case 0: Check<ke::renderer::BlendParameters>(data + 1, size - 1); break;
    case 1: Check<ke::renderer::DepthStencilParameters>(data + 1, size - 1); break;
    default: Check<ke::graphics::StencilParams>(data + 1, size - 1); break;
    }
    return 0;
}
