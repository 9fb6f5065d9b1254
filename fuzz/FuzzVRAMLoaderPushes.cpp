// What a server's stream makes the renderer hand to the renderable voxel
// object's VRAM loader, on the null adapter: TSegm pushes of any texture
// index, rectangle, size and format, through the consumer base's batches and
// directly, and GChunk runs of any offset and length. Nothing may read past
// the bytes a push brings, and a push answered 0 always lay inside its
// texture or the stream.
//
// Input: one header byte (bits 0-2 the format of TSegm material 0, 0..7;
// bit 3 a second framework texture), then records of one kind byte and its
// payload (too short a tail ends the run): 0 and 1 a TSegm (texture i8, x
// and y i16, w and h u8, format i8, then its texels from the input, zero
// when the input runs short), through the batch or directly; 2 and 3 a
// GChunk run (offset i32, length i16), through the batch or directly; 4
// flushes both batches.

#include "Core/Lua/CoreTypes.h"
#include "FuzzCheck.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/Textures/Texture.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendScene/RAtomTSegmMan.h"
#include "kv_t/PrintStream.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using ke::studio::VPuzzleObject;

void Quiet(const char*) {}

// Elements of the GChunk stream.
constexpr uint64_t kStreamElements = 65536;

struct Reader
{
    const uint8_t* data;
    size_t size;

    template <typename T>
    bool Read(T& out)
    {
        if (size < sizeof(T))
            return false;
        std::memcpy(&out, data, sizeof(T));
        data += sizeof(T);
        size -= sizeof(T);
        return true;
    }
    // n bytes from the input, zero-filled past its end, into `out`.
    void Take(size_t n, uint8_t* out)
    {
        const size_t k = n < size ? n : size;
        if (k > 0)
            std::memcpy(out, data, k);
        std::memset(out + k, 0, n - k);
        data += k;
        size -= k;
    }
};

// The last n bytes of a block that lives as long as the process: a read past
// them leaves the block, as one past a copy of exactly n bytes would,
// without a fresh allocation (and its fresh pages) for every push.
class TailBytes
{
public:
    TailBytes(size_t capacity, uint8_t fill) : m_block(capacity, fill) {}
    uint8_t* Last(size_t n) { return m_block.data() + m_block.size() - n; }

private:
    std::vector<uint8_t> m_block;
};

// The most bytes a record brings: a TSegm of 255 x 255 texels of 32 bits,
// a GChunk run of 32,767 gelms of 8 bytes.
constexpr size_t kMostTexelBytes = 255 * 255 * 4;
constexpr size_t kMostGelmBytes = 32767 * 8;

size_t TSegmBytes(int32_t format, uint32_t w, uint32_t h)
{
    const int32_t bits = KERendVolume::GetFrameworkTextureBitsPerTexel(format);
    return bits > 0 ? size_t(w) * h * size_t(bits) / 8 : 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::unique_ptr<ke::renderer::Renderer> renderer = [] {
        kvOut.SetOutputCallback(&Quiet);
        RegisterCoreTypes();
        ke::graphics::RegisterGraphicsTypes();
        ke::renderer::RegisterRendererTypes();
        ke::graphics::AdapterDesc desc;
        desc.type = ke::graphics::AdapterType::Null;
        desc.options.debugLevel = 0;
        return ke::renderer::Renderer::Create(desc, ".", nullptr, nullptr);
    }();
    KE_FUZZ_CHECK(renderer != nullptr);
    Reader in{data, size};
    uint8_t header = 0;
    if (!in.Read(header))
        return 0;
    const int32_t side = VPuzzleObject::kTextureSide;
    // Material 0 of the header's format and the object's cell, on a texture
    // of one cell: the loader reads only its format and cell, and one over
    // the object's whole texture (16,384 TSegms) costs far more to make and
    // release than all the pushes.
    KERendVolume::KEVVVram& vram = KERendVolume::_KEVVRendContext::Get().GetVram();
    vram.TSegms().ReleaseVRAMResources();
    const int32_t cell = VPuzzleObject::kCellSide;
    vram.AddMaterial(0, header & 7, cell, cell, cell);

    VPuzzleObject object(renderer.get(), nullptr);
    const size_t textureCount = header & 8 ? 2 : 1;
    for (size_t i = 0; i < textureCount; ++i)
        object.GetTextures().push_back(std::make_unique<ke::renderer::Texture>(
            "ke_puzzle", ke::renderer::SamplerParams{}, ke::graphics::ResourceUsage::Dynamic,
            ke::Image(TVector2<int>{side, side}, nullptr, 0, ke::PixelFormat::UInt32), true, false));
    const std::vector<ke::graphics::VertexComponentLayout> layout = {
        {ke::graphics::GfxVertexComponent::Position0, ke::graphics::GfxVertexComponentFormat::UInt32, 0, false},
        {ke::graphics::GfxVertexComponent::Position1, ke::graphics::GfxVertexComponentFormat::UInt32, 4, false}};
    object.GetGChunkBuffer().AddDataStream(kStreamElements * 8, 8, ke::graphics::ResourceUsage::Dynamic, false, false,
                                           layout, "gchunks");
    {
        VPuzzleObject::VRAMDataLoader loader(object);
        uint8_t kind = 0;
        while (in.Read(kind))
        {
            if (kind % 5 <= 1)
            {
                int8_t texture = 0, format = 0;
                int16_t x = 0, y = 0;
                uint8_t w = 0, h = 0;
                if (!in.Read(texture) || !in.Read(x) || !in.Read(y) || !in.Read(w) || !in.Read(h) || !in.Read(format))
                    break;
                // Exactly the bytes the TSegm has, so that a longer read is caught.
                static TailBytes texels(kMostTexelBytes, 0);
                const size_t count = TSegmBytes(format, w, h);
                in.Take(count, texels.Last(count));
                const void* bytes = count == 0 ? nullptr : texels.Last(count);
                if (kind % 5 == 0)
                    loader.PushTSegm(texture, x, y, w, h, format, bytes);
                else if (loader.PushTSegmToTargetRenderer(texture, x, y, w, h, format, bytes) == 0)
                {
                    KE_FUZZ_CHECK(texture >= 0 && size_t(texture) < textureCount);
                    KE_FUZZ_CHECK(x >= 0 && y >= 0 && x + VPuzzleObject::kCellSide <= side &&
                                  y + VPuzzleObject::kCellSide <= side);
                    KE_FUZZ_CHECK(w <= VPuzzleObject::kCellSide && h <= VPuzzleObject::kCellSide);
                }
            }
            else if (kind % 5 <= 3)
            {
                int32_t offset = 0;
                int16_t length = 0;
                if (!in.Read(offset) || !in.Read(length))
                    break;
                static TailBytes gelms(kMostGelmBytes, 0xA5);
                const void* bytes = length > 0 ? gelms.Last(size_t(length) * 8) : nullptr;
                if (kind % 5 == 2)
                    loader.PushGChunk(0, offset, length, bytes);
                else if (loader.WriteGChunks(offset, length, bytes) == 0)
                    KE_FUZZ_CHECK(length <= 0 || (offset >= 0 && uint64_t(offset) + uint64_t(length) <= kStreamElements));
            }
            else
            {
                loader.FlushTSegms();
                loader.FlushGChunks();
            }
        }
    }
    // The render context lives on past the input: nothing of it may stay.
    vram.TSegms().ReleaseVRAMResources();
    return 0;
}
