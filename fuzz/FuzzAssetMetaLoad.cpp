// Side-file records from outside, in either form, read the way a source
// reads an "assets.list" column: a record that reads must, written in the
// binary form, read back equal.

#include "Core/Asset/Asset.h"
#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool names = [] {
        KETypeInitNameMaps();
        return true;
    }();
    (void)names;
    ke::AssetMeta meta;
    if (!meta.LoadFromData(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    std::string bytes("\xff\x5b\xff\x01", 4);
    meta.XSave(bytes);
    ke::AssetMeta again;
    KE_FUZZ_CHECK(again.LoadFromData(bytes));
    KE_FUZZ_CHECK(again.file == meta.file && again.name == meta.name && again.id == meta.id &&
                  again.type == meta.type);
    return 0;
}
