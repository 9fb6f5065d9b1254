// An object link's binary record from outside (script RPC arguments, stored
// values): only the reader texts are thrown, a failed read keeps the link,
// and a link that loads writes back to the same 20 bytes.

#include "Core/File/XFile.h"
#include "FuzzCheck.h"
#include "Scene/Prefab.h"

#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ke::scene::ObjectLink link;
    ke::XFile file(data, size);
    try
    {
        link.XLoad(file);
    }
    catch (const std::runtime_error& error)
    {
        KE_FUZZ_CHECK(ke::fuzz::IsXFileError(error));
        KE_FUZZ_CHECK(link.id == ke::Guid{});
        return 0;
    }
    ke::XFile written;
    link.XSave(written);
    KE_FUZZ_CHECK(written.data.size() == 20 && written.data.compare(4, 16, file.data, 4, 16) == 0);
    return 0;
}
