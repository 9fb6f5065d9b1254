// keimg import: the voxel tools' 2-D image import on a file.

#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Tools/keimg/Commands.h"
#include "kvImport2D/kvImport2D.h"

#include <cstdio>
#include <string>

namespace ke::keimg
{
namespace
{
// The import's failures that log nothing of their own.
const char* ImportFailure(int32_t code)
{
    switch (code)
    {
    case -1: return "no such file";
    case -2: return "the image did not load or holds no pixels";
    case -5: return "no pixel rows";
    default: return "import failed";
    }
}
} // namespace

int Import(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 2)
    {
        std::fputs("usage: keimg import IN OUT\n", stderr);
        return kBadArguments;
    }
    TBitmap8 bitmap;
    const int32_t code = KvImportImage(bitmap, std::string(arguments[0]).c_str());
    // Printed before the code is checked, so a failed import shows its code and flags too.
    std::printf("code %d\nflags 0x%08x\n", code, bitmap.flags);
    if (code != 0)
        return Refused("import", arguments[0], ImportFailure(code));
    // The width counts bytes in a row, not pixels. The channel count sits in bits 15 to 18 of the
    // flags: 0x18000 gives 3.
    std::printf("%d bytes x %d rows, %u channels\n", bitmap.width, bitmap.height, (bitmap.flags >> 15) & 0xFu);
    std::string rows;
    // Each row is fetched through Row, so the rows lie back to back in the output however the
    // bitmap spaces them.
    for (int32_t y = 0; y < bitmap.height; ++y)
        rows.append(reinterpret_cast<const char*>(bitmap.Row(y)), size_t(bitmap.width));
    // The bitmap is reset to 0 x 0 after its rows have been copied; any earlier and there would be
    // nothing left to write.
    bitmap.Init(0, 0, true);
    if (!FileStream::WriteFile(Utf8ToGenericPath(std::string(arguments[1])), rows))
        return Refused("write", arguments[1]);
    return kDone;
}
} // namespace ke::keimg
