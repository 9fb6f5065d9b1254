// "assets.list" texts from outside: every entry is one line's path with '/'
// separators, and a column that is not valid leaves no bytes.

#include "Core/Asset/AssetList.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ke::AssetList list;
    list.Parse(text);
    size_t lines = 1;
    for (const char c : text)
        lines += c == '\n';
    KE_FUZZ_CHECK(list.entries.size() <= lines);
    for (const ke::AssetListEntry& entry : list.entries)
    {
        KE_FUZZ_CHECK(entry.relPath.find('\n') == std::string::npos);
        KE_FUZZ_CHECK(entry.relPath.find('\\') == std::string::npos);
        KE_FUZZ_CHECK(entry.relPath.find('\t') == std::string::npos);
        KE_FUZZ_CHECK(entry.hasSidecarBytes || entry.sidecarBytes.empty());
        KE_FUZZ_CHECK(entry.sidecarBytes.size() * 2 <= size);
    }
    return 0;
}
