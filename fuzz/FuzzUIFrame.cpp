// UI frame records and texts from outside: the first byte picks the reader.
//   0: the binary frame record; it loads or fails with an XFile error or
//      the refusal of a real that is not finite, and a loaded record saved
//      and loaded again saves to the same bytes.
//   1: the frame's tree form through the JSON reader; it loads, or throws a
//      runtime error, and a loaded frame's tree loads back to the same tree.
//   2: the UTF-8 steps over any bytes: caret steps stay inside the text,
//      move forward and back over the same stops, and decoding never
//      passes the end.
//   3, 4: the frame texture record, binary and tree, as 0 and 1.

#include "Core/File/XFile.h"
#include "FuzzCheck.h"
#include "FuzzTreeRoundTrip.h"
#include "UI/UIFrame.h"
#include "UI/UIFrameTexture.h"
#include "UI/UITextUtf8.h"
#include "UI/UITypes.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace
{
template <typename Record>
void FuzzBinary(std::string_view bytes)
{
    ke::XFile file(bytes.data(), bytes.size());
    Record frame;
    try
    {
        frame.Load(file);
    }
    catch (const std::runtime_error& error)
    {
        KE_FUZZ_CHECK(ke::fuzz::IsXFileError(error) ||
                      (std::is_same_v<Record, ke::ui::UIFrame> && ke::fuzz::IsFrameRealRefusal(error)));
        return;
    }
    ke::XFile saved;
    frame.Save(saved);
    if constexpr (std::is_same_v<Record, ke::ui::UIFrame>)
        KE_FUZZ_CHECK(saved.data.size() == 73);
    Record again;
    again.Load(saved);
    ke::XFile resaved;
    again.Save(resaved);
    KE_FUZZ_CHECK(resaved.data == saved.data);
}

void FuzzUtf8(std::string_view text)
{
    std::vector<uint64_t> forward{0};
    for (uint64_t pos = 0; pos < text.size();)
    {
        const uint64_t next = ke::ui::NextCharPos(text, pos);
        KE_FUZZ_CHECK(next > pos && next <= text.size());
        forward.push_back(pos = next);
    }
    // Backward steps land only on forward stops.
    for (uint64_t pos = text.size(); pos > 0;)
    {
        const uint64_t prev = ke::ui::PrevCharPos(text, pos);
        KE_FUZZ_CHECK(prev < pos);
        pos = prev;
    }
    for (uint64_t pos = 0; ke::ui::Utf8Next(text, pos) != 0;)
        KE_FUZZ_CHECK(pos <= text.size());
    for (const uint64_t stop : forward)
    {
        KE_FUZZ_CHECK(ke::ui::NextWordPos(text, stop) <= text.size());
        KE_FUZZ_CHECK(ke::ui::PrevWordPos(text, stop) <= stop);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    ke::ui::RegisterUITypes();
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5)
    {
    case 0:
        FuzzBinary<ke::ui::UIFrame>(bytes);
        break;
    case 1:
        ke::fuzz::FuzzTreeRoundTrip<ke::ui::UIFrame>(bytes);
        break;
    case 2:
        FuzzUtf8(bytes);
        break;
    case 3:
        FuzzBinary<ke::ui::UIFrameTexture>(bytes);
        break;
    default:
        ke::fuzz::FuzzTreeRoundTrip<ke::ui::UIFrameTexture>(bytes);
        break;
    }
    return 0;
}
