// UI glyph records and atlases from outside: the first byte picks the reader.
//   0, 1: the binary glyph record, the binary atlas; each loads or fails
//         with an XFile error, and a loaded one saved and loaded again saves
//         to the same bytes.
//   2, 3: their tree forms through the JSON reader; they load or throw a
//         runtime error, and a loaded one's tree loads back to the same tree.

#include "Core/File/XFile.h"
#include "FuzzCheck.h"
#include "FuzzTreeRoundTrip.h"
#include "UI/Atlas.h"
#include "UI/UIGlyph.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace
{
template <typename T>
void Save(const T& value, ke::XFile& file)
{
    if constexpr (requires { value.SaveXFile(file); })
        value.SaveXFile(file);
    else
        value.Save(file);
}

template <typename T>
void Load(T& value, ke::XFile& file)
{
    if constexpr (requires { value.LoadXFile(file); })
        value.LoadXFile(file);
    else
        value.Load(file);
}

template <typename T>
void FuzzBinary(std::string_view bytes)
{
    ke::XFile file(bytes.data(), bytes.size());
    T value;
    try
    {
        Load(value, file);
    }
    catch (const std::runtime_error& error)
    {
        KE_FUZZ_CHECK(ke::fuzz::IsXFileError(error));
        return;
    }
    ke::XFile saved;
    Save(value, saved);
    T again;
    Load(again, saved);
    KE_FUZZ_CHECK(saved.Remaining() == 0);
    ke::XFile resaved;
    Save(again, resaved);
    KE_FUZZ_CHECK(resaved.data == saved.data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4)
    {
    case 0:
        FuzzBinary<ke::ui::UIGlyph>(bytes);
        break;
    case 1:
        FuzzBinary<ke::ui::Atlas>(bytes);
        break;
    case 2:
        ke::fuzz::FuzzTreeRoundTrip<ke::ui::UIGlyph>(bytes);
        break;
    default:
        ke::fuzz::FuzzTreeRoundTrip<ke::ui::Atlas>(bytes);
        break;
    }
    return 0;
}
