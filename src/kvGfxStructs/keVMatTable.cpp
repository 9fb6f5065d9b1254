/*
 * Builds the two material tables at start-up and converts between packed 32-bit words and the
 * colours, roughness and normals they carry. The base table is filled row by row through AddMat,
 * and its precedence list then looks those rows up by name, so the rows must exist first. The
 * palette is packed through PackColor and read back by DecodeMatWord for metal words, while
 * dielectric words hold their colour themselves. Both kinds of word finish in DecodeHUNormal,
 * which needs the normal set to be filled already.
 */
#include "kvGfxStructs/keVMatTable.h"

#include "Core/System/Log.h"
#include "kv_t/tSampleAttr.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KE_VOLUME_MAT
{
namespace
{
int32_t Quantise15(float value)
{
    // Adding 0.5 before the truncation rounds to the nearest of 16 levels: 0.8 gives 12.5 and so
    // level 12. The clamp keeps the result within four bits.
    return std::clamp(static_cast<int32_t>(value * 15.0f + 0.5f), 0, 15);
}

// Undoes one channel of PackColor up to rounding: 0.766 is stored as 195 and comes back as about
// 0.765.
float Byte(uint32_t word, int shift)
{
    return static_cast<float>((word >> shift) & 0xFF) / 255.0f;
}

_BaseMatTable BuildBaseTable()
{
    struct Row
    {
        const char* name;
        float albedo[4];
        // The fourth value is the metalness that AddMat quantises: 1 becomes level 15, 0 becomes
        // level 0.
        float metal[4];
        float roughness;
        // Index of the first of the metal's 16 palette entries, or -1 for a row without any. These
        // numbers must follow the order of kMetals in BuildPalette: copper is second there, hence
        // 16.
        int32_t paletteBase;
    };
    static const Row kRows[] = {
        {"bedrock mask", {0.7344f, 0.5992f, 0.5368f, 1}, {1, 1, 1, 0}, 0.8f, -1},
        {"sand mask", {0.999f, 0.83f, 0.69f, 1}, {1, 1, 1, 0}, 0.8f, -1},
        {"stone mask", {0.4f, 0.3f, 0.2f, 1}, {1, 1, 1, 0}, 0.8f, -1},
        {"concrete mask", {0.7f, 0.7f, 0.7f, 1}, {1, 1, 1, 0}, 0.7f, -1},
        {"brick mask", {0.7f, 0.5f, 0.3f, 1}, {1, 1, 1, 0}, 0.9f, -1},
        {"mortar mask", {0.6f, 0.6f, 0.6f, 1}, {1, 1, 1, 0}, 0.8f, -1},
        {"paint mask", {0.7f, 0.7f, 0.8f, 1}, {1, 1, 1, 0}, 0.6f, -1},
        {"flesh mask", {0.65f, 0.15f, 0.1f, 1}, {1, 1, 1, 0}, 0.1f, -1},
        {"bone mask", {0.85f, 0.85f, 0.85f, 1}, {1, 1, 1, 0}, 0.4f, -1},
        {"soil mask", {0.55f, 0.55f, 0.3f, 1}, {1, 1, 1, 0}, 0.9f, -1},
        {"vegetation mask", {0.25f, 0.75f, 0.2f, 1}, {1, 1, 1, 0}, 0.3f, -1},
        {"fruit mask", {0.75f, 0.55f, 0.1f, 1}, {1, 1, 1, 0}, 0.15f, -1},
        {"food mask", {0.7f, 0.45f, 0.2f, 1}, {1, 1, 1, 0}, 0.4f, -1},
        {"poop mask", {0.55f, 0.35f, 0.1f, 1}, {1, 1, 1, 0}, 0.3f, -1},
        {"plastic mask", {0.65f, 0.75f, 0.65f, 1}, {1, 1, 1, 0}, 0.1f, -1},
        {"ceramic mask", {0.75f, 0.75f, 0.85f, 1}, {1, 1, 1, 0}, 0.1f, -1},
        {"fabric mask", {0.75f, 0.55f, 0.65f, 1}, {1, 1, 1, 0}, 0.1f, -1},
        {"leather mask", {0.65f, 0.55f, 0.45f, 1}, {1, 1, 1, 0}, 0.1f, -1},
        {"rubber mask", {0.15f, 0.15f, 0.15f, 1}, {1, 1, 1, 0}, 0.1f, -1},
        {"wood mask", {0.75f, 0.65f, 0.45f, 1}, {1, 1, 1, 0}, 0.7f, -1},
        {"snow mask", {1, 1, 1, 1}, {1, 1, 1, 0}, 0.9f, -1},
        {"ice mask", {0.9f, 0.9f, 1, 1}, {1, 1, 1, 0}, 0.4f, -1},
        {"gold mask", {0, 0, 0, 1}, {1, 0.766f, 0.336f, 1}, 0.1f, 0},
        {"copper mask", {0, 0, 0, 1}, {0.955f, 0.637f, 0.538f, 1}, 0.15f, 16},
        {"bronze mask", {0, 0, 0, 1}, {0.35f, 0.35f, 0.35f, 1}, 0.25f, 32},
        {"steel mask", {0, 0, 0, 1}, {0.955f, 0.637f, 0.538f, 1}, 0.15f, 48},
        {"nickel mask", {0, 0, 0, 1}, {1, 0.766f, 0.336f, 1}, 0.1f, 64},
        {"aluminium mask", {0, 0, 0, 1}, {0.72f, 0.72f, 0.76f, 1}, 0.1f, 80},
        {"chromium mask", {0, 0, 0, 1}, {0.35f, 0.35f, 0.35f, 1}, 0.25f, 96},
    };
    _BaseMatTable table;
    for (const Row& row : kRows)
        table.AddMat(row.name, row.albedo, row.metal, row.roughness, row.paletteBase);
    const float defaultAlbedo[4] = {0, 0, 0.5f, 1};
    const float defaultMetal[4] = {1, 1, 1, 0};
    // The default row has to be added last, because MaterialCount hides it by leaving off the
    // final row. Here it lands at index 29, behind rows 0 to 28.
    table.defaultIndex = table.AddMat("default", defaultAlbedo, defaultMetal, 0.6f, -1);
    table.hasDefault = true;
    table.rendPrecedence.clear();
    // The order of the names is the precedence order stored. The list holds row indices, so it
    // starts 1, 3, 22 for sand, concrete and gold.
    for (const char* name : {"sand mask", "concrete mask", "gold mask", "copper mask", "bronze mask", "steel mask",
                             "nickel mask", "aluminium mask", "chromium mask"})
        table.AddRendPrecedenceMat(name);
    table.layerReplacements.Add("rock mask", "bedrock mask");
    table.layerReplacements.Add("wall_paint mask", "flesh mask");
    table.layerReplacements.Add("plaster mask", "bone mask");
    table.layerReplacements.Add("silver mask", "steel mask");
    return table;
}

_PbrMatTable BuildPalette()
{
    struct Metal
    {
        const char* name;
        float color[3];
    };
    static const Metal kMetals[] = {
        {"gold", {1, 0.766f, 0.336f}},           {"copper", {0.955f, 0.637f, 0.538f}},
        {"bronze", {0.554f, 0.554f, 0.554f}},    {"steel", {0.56f, 0.57f, 0.58f}},
        {"nickel", {0.913f, 0.921f, 0.925f}},    {"aluminuim", {0.913f, 0.921f, 0.925f}},
        {"chromium", {0.55f, 0.556f, 0.554f}},
    };
    // With a zero second colour, the alpha sum in DecodeMatWord comes down to the metal level
    // alone.
    const float none[4] = {0, 0, 0, 0};
    _PbrMatTable palette;
    for (const Metal& metal : kMetals)
        palette.AddMetal(metal.name, metal.color, none);
    const float magenta[3] = {1, 0, 1};
    // The seven metals take entries 0 to 111, so the filler takes 112 to 127. The loop ends only
    // because AddEntry accepts these short names; a refused name would leave the size unchanged.
    for (int counter = 0; palette.entries.size() < 128; ++counter)
        palette.AddEntry(fmt::format("dummy_mat{}", counter).c_str(), magenta, 1.0f, none);
    return palette;
}
} // namespace

void _BaseMatTable::MatLayerReplacementTable::Add(const char* oldName, const char* newName)
{
    KE_LOG_INFO("_BaseMatTable::MatLayerReplacementTable::Add: Adding layer name replacemenet entry: '{}' -> '{}'",
                oldName, newName);
    pairs.emplace_back(oldName, newName);
}

// The pointer returned belongs to the stored string, so a later Add, which may move the pairs, can
// invalidate it.
const char* _BaseMatTable::MatLayerReplacementTable::Find(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    for (const auto& [from, to] : pairs)
        if (from == name)
            return to.c_str();
    return nullptr;
}

int32_t _BaseMatTable::AddMat(const char* name, const float albedo[4], const float metalColor[4], float roughness,
                              int32_t paletteBase)
{
    // A null name is given the full field size as its length, so the one test below refuses both
    // null and overlong names.
    const size_t length = name != nullptr ? std::strlen(name) : sizeof(_BaseMat::name);
    if (length >= sizeof(_BaseMat::name))
        return -1;
    // The new row starts zeroed and the name fills at most 99 of its 100 bytes, so it stays
    // zero-terminated although only the characters are copied. ResolveMaskLayers passes it on as
    // plain text.
    _BaseMat& row = rows.emplace_back();
    std::memcpy(row.name, name, length);
    row.nameLength = static_cast<int32_t>(length);
    std::copy(albedo, albedo + 4, row.albedo);
    std::copy(metalColor, metalColor + 4, row.metalColor);
    row.metallicity4 = Quantise15(metalColor[3]);
    row.roughness = roughness;
    row.roughness4 = Quantise15(roughness);
    row.paletteBase = paletteBase;
    return static_cast<int32_t>(rows.size() - 1);
}

int32_t _BaseMatTable::MaterialCount() const
{
    return static_cast<int32_t>(rows.size()) - (hasDefault ? 1 : 0);
}

// Compares lengths before bytes, so a prefix such as "sand" does not match "sand mask". AddMat
// does not refuse duplicates; the lowest index wins.
int32_t _BaseMatTable::FindMat(const char* name) const
{
    if (name == nullptr)
        return -1;
    const size_t length = std::strlen(name);
    for (int32_t i = 0; i < MaterialCount(); ++i)
    {
        const _BaseMat& row = rows[size_t(i)];
        if (size_t(row.nameLength) == length && std::memcmp(row.name, name, length) == 0)
            return i;
    }
    return -1;
}

const _BaseMat* _BaseMatTable::GetMat(int32_t index) const
{
    return index >= 0 && index < MaterialCount() ? &rows[size_t(index)] : nullptr;
}

int32_t _BaseMatTable::AddRendPrecedenceMat(const char* name)
{
    const int32_t index = FindMat(name);
    if (index < 0)
    {
        // A null name also arrives here, since FindMat answers -1 for it, and is logged as empty
        // text.
        KE_LOG_ERROR("_BaseMatTable::AddRendPrecedenceMat: material '{}' not found in base mat table",
                     name ? name : "");
        return -1;
    }
    if (std::find(rendPrecedence.begin(), rendPrecedence.end(), index) != rendPrecedence.end())
    {
        KE_LOG_ERROR("_BaseMatTable::AddRendPrecedenceMat: material '{}' already found in base mat table (first "
                     "reset precedence array, then add all materials)",
                     name);
        return -1;
    }
    rendPrecedence.push_back(index);
    return static_cast<int32_t>(rendPrecedence.size() - 1);
}

int32_t _PbrMatTable::AddMetal(const char* name, const float color[3], const float color2[4])
{
    // Checked before the loop because AddEntry's own refusals are ignored there; without this test
    // a refused name would still return an index as if sixteen entries had been added.
    if (name == nullptr || std::strlen(name) > 255)
        return -1;
    const auto first = static_cast<int32_t>(entries.size());
    // Level i ends up as alpha byte 17 * i: level 5 is 5 / 15, stored as 85, and level 15 is
    // stored as 255.
    for (int level = 0; level < 16; ++level)
        AddEntry(name, color, static_cast<float>(level) / 15.0f, color2);
    return first;
}

int32_t _PbrMatTable::AddEntry(const char* name, const float color[3], float alpha, const float color2[4])
{
    if (name == nullptr || std::strlen(name) > 255)
        return -1;
    const float first[4] = {color[0], color[1], color[2], alpha};
    // Entries and names grow together, so the same index serves both.
    entries.push_back({PackColor(first), PackColor(color2)});
    names.emplace_back(name);
    return static_cast<int32_t>(entries.size() - 1);
}

_PbrMatEntry _PbrMatTable::GetEntry(uint32_t index) const
{
    return index < entries.size() ? entries[index] : _PbrMatEntry{};
}

// Gold at level 0, (1, 0.766, 0.336, 0), gives the bytes 255, 195, 86 and 0, so the word is
// 0x0056C3FF.
uint32_t PackColor(const float rgba[4])
{
    uint32_t word = 0;
    float largest = rgba[0];
    for (int c = 0; c < 4; ++c)
    {
        const float scaled = rgba[c] * 255.0f + 0.5f;
        // NaN is caught first because clamp would let it through and converting it to an integer
        // is undefined. Clamping before the conversion likewise keeps huge values in range.
        const int32_t value = std::isnan(scaled) ? 0 : static_cast<int32_t>(std::clamp(scaled, 0.0f, 255.0f));
        word |= static_cast<uint32_t>(value) << (8 * c);
        largest = std::max(largest, rgba[c]);
    }
    // A red of 0.001 with the rest 0 scales to 0.755 and truncates to 0, so the word becomes 1 and
    // stays distinct from true black with zero alpha.
    return word == 0 && largest > 0.0f ? 1u : word;
}

void DecodeMatWord(uint32_t word, _MatSample& out)
{
    // Resets every field first, so a dielectric word leaves paletteIndex at -1 and the palette
    // colour at zero.
    out = _MatSample{};
    if (word & 0x80000000u)
    {
        // The index combines metal and level: 21 is 16 + 5, copper at level 5, whose paletteAlpha
        // is 85 / 255. Thirteen bits can name 8192 entries, so GetEntry's bounds check is needed.
        out.paletteIndex = static_cast<int32_t>((word >> 18) & 0x1FFF);
        const _PbrMatEntry entry = g_PbrMatTable.GetEntry(static_cast<uint32_t>(out.paletteIndex));
        for (int c = 0; c < 3; ++c)
        {
            out.paletteColor[c] = Byte(entry.word0, 8 * c);
            out.albedo[c] = Byte(entry.word1, 8 * c);
        }
        out.paletteAlpha = Byte(entry.word0, 24);
        out.alpha = Byte(entry.word1, 24) + out.paletteAlpha;
        out.roughnessLevel = static_cast<int32_t>((word >> 14) & 15);
        out.roughness = static_cast<float>(out.roughnessLevel) / 15.0f;
        out.normalIndex = static_cast<int32_t>(word & 0x3FFF);
    }
    else
    {
        out.albedo[0] = static_cast<float>((word >> 16) & 31) / 31.0f;
        out.albedo[1] = static_cast<float>((word >> 21) & 31) / 31.0f;
        out.albedo[2] = static_cast<float>((word >> 26) & 31) / 31.0f;
        out.alpha = word != 0 ? 1.0f : 0.0f;
        out.roughnessLevel = static_cast<int32_t>((word >> 13) & 7);
        // Dielectric roughness has three bits against a metal's four, hence the divisor 7 instead
        // of 15; equal levels in the two kinds of word mean different roughness.
        out.roughness = static_cast<float>(out.roughnessLevel) / 7.0f;
        out.normalIndex = static_cast<int32_t>(word & 0x1FFF);
    }
    DecodeHUNormal(static_cast<uint32_t>(out.normalIndex), out.normal);
}

uint32_t EncodeDielectricMatWord(uint32_t color, uint32_t roughnessLevel, uint32_t normalIndex)
{
    // Alpha only decides whether there is a material; its value is not stored.
    if ((color >> 24) == 0)
        return 0;
    const uint32_t red = color & 0xFF;
    const uint32_t green = (color >> 8) & 0xFF;
    const uint32_t blue = (color >> 16) & 0xFF;
    // Each colour byte loses its low three bits. For colour 0xFF8040C0, roughness level 3 and
    // normal 5, blue is 16, green 8 and red 24, which gives 0x41186005. The fields do not overlap
    // and blue ends at bit 30, so bit 31 stays clear and marks the word as dielectric. Oversized
    // levels wrap instead of clamping: 8 becomes 0.
    return ((blue >> 3) << 26) + ((green >> 3) << 21) + ((red >> 3) << 16) + ((roughnessLevel & 7) << 13) +
           (normalIndex & 0x1FFF);
}

// An entry packs x in its low and y in its high 16 bits, both offset by 32767, so a stored 32767
// means 0. The modulo keeps any index inside the set.
void DecodeHUNormal(uint32_t index, float out[3])
{
    const uint32_t entry = KE_SAMPLE_ATTR::_HUSet::entries[index % KE_SAMPLE_ATTR::kvHUSetEntries];
    const float x = (static_cast<float>(entry & 0xFFFF) - 32767.0f) * KE_SAMPLE_ATTR::kvHUSetCoordScale;
    const float y = (static_cast<float>(entry >> 16) - 32767.0f) * KE_SAMPLE_ATTR::kvHUSetCoordScale;
    // z follows from unit length. The max keeps rounding from putting a negative number under the
    // root when x and y lie on the rim.
    const float z = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
    out[0] = x;
    out[1] = y;
    // The set supplies only the size of z; the low bit of the index as passed in, before wrapping,
    // picks the hemisphere.
    out[2] = (index & 1) ? -z : z;
}

// Neither builder reads the other table, so their order is free. Static initialisers in other
// source files may run before these and must not rely on the tables.
_BaseMatTable g_BaseMatTable = BuildBaseTable();
_PbrMatTable g_PbrMatTable = BuildPalette();
} // namespace KE_VOLUME_MAT
