// Any bytes as a runtime's Vulkan extension text, through the split that the
// Vulkan requirements probe applies to it. Every piece is non-empty, holds
// neither a space nor a NUL, and the pieces appear in the text in order.

#include "FuzzCheck.h"
#include "VR/OpenXR.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(data);
    std::vector<std::string> pieces;
    ke::studio::OpenXR::SplitExtensionText(text, size, pieces);
    const std::string_view kept(text, strnlen(text, size));
    size_t from = 0;
    for (const std::string& piece : pieces)
    {
        KE_FUZZ_CHECK(!piece.empty());
        KE_FUZZ_CHECK(piece.find(' ') == std::string::npos);
        KE_FUZZ_CHECK(piece.find('\0') == std::string::npos);
        const size_t at = kept.find(piece, from);
        KE_FUZZ_CHECK(at != std::string_view::npos);
        from = at + piece.size();
    }
    return 0;
}
