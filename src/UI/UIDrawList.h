#pragma once

// The quad builders of the UI. UIDrawList collects one window's quads as
// structure-of-arrays vertex streams, a 32-bit index list, draw commands,
// a stack of clip rectangles with rounded clip shapes, and a table of
// per-draw clip-data records; UIGlyphList is a text's smaller builder
// without clipping, appended into a window's list.
//
// A quad is four vertices, top-left, bottom-left, bottom-right, top-right,
// and the indices n, n+1, n+2, n+2, n+3, n. Rectangles are (x0, y0, x1, y1)
// in window pixels, y down; texture rectangles (tu0, tv0, tu1, tv1).
//
// Optional streams (the parameter words P0 to P4 and the corner codes) stay
// empty until a vertex needs a non-zero value; then they hold one entry per
// vertex, zeros for the earlier ones. Corner codes (0x0000, 0xFF00, 0xFFFF,
// 0x00FF per quad) come with any non-zero P1 to P4.
//
// Commands: consecutive quads with the same texture, text flag (P0 != 0)
// and clip index share one draw range; a texture change, and the first quad
// of a list, add a texture command first.
//
// Clipping: without a clip table (EnsureClipTable) every add, append and
// stack operation is ignored. Clip-data record 0 is the default (no rounded
// clip); at most 65,535 records are kept, and a new record beyond them gets
// index 0. Main thread only.

#include "Core/Math/Color.h"
#include "Core/Math/Vector.h"
#include "UI/UIDrawStream.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ke::renderer
{
class Texture;
}

namespace ke::ui
{
using UIRect = std::array<float, 4>;
using UIParams = std::array<uint32_t, 5>; // P0 .. P4
using UICornerColors = std::array<Colori, 4>; // vertex 0 .. 3

// Writes the six indices of the quad whose four corners start at vertex
// `first`: the triangles 0 1 2 and 2 3 0, as every quad of a list is drawn.
[[gnu::always_inline]] inline void WriteQuadIndices(uint32_t* out, uint32_t first)
{
    out[0] = first;
    out[1] = first + 1;
    out[2] = first + 2;
    out[3] = first + 2;
    out[4] = first + 3;
    out[5] = first;
}

struct UIDrawCommand
{
    enum class Kind : int16_t { DrawRange = 0, Texture = 1 };

    Kind kind = Kind::DrawRange;
    const renderer::Texture* texture = nullptr; // Texture commands
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
    bool textFlag = false;
    // Unsigned: the table holds up to 65,535 records.
    uint16_t clipIndex = 0;
};

// Corners go top-left, top-right, bottom-right, bottom-left.
struct UIClipShape
{
    TVector2<float> center{};
    TVector2<float> halfExtents{};
    std::array<float, 4> radiusX{};
    std::array<float, 4> radiusY{};
    std::array<float, 4> cornerShape{1, 1, 1, 1};

    bool operator==(const UIClipShape&) const = default;
    // Inline: every clip push and pop asks.
    bool IsRounded() const
    {
        return radiusX[0] > 0 || radiusX[1] > 0 || radiusX[2] > 0 || radiusX[3] > 0;
    }
};

struct UIClipData
{
    int32_t count = 0;
    std::array<UIClipShape, 4> shapes{};
    bool hasMask = false;
    UIClipShape mask{};

    // The counts, the shapes in use and the masks when there is one.
    bool SameClip(const UIClipData& other) const;
};

// Records are found through a hash index over clipData, which follows the
// records appended (also directly) and is rebuilt after Reset; a change to
// records already there must be followed by RecordsChanged. The stacks
// change only through PushShape and PopShape.
struct UIClipTable
{
    static constexpr size_t kMaxRecords = 65535;

    std::vector<UIDrawCommand> commands;
    bool clipEmpty = false;
    const renderer::Texture* texture = nullptr;
    bool textFlag = false;
    uint16_t clipIndex = 0;
    std::vector<UIRect> rects;
    std::vector<UIClipShape> shapes;
    std::vector<UIClipData> clipData{UIClipData{}};
    uint16_t currentClip = 0;

    void Reset();
    // A draw range of six more indices, merged into the last when it fits.
    void AddDrawRange(const renderer::Texture* texture, uint32_t firstIndex, bool textFlag, uint16_t clip);
    // The rounded shapes of the stack, innermost first, at most four.
    uint16_t BuildCurrentClipData();
    // The lowest index of an equal record (SameClip), else a new one;
    // `data` lies outside clipData, which may grow under it.
    uint16_t FindOrAddClipData(const UIClipData& data);
    // The record of another list's clip, brought into this table: its shapes
    // and mask moved by p := (p - origin) x scale + origin + offset, then
    // this table's rounded clip from the innermost shape until four shapes
    // are held; found or added.
    uint16_t MergeClipData(const UIClipData& from, TVector2<float> scale, TVector2<float> origin,
                           TVector2<float> offset);
    // A clip rectangle (already cut to the one below) and its shape on top
    // of the stacks; a rounded shape makes its record the current clip.
    void PushShape(const UIRect& rect, const UIClipShape& shape);
    // Back to the stack's clip when the top shape was rounded.
    void PopShape();
    // BuildCurrentClipData of the current stack, without a search.
    uint16_t StackClip();
    void RecordsChanged();

private:
    // The lowest index of a record that `same` accepts, else a new record
    // that `fill` writes; `hash` is HashClip of the record sought.
    template <class Same, class Fill>
    uint16_t FindOrAdd(uint32_t hash, const Same& same, const Fill& fill);
    void ForgetRecordIndex();
    // Brings the index up to every record of clipData.
    void IndexRecords();
    void IndexRecord(uint32_t record);

    // Per stack level, the record of the rounded shapes up to it
    // (BuildCurrentClipData's answer there), so that a pop or a mask finds
    // it without a search.
    std::vector<uint16_t> mStackClips;
    // Open addressing: record + 1 per slot, 0 for free; a power of two.
    std::vector<uint32_t> mSlots;
    std::vector<uint32_t> mRecordHashes;
    size_t mIndexed = 0;
    // Set when records changed under a pushed stack: mStackClips are then
    // found again by search until the stack is empty.
    bool mStackClipsStale = false;
};

// A text's glyph quads: no clipping, its own commands.
class UIGlyphList
{
public:
    // With a second colour, direction 1 blends along x (vertices 2 and 3
    // take it), any other along y (vertices 1 and 2).
    void AddQuad(const UIRect& rect, const UIRect& uv, Colori color, const renderer::Texture* texture,
                 const UIParams& params, const Colori* secondColor = nullptr, uint32_t direction = 0);
    void Clear();
    // Bytes in use by the commands and streams.
    uint64_t GetMemoryUsage() const;

    std::vector<UIDrawCommand> commands;
    UIDrawStream<TVector2<float>> positions;
    UIDrawStream<TVector2<float>> uvs;
    UIDrawStream<Colori> colors;
    std::array<std::vector<uint32_t>, 5> params;
    UIDrawStream<uint32_t> indices;
    const renderer::Texture* texture = nullptr;
};

class UIMeshObject;
class UIMeshPresenter;

// The mesh object that draws one list, owned by a presenter. It belongs to
// the list at its address: a copied or moved list starts without one, an
// assigned list keeps its own, and the slot lets its mesh go when it dies.
struct UIMeshSlot
{
    UIMeshSlot() = default;
    UIMeshSlot(const UIMeshSlot& /*other*/) {}
    UIMeshSlot& operator=(const UIMeshSlot& /*other*/) { return *this; }
    ~UIMeshSlot() { Release(); }
    // Asks the owner to destroy the object, and forgets both.
    void Release();

    UIMeshObject* object = nullptr;
    UIMeshPresenter* owner = nullptr;
};

class UIDrawList
{
public:
    // Asks the presenter that owns the list's mesh object to destroy it,
    // and forgets it; nothing without one.
    void ReleaseMeshObject() { meshObject.Release(); }

    void EnsureClipTable();

    // Drops a quad entirely outside clipRect (unless that is all zero).
    void AddQuad(const UIRect& rect, const UIRect& uv, Colori color, const renderer::Texture* texture,
                 const UIParams& params, const UICornerColors* cornerColors = nullptr);
    // Cuts the quad and its texture rectangle to clipRect; the zero
    // rectangle drops everything.
    void AddQuadClipped(const UIRect& rect, const UIRect& uv, Colori color, const renderer::Texture* texture,
                        const UIParams& params, const UICornerColors* cornerColors = nullptr);
    // The glyph quads, scaled about the origin, moved and faded.
    void AppendGlyphList(const UIGlyphList& glyphs, TVector2<float> translation, float opacity, float scale,
                         TVector2<float> scaleOrigin);
    void AppendGlyphListPlain(const UIGlyphList& glyphs, TVector2<float> translation, float opacity);
    // Another list's quads and commands, moved and faded, its clip records
    // merged with this list's current rounded clip.
    void AppendDrawList(const UIDrawList& source, TVector2<float> scale, TVector2<float> origin,
                        TVector2<float> offset, float opacity);
    // Moves and fades the list in place, with its clip shapes.
    void Transform(TVector2<float> scale, TVector2<float> origin, TVector2<float> offset, float opacity);
    void SetSingleQuad(const UIRect& rect, const UIRect& uv, Colori color);
    void Clear();

    // False when the rectangle does not overlap the current one: nothing is
    // pushed, and the caller must skip the matching pop.
    bool PushClipRect(const UIRect& rect);
    bool PushClipShape(const UIRect& rect, const UIClipShape& shape);
    void PopClipRect();
    // A mask (with an optional outer shape) over the stack's clip; without
    // a mask, back to the stack's clip.
    void SetClipMask(const UIClipShape* shape, const UIClipShape* mask);

    bool IsClipEmpty() const { return clipTable && clipTable->clipEmpty; }
    // A clip rectangle of all zeros clips nothing.
    static bool ClipsNothing(const UIRect& clip)
    {
        return clip[0] == 0 && clip[1] == 0 && clip[2] == 0 && clip[3] == 0;
    }
    // True when the quad from p0 to p2 lies inside the clip rectangle as
    // AddQuad keeps it whole: a quad without area on the clip's edge is not
    // kept.
    static bool HoldsWhole(const UIRect& clip, TVector2<float> p0, TVector2<float> p2)
    {
        return p0.x >= clip[0] && p0.y >= clip[1] && p2.x <= clip[2] && p2.y <= clip[3] && p2.x > clip[0] &&
               p0.x < clip[2] && p2.y > clip[1] && p0.y < clip[3];
    }
    // Bytes in use by the streams, and by the clip table's commands, stacks
    // and records.
    uint64_t GetMemoryUsage() const;
    size_t GetCommandCount() const { return clipTable ? clipTable->commands.size() : 0; }

    UIRect clipRect{};
    UIDrawStream<TVector2<float>> positions;
    UIDrawStream<TVector2<float>> uvs;
    UIDrawStream<Colori> colors;
    std::array<std::vector<uint32_t>, 5> params;
    std::vector<uint32_t> corners;
    UIDrawStream<uint32_t> indices;
    uint32_t positionVersion = 0;
    uint32_t uvVersion = 0;
    uint32_t colorVersion = 0;
    uint32_t indexVersion = 0;
    std::unique_ptr<UIClipTable> clipTable;
    bool enabled = true;
    // Empty before the first draw.
    UIMeshSlot meshObject;

private:
    void AddClipped(const UIRect& rect, const UIRect& uv, Colori color, const renderer::Texture* texture,
                    const UIParams& params, const UICornerColors* cornerColors, bool zeroDropsAll);
    bool PushClip(const UIRect& rect, const UIClipShape& shape);
    // One quad as it is, in one colour or the four corner colours.
    void PushQuad(const UIRect& rect, const UIRect& uv, Colori color, const UICornerColors* cornerColors,
                  const renderer::Texture* texture, const UIParams& params);
};
} // namespace ke::ui
