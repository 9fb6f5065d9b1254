#pragma once

// The bookkeeping of the texture atlas of rendered voxel volumes. A volume
// material stands for one large framework texture in one texel format, cut
// into a regular grid of equal texture segments (TSegms); RAtom states borrow
// TSegms and give them back. List 0 of each material is its LRU list: free
// TSegms sit at the head, the most recently given or touched at the tail.
// The manager owns no graphics object: it only hands out grid positions. It
// takes no lock (one thread at a time); report lines go to kvOut.

#include "kv_t/SlotTable.h"

#include <cstdint>
#include <string>

namespace KERendVolume
{

// One TSegm: its place in the grid of its material and its links.
struct _RAtomTSegm
{
    static constexpr uint32_t kInUse = 0x4;

    uint32_t flags;
    uint32_t positionA; // bits 0-15 material, 16-24 column x
    uint32_t positionB; // bits 0-8 row y, 9-22 layer z
    int32_t previous;   // the previous TSegm of the same owner (-1 ends)
    int32_t owner;      // the renderer's state record, -1 when none
    int32_t timeStamp;  // frame last given or touched, -1 while free
    int32_t lruPrevious, lruNext;

    int32_t GetMaterial() const { return static_cast<int32_t>(positionA & 0xFFFF); }
    int32_t GetX() const { return static_cast<int32_t>(positionA >> 16 & 0x1FF); }
    int32_t GetY() const { return static_cast<int32_t>(positionB & 0x1FF); }
    int32_t GetZ() const { return static_cast<int32_t>(positionB >> 9 & 0x3FFF); }
    bool IsInUse() const { return (flags & kInUse) != 0; }
};
static_assert(sizeof(_RAtomTSegm) == 32);

class _RAtomTSegmMan
{
public:
    struct _Mat
    {
        enum FrameworkTextureFormat : int32_t
        {
            TEXTURE_NOT_SET = -1,
            TEXTURE_RGBA8888 = 0,
            TEXTURE_DXT1_with_ALPHA = 1,
            TEXTURE_PBR_FMT0 = 2,
            TEXTURE_ETC2_PTALPHA = 3,
        };

        struct TSegmList
        {
            int32_t head, tail, count;
        };
        static constexpr int kListCount = 16;

        _RAtomTSegmMan* owner;
        int32_t frameworkTextureIndex; // -1 while the record is new
        int32_t format;
        int32_t unused[3]; // set to -1, 0, -1; read by nobody here
        int32_t textureSize[3];
        int32_t tsegmSize[3];
        TSegmList lists[kListCount]; // list 0: the LRU list
        int32_t total;
        int32_t used;
        int32_t boundValue;       // the renderer's, stored when it binds the material
        int32_t preferredQuadBuffer; // the renderer's compiled quad buffer of this material

        // Frees every TSegm of the 16 lists and empties them; with
        // returnRecord the material record goes back to its pool too.
        void Clear(bool returnRecord);
    };

    _RAtomTSegmMan();
    ~_RAtomTSegmMan() { ReleaseVRAMResources(); }
    _RAtomTSegmMan(const _RAtomTSegmMan&) = delete;
    _RAtomTSegmMan& operator=(const _RAtomTSegmMan&) = delete;

    int32_t AddMat(int32_t frameworkTextureIndex, int32_t format, const float textureSize[3], const int32_t tsegmSize[3]);
    int CreateMatTSegms(int32_t material, const int32_t textureSize[3], const int32_t tsegmSize[3]);
    int32_t TakeLRUTSegm(int32_t material, int32_t timeLimit, bool anyAge);
    void TouchTSegm(int32_t tsegm, int32_t time);
    void ReleaseTSegm(int32_t tsegm);
    int32_t FindMatWithFreeTSegms(int32_t n) const;
    int32_t FindMatWithMostFreeTSegms() const;
    bool MatHasFreeTSegms(int32_t material, int32_t n) const;
    int32_t FindFirstValidMat() const;
    void ReleaseVRAMResources();

    _Mat* GetMat(int32_t material) const { return m_materials.IsUsed(material) ? m_materials.Get(material) : nullptr; }
    _RAtomTSegm* GetTSegm(int32_t tsegm) const { return m_tsegms.IsUsed(tsegm) ? m_tsegms.Get(tsegm) : nullptr; }
    int32_t GetTSegmCount() const { return m_tsegms.GetUsedCount(); }

private:
    void Unlink(_Mat& mat, int32_t index);
    void AppendAtTail(_Mat& mat, int32_t index);
    void InsertAtHead(_Mat& mat, int32_t index);

    KvSlotTable<_RAtomTSegm> m_tsegms{8192, 256};
    KvSlotTable<_Mat> m_materials{512, 16};
};

const char* GetFrameworkTextureFormatName(int32_t format, bool shortName);
int32_t GetFrameworkTextureBitsPerTexel(int32_t format);
// "(first,second)", with a newline after the bracket when asked.
std::string FormatTSegmResolution(uint8_t first, uint8_t second, bool newline);

} // namespace KERendVolume
