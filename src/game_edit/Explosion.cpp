/*
 * Darkens or tints the surface voxels of an edit cache around an explosion, and supplies the
 * direction noise that makes the edge ragged. NoiseCubeMap::Build turns fractal noise into six
 * byte images. ApplyExplosionEffect then walks the visibility masks of the core box from coarse
 * blocks down to voxels, and Sample gives it a noise byte that sets the local radius. Colours are
 * fetched through LoadColorCell when the first voxel of a cell is hit, so the masks must be loaded
 * beforehand but the colours need not be. Results stay in the cache as pending flags and in the
 * result box until a flush.
 */
#include "game_edit/Explosion.h"

#include "game_volume/kvVolumePlotterHead/ColorBlocks.h"
#include "kv_t/ColorWord.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>

using ke::database::CellPos;
using Cache = EffectCache<64>;

// The table is a function-local static: the first caller builds it, concurrent callers wait for
// it, and later calls return the same array.
const std::array<std::array<float, 9>, 64>& NoiseRotations()
{
    static const std::array<std::array<float, 9>, 64> rotations = [] {
        using M = std::array<float, 9>;
        // Row-major 3 x 3 product; r must start at zero because the inner loop accumulates into
        // it.
        const auto mul = [](const M& a, const M& b) {
            M r{};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    for (int k = 0; k < 3; ++k)
                        r[size_t(3 * i + j)] += a[size_t(3 * i + k)] * b[size_t(3 * k + j)];
            return r;
        };
        std::array<M, 64> out{};
        const float pi = std::numbers::pi_v<float>;
        for (int k = 0; k < 64; ++k)
        {
            // Rotation k uses table entries 3k to 3k + 2, so k = 63 reads up to entry 191 and
            // kvRandTable needs at least 192 entries.
            const float a = pi * kvRandTable[3 * k], b = pi * kvRandTable[3 * k + 1], c = pi * kvRandTable[3 * k + 2];
            const M rz{std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
            const M rx{1, 0, 0, 0, std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c)};
            const M ry{std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)};
            // Matrix products do not commute: another order would turn the noise differently for
            // the same index.
            out[size_t(k)] = mul(mul(rz, rx), ry);
        }
        return out;
    }();
    return rotations;
}

NoiseCubeMap::NoiseCubeMap(int32_t size, float scale, int32_t octaveBias) { Build(size, scale, octaveBias); }

// Samples the noise on a sphere of radius scale rather than on the flat faces. Pixels on a shared
// cube edge have the same 3D point, so the pattern runs on from one face to the next without a
// seam.
void NoiseCubeMap::Build(int32_t size, float scale, int32_t octaveBias)
{
    // Runs even when the early return follows, so the rotation table exists before Sample is
    // called from other threads.
    NoiseRotations();
    // The bias is not compared: a call that changes only octaveBias keeps the present images.
    if (size == m_size && scale == m_scale)
        return;
    m_size = size;
    m_scale = scale;
    // With size 64, scale 4 and bias 0, log2(16) gives 4 octaves; with bias -6 the sum is -2 and
    // the lower limit of 1 applies.
    const int32_t octaves = std::max(1, octaveBias + int32_t(std::trunc(std::log2(float(size) / scale))));
    m_noise.Init(octaves, 0.3f, 2.3f, 1.93f, 1.97f, 2.05f);
    // Centres the pixel grid: for size 64, h is 31.5 and j - h runs from -31.5 to 31.5.
    const float h = float(size - 1) * 0.5f;
    float largest = 0.0f;
    // The first pass finds the largest turbulence over the six faces, the second divides by it.
    // One common divisor keeps the faces comparable; a divisor per face would show steps at the
    // cube edges.
    for (int pass = 0; pass < 2; ++pass)
        for (int f = 0; f < 6; ++f)
        {
            const Face& face = kFaces[size_t(f)];
            std::vector<uint8_t>& image = m_images[size_t(f)];
            image.assign(size_t(std::max(size, 0)) * size_t(std::max(size, 0)), 0);
            for (int32_t i = 0; i < size; ++i)
                for (int32_t j = 0; j < size; ++j)
                {
                    float a[3];
                    a[face.u] = float(j) - h;
                    a[face.v] = float(i) - h;
                    a[face.normal] = float(face.sign) * h;
                    const float length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
                    // Size 1 puts its single pixel at the cube centre, where the length is 0; the
                    // test avoids dividing by it.
                    const float unit = length > 0.0f ? scale / length : 0.0f;
                    const float q[3] = {a[0] * unit, a[1] * unit, a[2] * unit};
                    const float t = m_noise.Turbulence(q);
                    if (pass == 0)
                        largest = std::max(largest, t);
                    else
                    {
                        // The scale is inverted: the largest turbulence gives byte 0, half of it
                        // gives trunc(127.5) = 127, and none gives 255. If the noise is zero
                        // everywhere, the bytes are all 255.
                        const float share = largest > 0.0f ? t / largest : 0.0f;
                        image[size_t(j + i * size)] = uint8_t(std::clamp(std::trunc((1.0f - share) * 255.0f), 0.0f, 255.0f));
                    }
                }
        }
}

// Projects the direction onto the cube face of its longest axis and reads the nearest stored
// pixel, without blending between neighbours.
uint8_t NoiseCubeMap::Sample(const KvVec3f& direction, uint32_t rotationIndex) const
{
    KvVec3f d = direction;
    if (rotationIndex != 0)
    {
        // Index 64 is not 0 but masks to 0, so it uses rotation 0 and not the unrotated direction.
        // The direction is multiplied as a row vector, which applies the transpose of the stored
        // matrix.
        const auto& m = NoiseRotations()[rotationIndex & 63];
        d = {direction.x * m[0] + direction.y * m[3] + direction.z * m[6],
             direction.x * m[1] + direction.y * m[4] + direction.z * m[7],
             direction.x * m[2] + direction.y * m[5] + direction.z * m[8]};
    }
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    // Picks the axis of largest magnitude; on a tie the later axis wins, so (1, 1, 0) goes to y
    // and (1, 1, 1) to z.
    const int e = ax > ay && ax > az ? 0 : ax > ay ? 2 : ay > az ? 1 : 2;
    const Face& face = kFaces[size_t(FaceOf(e, d[e] >= 0.0f))];
    // The lower limit keeps the division finite for a zero direction, which then lands in the
    // middle of the +z face.
    const float m = 1.0f / std::max(0.001f, std::fabs(d[e]));
    const float l = float(m_size) * 0.5f;
    // Limits the float before the conversion, since converting a value outside the int range is
    // undefined. At a face edge with size 64 the sum is 32 + 32 = 64, which becomes 63.
    const auto clampIndex = [this](float v) { return std::clamp(int32_t(std::clamp(std::trunc(v), -1.0f, float(m_size))), 0, m_size - 1); };
    const int32_t column = clampIndex(m * d[face.u] * l + l);
    const int32_t row = clampIndex(l * m * d[face.v] + l);
    const std::vector<uint8_t>& image = m_images[size_t(FaceOf(e, d[e] >= 0.0f))];
    return image.empty() ? 0 : image[size_t(column + row * m_size)];
}

namespace
{
// Adds the x, y and z parts of the Morton number from three 64-entry sections of the table. Bit 77
// is bit 5 of byte 9. The masks by 7 let cache-wide coordinates be passed.
bool MortonBit(const uint8_t* brick, int x, int y, int z)
{
    const uint32_t n = ke::database::MortonSlotTable[size_t(x & 7)] + ke::database::MortonSlotTable[64 + size_t(y & 7)] +
                       ke::database::MortonSlotTable[128 + size_t(z & 7)];
    return (brick[n >> 3] >> (n & 7)) & 1;
}
} // namespace

// Fills one 4 x 2 x 2 colour cell in layers: block colours first, 32-bit words over them, then
// zeros for hidden voxels. Voxels without stored data stay 0.
template <int N>
void EffectCache<N>::LoadColorCell(int x, int y, int z, const uint8_t* visibilityBrick, bool albedoTable)
{
    ColorTable& table = albedoTable ? albedo : color;
    ke::database::ReadBtHandle& blocks = colorHandles[albedoTable ? COLOR4BCK : COLOR4];
    ke::database::ReadBtHandle& words = colorHandles[albedoTable ? COLOR32BCK : COLOR32];
    const int cell = ColorCell(x, y, z);
    const auto [offset, memory] = AllocBrick(64);
    // Replaces the state but keeps the other flag bits. Once the state is mixed, the caller no
    // longer sees the cell as not loaded, so its colours are not read over a scorch.
    table.flags[size_t(cell)] = uint8_t((table.flags[size_t(cell)] & ~kStateMask) | kMixed);
    table.brick[size_t(cell)] = offset;
    uint32_t colours[16] = {};
    const int32_t s = m_pen->VoxelShift();
    // Inside the full box, though its offset from the corner may be no int.
    const CellPos p{int32_t((int64_t(x) << s) + m_fullBox.minX), int32_t((int64_t(y) << s) + m_fullBox.minY),
                    int32_t((int64_t(z) << s) + m_fullBox.minZ)};
    bool hadData = false;
    if (!blocks.IsNull())
    {
        blocks.Seek({p.x >> (s + 3), p.y >> (s + 2), p.z >> (s + 2)});
        if (blocks.HasBt())
        {
            hadData = true;
            // A block BT covers 8 x 4 x 4 voxels in eight blocks of 4 x 2 x 2. With s = 0 and p =
            // (12, 6, 3) the three bits are all 1, giving block 7 at byte 56.
            const int number = ((p.x >> (s + 2)) & 1) + 2 * ((p.y >> (s + 1)) & 1) + 4 * ((p.z >> (s + 1)) & 1);
            uint64_t block;
            std::memcpy(&block, blocks.GetBt() + 8 * number, 8);
            const auto palette = DecodeColorBlock(block);
            for (int k = 0; k < 16; ++k)
                colours[k] = palette[(block >> (32 + 2 * k)) & 3];
        }
    }
    if (!words.IsNull())
    {
        words.Seek({p.x >> (s + 2), p.y >> (s + 1), p.z >> (s + 1)});
        if (words.HasBt())
        {
            hadData = true;
            for (uint32_t m = 0; m < 16; ++m)
            {
                uint32_t w;
                std::memcpy(&w, words.GetBt() + 4 * m, 4);
                // A zero word means no colour and leaves the block colour in place. Slot bits are
                // x0, y, z, x1 from the lowest, so m = 10 is x = 2, y = 1, z = 0 and goes to entry
                // 6.
                if (w != 0)
                    colours[(m & 1) + 2 * ((m >> 3) & 1) + 4 * ((m >> 1) & 1) + 8 * ((m >> 2) & 1)] = w;
            }
        }
    }
    if (visibilityBrick && hadData)
    {
        // The given voxel may be any one of the cell, so its coordinates are first rounded down to
        // the cell corner, from which k counts x fastest.
        const int x0 = x & ~3, y0 = y & ~1, z0 = z & ~1;
        for (int k = 0; k < 16; ++k)
            if (!MortonBit(visibilityBrick, x0 + (k & 3), y0 + ((k >> 2) & 1), z0 + ((k >> 3) & 1)))
                colours[k] = 0;
    }
    std::memcpy(memory, colours, 64);
}

// Tests blocks of 8, 4, 2 and 1 voxels against the outer sphere, so the noise is sampled just for
// visible voxels that touch it. The result is reset first, dropping whatever it held.
template <int N>
void EffectCache<N>::ApplyExplosionEffect(EffectResult& result, const EditSphere& outer, const EditSphere& inner,
                                          const ExplosionParams& params)
{
    // This lap is discarded, so the one at the end measures the effect alone.
    LapUs();
    result.Reset();
    const int32_t s = m_pen->VoxelShift();
    const int32_t v = 1 << s;
    const int64_t b = int64_t(8) << s;
    const float dr = outer.radius - inner.radius;
    // A tint is a colour: NaN or below 0 is black, beyond every float the
    // largest; otherwise a scorched voxel could pack to the word 0 (no
    // colour) or to NaN's, and lose its colour.
    const auto channel = [](float c) { return c > 0.0f ? std::min(c, FLT_MAX) : 0.0f; };
    const KvVec3f tint{channel(params.tint.x), channel(params.tint.y), channel(params.tint.z)};
    const auto touches = [&outer](int32_t x, int32_t y, int32_t z, int64_t edge) {
        return SphereTouchesBox({x, y, z, int32_t(x + edge), int32_t(y + edge), int32_t(z + edge)}, outer);
    };
    for (int64_t cz = m_coreBox.minZ; cz < m_coreBox.maxZ; cz += b)
        for (int64_t cy = m_coreBox.minY; cy < m_coreBox.maxY; cy += b)
            for (int64_t cx = m_coreBox.minX; cx < m_coreBox.maxX; cx += b)
            {
                const int lx = int((cx - m_fullBox.minX) >> (s + 3)), ly = int((cy - m_fullBox.minY) >> (s + 3)),
                          lz = int((cz - m_fullBox.minZ) >> (s + 3));
                const int maskCell = lx + 8 * ly + 64 * lz;
                const uint8_t state = visibility.flags[size_t(maskCell)] & kStateMask;
                if (state != kFull && state != kMixed)
                    continue;
                if (!touches(int32_t(cx), int32_t(cy), int32_t(cz), b))
                    continue;
                const uint8_t* stored = Brick(visibility.brick[size_t(maskCell)]);
                if (!stored)
                    continue;
                // Works on a copy, so bricks allocated by LoadColorCell inside the loops cannot
                // disturb the mask being walked.
                uint8_t brick[64];
                std::memcpy(brick, stored, 64);
                // Follows the Morton order of the mask: i picks a 4-voxel cube, j a 2-voxel cube,
                // k a voxel. For i = 1, j = 1, k = 5 the offsets add up to (4 + 2 + 1, 0, 1).
                for (int i = 0; i < 8; ++i)
                {
                    uint64_t sub;
                    std::memcpy(&sub, brick + 8 * i, 8);
                    const int32_t sx = int32_t(cx) + (i & 1) * 4 * v, sy = int32_t(cy) + ((i >> 1) & 1) * 4 * v,
                                  sz = int32_t(cz) + ((i >> 2) & 1) * 4 * v;
                    if (sub == 0 || !touches(sx, sy, sz, 4 * v))
                        continue;
                    for (int j = 0; j < 8; ++j)
                    {
                        const uint8_t bits = brick[8 * i + j];
                        const int32_t bx = sx + (j & 1) * 2 * v, by = sy + ((j >> 1) & 1) * 2 * v,
                                      bz = sz + ((j >> 2) & 1) * 2 * v;
                        if (bits == 0 || !touches(bx, by, bz, 2 * v))
                            continue;
                        for (int k = 0; k < 8; ++k)
                        {
                            if (!((bits >> k) & 1))
                                continue;
                            const CellPos p{bx + (k & 1) * v, by + ((k >> 1) & 1) * v, bz + ((k >> 2) & 1) * v};
                            if (!touches(p.x, p.y, p.z, v))
                                continue;
                            const KvVec3f d{float(p.x) + float(v) * 0.5f - inner.x, float(p.y) + float(v) * 0.5f - inner.y,
                                            float(p.z) + float(v) * 0.5f - inner.z};
                            const float n = float(params.noise->Sample(d, params.rotationIndex));
                            // The factor is about 1 / 255. With radii 10 and 20, byte 51 gives 0.2
                            // * 10 + 10 = 12; byte 0 gives the inner radius and 255 the outer one.
                            const float radius = n * 0.003921569f * dr + inner.radius;
                            if (KvDot(d, d) > radius * radius)
                                continue;
                            // A cache of the largest voxels spans more than an int.
                            const int vx = int((int64_t(p.x) - m_fullBox.minX) >> s),
                                      vy = int((int64_t(p.y) - m_fullBox.minY) >> s),
                                      vz = int((int64_t(p.z) - m_fullBox.minZ) >> s);
                            const int cell = ColorCell(vx, vy, vz);
                            if ((color.flags[size_t(cell)] & kStateMask) == kNotLoaded)
                                LoadColorCell(vx, vy, vz, brick, false);
                            // Both bits are set because the flush handles the two colour layers in
                            // separate passes, each clearing its own bit.
                            color.flags[size_t(cell)] |= kPendingFirst | kPendingSecond;
                            uint8_t* words = Brick(color.brick[size_t(cell)]);
                            if (!words)
                                continue;
                            uint32_t w;
                            const int slot = ColorSlot(vx, vy, vz);
                            std::memcpy(&w, words + 4 * slot, 4);
                            const float red = float(w & 0x7FF) / 2047.0f, green = float((w >> 11) & 0x7FF) / 2047.0f,
                                        blue = float(w >> 22) / 1023.0f;
                            // Only the largest channel survives, so the old hue is lost and the
                            // tint sets the new one.
                            const float m = std::max({blue, red, green});
                            KvVec3f c{m * tint.x, m * tint.y, m * tint.z};
                            // Word 0 means no colour, so a black result gets a trace of red. This
                            // also covers a voxel whose word was 0 before.
                            if (!(std::max({c.x, c.y, c.z}) > 0.0f))
                                c.x += 0.001f;
                            uint32_t packed = PackVec3_11_11_10(c);
                            // Channels above 0 can still be too small for the packed steps; the
                            // word 1 keeps such a voxel coloured.
                            if (packed == 0 && std::max({c.x, c.y, c.z}) > 0.0f)
                                packed = 1;
                            std::memcpy(words + 4 * slot, &packed, 4);
                            result.boxes[2].Extend({p.x, p.y, p.z, p.x + v, p.y + v, p.z + v});
                        }
                    }
                }
            }
    timing.effect += LapUs();
}

// The template bodies are in this source file, so other sources can link just the size
// instantiated here.
template void EffectCache<64>::LoadColorCell(int, int, int, const uint8_t*, bool);
template void EffectCache<64>::ApplyExplosionEffect(EffectResult&, const EditSphere&, const EditSphere&,
                                                    const ExplosionParams&);
