#pragma once

// Small scenes for the .kv reader and writer tests: a layer manager with a
// few layers and BTs, and a byte builder for hand-made files.

#include "Database/KvScene.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace ke::database::scene
{
inline ILayer* AddLayer(LayerManager& m, const char* name, uint32_t method, uint32_t lods)
{
    ILayer* layer = m.GetLayer(int32_t(m.CreateLayer()));
    layer->name = name;
    layer->SetLodGenMethod(method, true);
    layer->contentType = 4;
    layer->AddLod(3, 0);
    for (uint32_t l = 1; l < lods; ++l)
        layer->AddNextLod();
    return layer;
}

// Two layers: 1-bit with full (dictionary) and partial BTs and cell bytes,
// and 16-bit values over two LODs.
inline std::unique_ptr<LayerManager> SmallScene()
{
    auto m = LayerManager::CreateInMemory(13);
    ILayer* solid = AddLayer(*m, "solid", 10, 2);
    solid->dictionaryReferenceFlag = 1;
    for (int i = 0; i < 40; ++i)
    {
        BtHandle h = solid->GetBtForWrite(0, {i - 20, i % 3, -(i % 5)});
        bool created = false;
        if (i % 4 == 0)
            h.SetBtId(kFullBtId, false, created);
        else
            h.GetBtForWrite()[i % 64] = uint8_t(i);
        if (i % 7 == 0)
            h.SetCellByte(uint8_t(i));
    }
    solid->GetLod(1)->SetVoxel({2, 2, 2});
    ILayer* values = AddLayer(*m, "values", 14, 2);
    for (int i = 0; i < 30; ++i)
    {
        BtHandle h = values->GetBtForWrite(uint32_t(i % 2), {i, -i, i * 3});
        reinterpret_cast<uint16_t*>(h.GetBtForWrite())[i % 32] = uint16_t(1000 + i);
    }
    return m;
}

// A 32-bit layer of 1 m voxels (voxel shift 13), whose data coordinates are
// (2, 4, 4) times the voxels': one word at the origin and two where the
// scaled coordinates pass the int range, at 2^30 along z and at INT32_MIN
// along x. Each place lies in a BT of its own.
inline constexpr CellPos kWideNear{0, 0, 0}, kWideFarZ{0, 0, 1 << 30}, kWideFarX{INT32_MIN, 0, 0};
inline std::unique_ptr<LayerManager> WideFarScene()
{
    auto m = LayerManager::CreateInMemory(13);
    ILayer* layer = m->GetLayer(int32_t(m->CreateLayer()));
    layer->name = "rend/color32";
    layer->SetLodGenMethod(15, true);
    layer->contentType = 4;
    layer->AddLod(3, 13);
    for (const CellPos p : {kWideNear, kWideFarZ, kWideFarX})
        layer->GetLod(0)->SetVoxelAttr32(p, 0x12345);
    return m;
}

// Which of the three words a scene holds, as three letters (n, z, x) or '-'.
inline std::string WideFarWords(LayerManager& m)
{
    std::string held;
    for (const auto& [p, letter] : {std::pair(kWideNear, 'n'), std::pair(kWideFarZ, 'z'), std::pair(kWideFarX, 'x')})
        held += m.GetLayer(0)->GetLod(0)->GetVoxelAttr32(p, 0) == 0x12345 ? letter : '-';
    return held;
}

class Bytes
{
public:
    Bytes& Tag(const char* four)
    {
        m_bytes.insert(m_bytes.end(), four, four + 4);
        return *this;
    }
    Bytes& Raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        m_bytes.insert(m_bytes.end(), b, b + n);
        return *this;
    }
    Bytes& U32(uint32_t v) { return Raw(&v, 4); }
    Bytes& U64(uint64_t v) { return Raw(&v, 8); }
    Bytes& Opener(const char* eight) { return Raw(eight, 8); }
    Bytes& SceneStart() { return Opener("KVSCENE\0").U32(1).U32(0x3F800000); }
    const std::vector<uint8_t>& Data() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

inline bool ImportBytes(LayerManager& m, const std::vector<uint8_t>& bytes, const KvImportOptions* options = nullptr,
                        KvImportStats* stats = nullptr)
{
    std::vector<uint8_t> copy = bytes;
    if (copy.empty())
        copy.push_back(0);
    std::FILE* f = fmemopen(copy.data(), bytes.size(), "rb");
    if (!f)
        f = std::tmpfile();
    const bool ok = ImportKvSceneFromFile(m, f, options, stats);
    std::fclose(f);
    return ok;
}
} // namespace ke::database::scene
