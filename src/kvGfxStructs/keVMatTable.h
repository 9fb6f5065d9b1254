#pragma once

// The volume material table: what voxel volumes mean by their materials.
//
// - g_BaseMatTable: 29 built-in materials and a "default" row (the last, left
//   out of FindMat, GetMat and ResolveMaskLayers), each the 1-bit mask layer
//   of its name ("sand mask"); the render-precedence list of row indices; the
//   replacements of retired mask-layer names ("rock mask" -> "bedrock mask").
// - g_PbrMatTable: the PBR palette of 128 entries (7 metals in 16 levels,
//   16 filler entries), two packed RGBA8 words each (red in the low byte),
//   which shaders receive as "material_arr".
// - The 32-bit material word: 0 no material; bit 31 clear a dielectric word
//   (bits 26-30 blue, 21-25 green, 16-20 red, 5 bits each; 13-15 roughness
//   level; 0-12 normal index); bit 31 set a metal word (18-30 palette index,
//   14-17 roughness level, 0-13 normal index). Normal indices select entries
//   of the hyperuniform normal set (_HUSet), which must be filled first.
//
// Both tables are built during static initialisation and only read after
// that; nothing locks. Names longer than their fixed fields (99 bytes for a
// row, 255 for a palette entry) are refused: AddMat and AddEntry give -1 and
// add nothing. A metal word whose palette index lies past the palette reads
// a zero entry. Error lines: "_BaseMatTable::AddRendPrecedenceMat: material
// '{}' not found in base mat table", "... material '{}' already found in
// base mat table (first reset precedence array, then add all materials)";
// info: "_BaseMatTable::MatLayerReplacementTable::Add: Adding layer name
// replacemenet entry: '{}' -> '{}'".

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace KE_VOLUME_MAT
{
struct _BaseMat
{
    char name[100] = {};
    int32_t nameLength = 0;
    float albedo[4] = {};
    float metalColor[4] = {};
    int32_t metallicity4 = 0;
    float roughness = 0.0f;
    int32_t roughness4 = 0;
    int32_t paletteBase = -1;
};

// One row's mask layer as a layer manager answers it: the index of the
// whole-word name search (negative when absent), the layer and its level of
// detail (null when absent).
template <class Layer, class Lod>
struct MaskLayer
{
    int32_t layerIndex = -1;
    Layer* layer = nullptr;
    Lod* lod = nullptr;
};

struct _BaseMatTable
{
    struct MatLayerReplacementTable
    {
        void Add(const char* oldName, const char* newName);
        // The new name of the first pair whose old name is exactly `name`;
        // null for none.
        const char* Find(const char* name) const;

        std::vector<std::pair<std::string, std::string>> pairs;
    };

    // The new row's index; -1 for a null name or one longer than 99 bytes.
    int32_t AddMat(const char* name, const float albedo[4], const float metalColor[4], float roughness,
                   int32_t paletteBase);
    int32_t FindMat(const char* name) const;
    const _BaseMat* GetMat(int32_t index) const;
    // The position in the list, or -1 after an error line.
    int32_t AddRendPrecedenceMat(const char* name);
    // Rows without the default row.
    int32_t MaterialCount() const;

    // One record per row (default row excluded), in row order, from any
    // layer manager that offers FindLayerIndex (name, match), GetLayerChecked
    // (index) and, on its layers, GetLodChecked (lod).
    template <class Manager>
    auto ResolveMaskLayers(Manager& manager, uint32_t lod) const
    {
        using Layer = std::remove_pointer_t<decltype(manager.GetLayerChecked(0))>;
        using Lod = std::remove_pointer_t<decltype(std::declval<Layer&>().GetLodChecked(0u))>;
        constexpr int32_t kWholeWord = 4;
        std::vector<MaskLayer<Layer, Lod>> out;
        for (int32_t i = 0; i < MaterialCount(); ++i)
        {
            MaskLayer<Layer, Lod> record;
            record.layerIndex = static_cast<int32_t>(manager.FindLayerIndex(rows[size_t(i)].name, kWholeWord));
            record.layer = record.layerIndex >= 0 ? manager.GetLayerChecked(record.layerIndex) : nullptr;
            record.lod = record.layer != nullptr ? record.layer->GetLodChecked(lod) : nullptr;
            out.push_back(record);
        }
        return out;
    }

    std::vector<_BaseMat> rows;
    bool hasDefault = false;
    int32_t defaultIndex = 0;
    std::vector<int32_t> rendPrecedence;
    MatLayerReplacementTable layerReplacements;
};

struct _PbrMatEntry
{
    uint32_t word0 = 0;
    uint32_t word1 = 0;
};

struct _PbrMatTable
{
    // Sixteen entries, level i with word0 (r, g, b, i / 15) and word1 the
    // second colour; the first entry's index, or -1 for a name too long.
    int32_t AddMetal(const char* name, const float color[3], const float color2[4]);
    int32_t AddEntry(const char* name, const float color[3], float alpha, const float color2[4]);
    // The entry, or a zero entry past the palette.
    _PbrMatEntry GetEntry(uint32_t index) const;

    std::vector<_PbrMatEntry> entries;
    std::vector<std::string> names;
};

struct _MatSample
{
    int32_t paletteIndex = -1;
    float paletteAlpha = 0.0f;
    float paletteColor[3] = {};
    int32_t roughnessLevel = 0;
    float roughness = 0.0f;
    float albedo[3] = {};
    float alpha = 0.0f;
    int32_t normalIndex = 0;
    float normal[3] = {};
};

// Each channel x 255 + 0.5, truncated, clamped to 0..255, red in the low
// byte; a colour with a channel above 0 never packs to 0 (1 instead).
uint32_t PackColor(const float rgba[4]);
void DecodeMatWord(uint32_t word, _MatSample& out);
// 0 when the colour's alpha byte is 0.
uint32_t EncodeDielectricMatWord(uint32_t color, uint32_t roughnessLevel, uint32_t normalIndex);
void DecodeHUNormal(uint32_t index, float out[3]);

extern _BaseMatTable g_BaseMatTable;
extern _PbrMatTable g_PbrMatTable;
} // namespace KE_VOLUME_MAT
