// Asset links in their binary form from outside: every failure is an XFile
// error, and a link that reads must, written again, read back equal.

#include "Core/Asset/AssetLink.h"
#include "Core/File/XFile.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ke::XFile file(data, size);
    ke::AssetLink link;
    try
    {
        link.XLoad(file);
    }
    catch (const std::runtime_error& error)
    {
        KE_FUZZ_CHECK(ke::fuzz::IsXFileError(error));
        return 0;
    }
    KE_FUZZ_CHECK(!link.asset);
    ke::XFile saved;
    link.XSave(saved);
    ke::AssetLink again;
    again.XLoad(saved);
    KE_FUZZ_CHECK(again.id == link.id && again.type == link.type && again.oldId == link.oldId);
    KE_FUZZ_CHECK(saved.Remaining() == 0);
    return 0;
}
