/*
 * Collects interface quads in parallel vertex streams, with indices and draw commands that let
 * neighbouring quads share one range while texture, text flag and clip record stay the same.
 * Clipping has two halves: rectangles drop or cut quads as they are added, while rounded shapes
 * and masks become numbered records that the ranges refer to. PushClip and PopClipRect keep both
 * halves in step, and each quad takes the record current at that moment. Glyph lists hold prepared
 * text, and whole draw lists can be appended to one another, with their clip records merged. A
 * draw list accepts quads only after EnsureClipTable.
 */
#include "UI/UIDrawList.h"
#include "UI/UIMeshPresenter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace ke::ui
{
namespace
{
using Vec2 = TVector2<float>;

// One code for each vertex of a quad, in the order AppendGeometry writes them: (r[0], r[1]),
// (r[0], r[3]), (r[2], r[3]), (r[2], r[1]).
constexpr std::array<uint32_t, 4> kCornerCodes{0x0000, 0xFF00, 0xFFFF, 0x00FF};

// Quads are added many thousand times a frame: each stream grows once, a
// single room check and store of its end, and the quad's values are then
// written in place. Values gathered first and copied in would cost a trip
// through the stack, whose narrow stores do not forward to the copy's wide
// loads.
[[gnu::always_inline]] inline void AppendGeometry(UIDrawStream<Vec2>& positions, UIDrawStream<Vec2>& uvs,
                                                  UIDrawStream<uint32_t>& indices, const UIRect& r, const UIRect& uv)
{
    // Read before positions grows, because the quad's indices count from its first vertex.
    const auto n = static_cast<uint32_t>(positions.size());
    uint32_t* i = indices.Grow(6);
    WriteQuadIndices(i, n);
    // Vertices 0 and 2 are opposite corners. AppendGlyphList depends on this order: it reads only
    // those two and rebuilds the others from them.
    Vec2* p = positions.Grow(4);
    p[0] = {r[0], r[1]};
    p[1] = {r[0], r[3]};
    p[2] = {r[2], r[3]};
    p[3] = {r[2], r[1]};
    Vec2* t = uvs.Grow(4);
    t[0] = {uv[0], uv[1]};
    t[1] = {uv[0], uv[3]};
    t[2] = {uv[2], uv[3]};
    t[3] = {uv[2], uv[1]};
}

// The optional-stream rule for one quad's value; `before` is the vertex
// count without the quad.
void AppendOptional(std::vector<uint32_t>& stream, size_t before, uint32_t value)
{
    // An empty stream stands for zero at every vertex. The first non-zero word fills in the past:
    // after two plain quads, a value of 7 gives eight zeros and then four sevens. From then on
    // zeros are written too, so the stream stays as long as positions.
    if (stream.empty())
    {
        if (value == 0)
            return;
        stream.assign(before, 0);
    }
    for (int i = 0; i < 4; ++i)
        stream.push_back(value);
}

// A quad's optional words and corner codes. Out of line: the quads that
// carry none keep their registers.
[[gnu::noinline]] void AppendQuadWords(std::array<std::vector<uint32_t>, 5>& params, std::vector<uint32_t>& corners,
                                       size_t before, const UIParams& words)
{
    for (size_t i = 0; i < params.size(); ++i)
        if (words[i] != 0 || !params[i].empty())
            AppendOptional(params[i], before, words[i]);
    // Word 0 alone needs no corner codes; any of the other four does. Once the corner stream
    // exists every quad adds to it, to keep one entry per vertex.
    if (words[1] || words[2] || words[3] || words[4] || !corners.empty())
    {
        // Pads with zeros for the earlier quads the first time; later the stream already has this
        // length and nothing changes.
        corners.resize(before, 0);
        corners.insert(corners.end(), kCornerCodes.begin(), kCornerCodes.end());
    }
}

// Scales the alpha only, and the cast cuts the fraction off: 255 at opacity 0.5 gives 127. The
// product has to stay within 0 to 255 to fit the byte.
Colori Faded(Colori color, float opacity)
{
    color.a = static_cast<uint8_t>(static_cast<float>(color.a) * opacity);
    return color;
}

// Scales about the origin and then shifts. A centre at x = 30 with origin 10, scale 2 and offset 5
// lands at (30 - 10) * 2 + 10 + 5 = 55.
UIClipShape TransformShape(UIClipShape shape, Vec2 scale, Vec2 origin, Vec2 offset)
{
    shape.center = {(shape.center.x - origin.x) * scale.x + origin.x + offset.x,
                    (shape.center.y - origin.y) * scale.y + origin.y + offset.y};
    // A negative scale mirrors the centre, but sizes and radii have to stay positive, hence the
    // absolute values here and below.
    shape.halfExtents = {shape.halfExtents.x * std::fabs(scale.x), shape.halfExtents.y * std::fabs(scale.y)};
    for (float& r : shape.radiusX)
        r *= std::fabs(scale.x);
    for (float& r : shape.radiusY)
        r *= std::fabs(scale.y);
    return shape;
}

// Equal under SameClip gives equal hashes: only fields it compares, and
// both zeros of a float alike. The place, size and first radius of the
// innermost shape, and of the mask, tell nearly every pair of records
// apart; records that differ only further out share a probe chain. Each
// word is multiplied by its own odd constant, so that the products do not
// wait on each other as a chain of mixes would, and the top half of each
// depends on every bit of its word.
uint32_t HashShapes(const UIClipShape* innermost, int32_t count, const UIClipShape* mask)
{
    constexpr std::array<uint64_t, 11> kOdd{
        0x9E3779B97F4A7C15, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9, 0xD6E8FEB86659FD93,
        0xFF51AFD7ED558CCD, 0xC4CEB9FE1A85EC53, 0x94D049BB133111EB, 0xBF58476D1CE4E5B9,
        0x8CB92BA72F3D8DD7, 0xA0761D6478BD642F, 0xE7037ED1A0B428DB,
    };
    // 0.0 and -0.0 compare equal but differ in their bits, so both are hashed as 0.
    const auto word = [](float value) -> uint64_t { return value == 0 ? 0 : std::bit_cast<uint32_t>(value); };
    // Uses five constants from k on: 1 to 5 for the shape and 6 to 10 for the mask. With number 0
    // for the count that makes the eleven above, and no constant is used twice.
    const auto mixShape = [&word, &kOdd](const UIClipShape& shape, size_t k) {
        return word(shape.center.x) * kOdd[k] ^ word(shape.center.y) * kOdd[k + 1] ^
               word(shape.halfExtents.x) * kOdd[k + 2] ^ word(shape.halfExtents.y) * kOdd[k + 3] ^
               word(shape.radiusX[0]) * kOdd[k + 4];
    };
    // Count and mask share one number without overlap: two shapes with a mask give 5, two without
    // give 4.
    uint64_t hash = (uint64_t{static_cast<uint32_t>(count)} * 2 + (mask ? 1 : 0)) * kOdd[0];
    if (count > 0)
        hash ^= mixShape(*innermost, 1);
    if (mask)
        hash ^= mixShape(*mask, 6);
    return static_cast<uint32_t>(hash >> 32);
}

// Has to agree with the HashShapes call in BuildCurrentClipData, since records added there are
// hashed again through here whenever the index is rebuilt. The shape pointer is not followed when
// the count is 0.
uint32_t HashClip(const UIClipData& data)
{
    return HashShapes(&data.shapes[0], data.count, data.hasMask ? &data.mask : nullptr);
}
} // namespace

// Compares only the shapes in use, and the mask only when there is one, so leftovers in unused
// fields do not make two records differ.
bool UIClipData::SameClip(const UIClipData& other) const
{
    if (count != other.count || hasMask != other.hasMask)
        return false;
    for (int32_t i = 0; i < count; ++i)
        if (!(shapes[static_cast<size_t>(i)] == other.shapes[static_cast<size_t>(i)]))
            return false;
    return !hasMask || mask == other.mask;
}

// Returns the table to its first state but keeps the memory of its vectors where they can reuse
// it.
void UIClipTable::Reset()
{
    commands.clear();
    clipEmpty = false;
    texture = nullptr;
    textFlag = false;
    clipIndex = 0;
    rects.clear();
    shapes.clear();
    mStackClips.clear();
    // Record 0 is the one without shapes or mask. It has to be there from the start, because 0 is
    // the answer wherever no record applies.
    clipData.assign(1, UIClipData{});
    currentClip = 0;
    // The numbers in the index refer to the records just removed, so it has to be emptied with
    // them.
    ForgetRecordIndex();
    mStackClipsStale = false;
}

// Out of line even in the flattened quad adds: a new command is rare there,
// and its growth inline cost every quad registers.
[[gnu::noinline]] void UIClipTable::AddDrawRange(const renderer::Texture* tex, uint32_t firstIndex, bool flag,
                                                 uint16_t clip)
{
    // The quad joins the last range only if that command is a range and texture, flag and clip all
    // match. This works because a quad's six indices directly follow those of the quad before it.
    if (!commands.empty() && tex == texture && commands.back().kind == UIDrawCommand::Kind::DrawRange &&
        textFlag == flag && clipIndex == clip)
    {
        commands.back().indexCount += 6;
        return;
    }
    // The test for an empty list gives the first range its texture command even when the texture
    // is null and equals the initial value.
    if (tex != texture || commands.empty())
    {
        commands.push_back({.kind = UIDrawCommand::Kind::Texture, .texture = tex});
        texture = tex;
    }
    // These members mirror the newest range and are what the next quad is compared with, so
    // whoever appends commands by another way has to update them too, as AppendDrawList does.
    commands.push_back({.firstIndex = firstIndex, .indexCount = 6, .textFlag = flag, .clipIndex = clip});
    textFlag = flag;
    clipIndex = clip;
}

// Gives the record for the rounded shapes now on the stack, from the innermost outwards and at
// most four. Shapes without rounding are passed over, because the stacked rectangles already cover
// them. Without a rounded shape the answer is 0.
uint16_t UIClipTable::BuildCurrentClipData()
{
    // The candidate stays on the stack: hashed and compared there, copied
    // only into a new record (every push of a rounded shape asks).
    std::array<const UIClipShape*, 4> rounded{};
    int32_t count = 0;
    for (auto shape = shapes.rbegin(); shape != shapes.rend() && count < 4; ++shape)
        if (shape->IsRounded())
            rounded[static_cast<size_t>(count++)] = &*shape;
    if (count == 0)
        return 0;
    const auto same = [&](const UIClipData& record) {
        // A record with a mask never matches, since the stack itself has none; masks come in only
        // through SetClipMask and MergeClipData.
        if (record.count != count || record.hasMask)
            return false;
        for (int32_t i = 0; i < count; ++i)
            if (!(record.shapes[static_cast<size_t>(i)] == *rounded[static_cast<size_t>(i)]))
                return false;
        return true;
    };
    const auto fill = [&](UIClipData& record) {
        record.count = count;
        for (int32_t i = 0; i < count; ++i)
            record.shapes[static_cast<size_t>(i)] = *rounded[static_cast<size_t>(i)];
    };
    return FindOrAdd(HashShapes(rounded[0], count, nullptr), same, fill);
}

// Combines a record of an appended list with the clip stack of this one. The transformed source
// shapes come first as the inner ones, then the rounded shapes of this stack until four are
// reached. A source with three shapes leaves room for one more, the innermost of the stack.
uint16_t UIClipTable::MergeClipData(const UIClipData& from, Vec2 scale, Vec2 origin, Vec2 offset)
{
    UIClipData data;
    // Keeps the loops below inside the four shape slots.
    data.count = std::clamp(from.count, 0, 4);
    for (int32_t i = 0; i < data.count; ++i)
        data.shapes[static_cast<size_t>(i)] =
            TransformShape(from.shapes[static_cast<size_t>(i)], scale, origin, offset);
    data.hasMask = from.hasMask;
    if (from.hasMask)
        data.mask = TransformShape(from.mask, scale, origin, offset);
    for (auto shape = shapes.rbegin(); shape != shapes.rend() && data.count < 4; ++shape)
        if (shape->IsRounded())
            data.shapes[static_cast<size_t>(data.count++)] = *shape;
    return FindOrAddClipData(data);
}

// The data must not be a reference into clipData, because adding a record may move that vector
// while the data is still to be copied. The callers here pass a local.
uint16_t UIClipTable::FindOrAddClipData(const UIClipData& data)
{
    if (data.count == 0 && !data.hasMask)
        return 0;
    return FindOrAdd(
        HashClip(data), [&](const UIClipData& record) { return record.SameClip(data); },
        [&](UIClipData& record) { record = data; });
}

// Looks a record up by hash with linear probing and adds it when it is new. A slot holds the
// record number plus one, so that 0 can mean free. The hash has to be the one HashClip gives for
// the record that fill writes.
template <class Same, class Fill>
uint16_t UIClipTable::FindOrAdd(uint32_t hash, const Same& same, const Fill& fill)
{
    if (clipData.empty())
        clipData.emplace_back();
    // Brings the index up to date first, so that the search sees every record in clipData.
    IndexRecords();
    // The number of slots is a power of two, which makes this mask a cheap remainder.
    const size_t mask = mSlots.size() - 1;
    for (size_t slot = hash & mask; mSlots[slot] != 0; slot = (slot + 1) & mask)
    {
        const uint32_t record = mSlots[slot] - 1;
        // The stored hash is compared first, which spares most full comparisons of shapes.
        if (mRecordHashes[record] == hash && same(clipData[record]))
            return static_cast<uint16_t>(record);
    }
    // A full table answers with record 0, the one without shapes, instead of adding another.
    if (clipData.size() >= kMaxRecords)
        return 0;
    fill(clipData.emplace_back());
    const auto record = static_cast<uint32_t>(clipData.size() - 1);
    // The search above ended at a free slot; it stays where the record
    // goes unless the index has to grow.
    if (mSlots.size() >= 2 * clipData.size() + 2)
    {
        // Only the new record is entered while the slots stay at most half full; otherwise
        // IndexRecords below enlarges the index and files all records again.
        size_t slot = hash & mask;
        while (mSlots[slot] != 0)
            slot = (slot + 1) & mask;
        mRecordHashes.push_back(hash);
        mSlots[slot] = record + 1;
        ++mIndexed;
    }
    else
        IndexRecords();
    return static_cast<uint16_t>(record);
}

// Keeps rects, shapes and mStackClips at the same depth, one entry for each level. A level without
// rounding inherits the number from below, so a later pop can restore the clip without a search.
void UIClipTable::PushShape(const UIRect& rect, const UIClipShape& shape)
{
    const uint16_t below = mStackClips.empty() ? 0 : mStackClips.back();
    rects.push_back(rect);
    shapes.push_back(shape);
    if (shape.IsRounded())
    {
        // Comes after the shape is pushed, because the search reads the stack. currentClip changes
        // only for a rounded shape, so a mask set by SetClipMask stays in force across plain
        // rectangles.
        currentClip = BuildCurrentClipData();
        mStackClips.push_back(currentClip);
    }
    else
        mStackClips.push_back(below);
}

// The stack must not be empty, which PopClipRect checks. Rounding is read before the shape goes,
// as it decides whether the current clip has to be restored.
void UIClipTable::PopShape()
{
    const bool rounded = shapes.back().IsRounded();
    rects.pop_back();
    shapes.pop_back();
    mStackClips.pop_back();
    // An empty stack holds no numbers that could be out of date.
    if (shapes.empty())
        mStackClipsStale = false;
    if (rounded)
        currentClip = StackClip();
}

// Gives the record of the stack alone, without any mask. Normally that is the number kept for the
// top level; after records were changed in place it is worked out again from the shapes.
uint16_t UIClipTable::StackClip()
{
    if (mStackClipsStale)
        return BuildCurrentClipData();
    return mStackClips.empty() ? 0 : mStackClips.back();
}

// To be called after records were edited in place. Their stored hashes no longer fit, and the
// numbers kept for the stack now lead to altered shapes; with an empty stack there are no such
// numbers.
void UIClipTable::RecordsChanged()
{
    ForgetRecordIndex();
    mStackClipsStale = !shapes.empty();
}

void UIClipTable::ForgetRecordIndex()
{
    // Clearing the slots is skipped when nothing was indexed. They keep their size, so the next
    // fill need not allocate.
    if (mIndexed > 0)
        std::fill(mSlots.begin(), mSlots.end(), 0);
    mRecordHashes.clear();
    mIndexed = 0;
}

// Catches the index up with clipData, whose records may also have been replaced or removed outside
// FindOrAdd.
void UIClipTable::IndexRecords()
{
    // Fewer records than were indexed means that some are gone, so the index starts over.
    if (mIndexed > clipData.size())
        ForgetRecordIndex();
    if (mIndexed == clipData.size())
        return;
    // At most half full, so that a probe soon meets a free slot.
    if (mSlots.size() < 2 * clipData.size() + 2)
    {
        // Doubling from 64 keeps the size a power of two. 64 slots serve up to 31 records, as 2 *
        // 31 + 2 = 64; the 32nd record raises the size to 128. A record's slot depends on the
        // size, so all are then entered again.
        size_t size = 64;
        while (size < 2 * clipData.size() + 2)
            size *= 2;
        mSlots.assign(size, 0);
        mRecordHashes.clear();
        mIndexed = 0;
    }
    while (mIndexed < clipData.size())
        IndexRecord(static_cast<uint32_t>(mIndexed++));
}

void UIClipTable::IndexRecord(uint32_t record)
{
    const UIClipData& data = clipData[record];
    const uint32_t hash = HashClip(data);
    // Pushed even when the record turns out to be a duplicate, because mRecordHashes is indexed by
    // record number. For the same reason records have to be entered in rising order.
    mRecordHashes.push_back(hash);
    const size_t mask = mSlots.size() - 1;
    size_t slot = hash & mask;
    for (; mSlots[slot] != 0; slot = (slot + 1) & mask)
    {
        // An equal record before it keeps answering for both.
        const uint32_t earlier = mSlots[slot] - 1;
        if (mRecordHashes[earlier] == hash && clipData[earlier].SameClip(data))
            return;
    }
    mSlots[slot] = record + 1;
}

// Flattened as PushQuad is.
[[gnu::flatten]] void UIGlyphList::AddQuad(const UIRect& rect, const UIRect& uv, Colori color,
                                           const renderer::Texture* tex, const UIParams& words,
                                           const Colori* secondColor, uint32_t direction)
{
    // The vertex count without this quad, which AppendOptional needs and which is lost once the
    // geometry is added.
    const size_t before = positions.size();
    AppendGeometry(positions, uvs, indices, rect, uv);
    // Direction 1 runs the gradient from the left edge, vertices 0 and 1, to the right one. Any
    // other value runs it from vertices 0 and 3 to vertices 1 and 2.
    if (!secondColor)
        colors.insert(colors.end(), 4, color);
    else if (direction == 1)
        colors.insert(colors.end(), {color, color, *secondColor, *secondColor});
    else
        colors.insert(colors.end(), {color, *secondColor, *secondColor, color});
    for (size_t i = 0; i < params.size(); ++i)
        if (words[i] != 0 || !params[i].empty())
            AppendOptional(params[i], before, words[i]);
    if (tex == texture && !commands.empty() && commands.back().kind == UIDrawCommand::Kind::DrawRange)
    {
        commands.back().indexCount += 6;
        return;
    }
    // The list starts with a null texture, and so does AppendGlyphList when it reads the commands,
    // so a first range without a texture needs no command for it.
    if (tex != texture)
    {
        commands.push_back({.kind = UIDrawCommand::Kind::Texture, .texture = tex});
        texture = tex;
    }
    // The six indices are already in the stream, so the range starts six before its end.
    commands.push_back({.firstIndex = static_cast<uint32_t>(indices.size() - 6), .indexCount = 6});
}

void UIGlyphList::Clear()
{
    commands.clear();
    positions.clear();
    uvs.clear();
    colors.clear();
    for (auto& stream : params)
        stream.clear();
    indices.clear();
    // Has to go with the commands: if the old texture were kept, the next quad using it would get
    // a range with no texture command before it.
    texture = nullptr;
}

// Counts the elements in use, not the capacity reserved for them.
uint64_t UIGlyphList::GetMemoryUsage() const
{
    uint64_t bytes = commands.size() * sizeof(UIDrawCommand) + positions.size() * sizeof(positions[0]) +
                     uvs.size() * sizeof(uvs[0]) + colors.size() * sizeof(Colori) + indices.size() * sizeof(uint32_t);
    for (const auto& stream : params)
        bytes += stream.size() * sizeof(uint32_t);
    return bytes;
}

uint64_t UIDrawList::GetMemoryUsage() const
{
    uint64_t bytes = positions.size() * sizeof(positions[0]) + uvs.size() * sizeof(uvs[0]) +
                     colors.size() * sizeof(Colori) + corners.size() * sizeof(uint32_t) +
                     indices.size() * sizeof(uint32_t);
    for (const auto& stream : params)
        bytes += stream.size() * sizeof(uint32_t);
    // Covers the commands, the clip stack and the records; the slots and hashes of the record
    // index are not counted.
    if (clipTable)
        bytes += sizeof(UIClipTable) + clipTable->commands.size() * sizeof(UIDrawCommand) +
                 clipTable->rects.size() * sizeof(UIRect) + clipTable->shapes.size() * sizeof(UIClipShape) +
                 clipTable->clipData.size() * sizeof(UIClipData);
    return bytes;
}

// The owner is told while the slot still holds its object. Clearing both afterwards makes a second
// Release do nothing.
void UIMeshSlot::Release()
{
    if (owner)
        owner->DestroyMesh(this);
    object = nullptr;
    owner = nullptr;
}

// Without a table the list silently ignores quads, clips and appended lists. One that exists is
// kept with its contents.
void UIDrawList::EnsureClipTable()
{
    if (!clipTable)
        clipTable = std::make_unique<UIClipTable>();
}

// Flattened: PushQuad and the range inserts' common case then sit inline,
// as the single appends' did; a new draw range and the optional words stay
// calls.
[[gnu::flatten]] void UIDrawList::AddQuad(const UIRect& r, const UIRect& uv, Colori color,
                                          const renderer::Texture* texture, const UIParams& words,
                                          const UICornerColors* cornerColors)
{
    if (!clipTable)
        return;
    const UIRect& c = clipRect;
    // Drops a quad wholly outside the clip, including one that only touches it: with a clip ending
    // at x = 100, a quad starting at 100 is gone. A quad partly inside is kept uncut; cutting is
    // left to AddClipped.
    if (!ClipsNothing(c) && (r[2] <= c[0] || r[0] >= c[2] || r[3] <= c[1] || r[1] >= c[3]))
        return;
    PushQuad(r, uv, color, cornerColors, texture, words);
}

void UIDrawList::PushQuad(const UIRect& r, const UIRect& uv, Colori color, const UICornerColors* cornerColors,
                          const renderer::Texture* texture, const UIParams& words)
{
    const size_t before = positions.size();
    // The draw range first: the colours below are bytes, whose stores the
    // compiler must assume to touch the table it would read again after.
    UIClipTable& table = *clipTable;
    // A non-zero word 0 marks the quad for the text flag, so quads with and without it never share
    // a range.
    const bool flag = words[0] != 0;
    // The common case of AddDrawRange: the quad joins the last range.
    if (!table.commands.empty() && texture == table.texture && table.textFlag == flag &&
        table.clipIndex == table.currentClip && table.commands.back().kind == UIDrawCommand::Kind::DrawRange)
        table.commands.back().indexCount += 6;
    else
        table.AddDrawRange(texture, static_cast<uint32_t>(indices.size()), flag, table.currentClip);
    AppendGeometry(positions, uvs, indices, r, uv);
    Colori* const k = colors.Grow(4);
    if (cornerColors)
        std::memcpy(k, cornerColors->data(), sizeof(UICornerColors));
    else
    {
        // Two wide stores of the colour twice over: four colours built on
        // the stack and copied would meet a load wider than their stores.
        const uint64_t twice = uint64_t{std::bit_cast<uint32_t>(color)} * 0x100000001ULL;
        std::memcpy(static_cast<void*>(k), &twice, sizeof twice);
        std::memcpy(static_cast<void*>(k + 2), &twice, sizeof twice);
    }
    // Most quads carry no optional word and most lists no optional stream.
    const bool anyWord = (words[0] | words[1] | words[2] | words[3] | words[4]) != 0;
    // A stream that has been started needs an entry from every later quad, even one whose words
    // are all zero, or its entries would no longer line up with the vertices.
    if (anyWord || !params[0].empty() || !params[1].empty() || !params[2].empty() || !params[3].empty() ||
        !params[4].empty() || !corners.empty())
        AppendQuadWords(params, corners, before, words);
}

// Cuts a quad to the clip rectangle and moves its texture coordinates along. With zeroDropsAll the
// rectangle is always applied as it stands; without it, a rectangle that ClipsNothing accepts lets
// the quad through whole.
void UIDrawList::AddClipped(const UIRect& r, const UIRect& uv, Colori color, const renderer::Texture* texture,
                            const UIParams& words, const UICornerColors* cornerColors, bool zeroDropsAll)
{
    const UIRect& c = clipRect;
    if (!zeroDropsAll && ClipsNothing(c))
        return AddQuad(r, uv, color, texture, words, cornerColors);
    if (r[0] >= c[0] && r[1] >= c[1] && r[2] <= c[2] && r[3] <= c[3])
        return AddQuad(r, uv, color, texture, words, cornerColors);
    const UIRect cut{std::max(r[0], c[0]), std::max(r[1], c[1]), std::min(r[2], c[2]), std::min(r[3], c[3])};
    // A cut without area draws nothing.
    if (!(cut[2] - cut[0] > 0) || !(cut[3] - cut[1] > 0))
        return;
    // Texture change per unit of position; an edge of zero length gets 0 instead of a division by
    // zero. A quad from x = 0 to 10 with u from 0 to 1 has du = 0.1, so a cut at x = 4 starts at u
    // = 0.4.
    const float du = r[2] != r[0] ? (uv[2] - uv[0]) / (r[2] - r[0]) : 0;
    const float dv = r[3] != r[1] ? (uv[3] - uv[1]) / (r[3] - r[1]) : 0;
    // Each edge is worked out from its own original value, so an edge that is not cut keeps its
    // texture coordinate exactly.
    const UIRect cutUv{uv[0] + (cut[0] - r[0]) * du, uv[1] + (cut[1] - r[1]) * dv, uv[2] + (cut[2] - r[2]) * du,
                       uv[3] + (cut[3] - r[3]) * dv};
    AddQuad(cut, cutUv, color, texture, words, cornerColors);
}

void UIDrawList::AddQuadClipped(const UIRect& rect, const UIRect& uv, Colori color,
                                const renderer::Texture* texture, const UIParams& words,
                                const UICornerColors* cornerColors)
{
    if (clipTable)
        AddClipped(rect, uv, color, texture, words, cornerColors, true);
}

// Copies a prepared text into this list, scaled about the origin and then moved. A first pass only
// checks whether the text can be copied as a block; if not, nothing has been written yet and the
// loop at the end adds it quad by quad with clipping and fading.
void UIDrawList::AppendGlyphList(const UIGlyphList& glyphs, Vec2 translation, float opacity, float scale,
                                 Vec2 origin)
{
    if (!clipTable)
        return;
    const bool scaled = scale != 1;
    const auto place = [scaled, scale, translation, origin](Vec2 p) {
        if (scaled)
            p = {(p.x - origin.x) * scale + origin.x, (p.y - origin.y) * scale + origin.y};
        return Vec2{p.x + translation.x, p.y + translation.y};
    };
    // The text's word streams that hold anything, and their lengths.
    std::array<const uint32_t*, 5> sourceWords{};
    std::array<size_t, 5> sourceCounts{};
    for (size_t w = 0; w < sourceWords.size(); ++w)
        if (!glyphs.params[w].empty())
        {
            sourceWords[w] = glyphs.params[w].data();
            sourceCounts[w] = glyphs.params[w].size();
        }
    // A vertex beyond the end of a word stream, or a stream that is empty, reads as 0.
    const auto word = [&](size_t w, uint32_t v0) { return v0 < sourceCounts[w] ? sourceWords[w][v0] : 0; };
    const bool cornerWords = sourceCounts[1] || sourceCounts[2] || sourceCounts[3] || sourceCounts[4];

    // A text wholly inside the clip and not faded (the common case) goes in
    // at once, each quad written as adding it alone would write it (AddQuad
    // keeps no quad without area on the clip's edge). It has to be a text
    // as UIGlyphList builds it, quad k on vertices 4k to 4k + 3, so that its
    // streams are read straight through; any other goes quad by quad.
    const UIRect c = clipRect;
    const bool unclipped = ClipsNothing(c);
    const size_t before = positions.size();
    std::array<size_t, 5> paramSizes{};
    // The block copy extends each optional stream from its present end, so each has to be either
    // empty or exactly one entry per vertex long.
    bool inSync = corners.empty() || corners.size() == before;
    for (size_t w = 0; w < params.size(); ++w)
    {
        paramSizes[w] = params[w].size();
        inSync = inSync && (paramSizes[w] == 0 || paramSizes[w] == before);
    }
    const Vec2* const sourcePositions = glyphs.positions.data();
    const Vec2* const sourceUvs = glyphs.uvs.data();
    const uint32_t* const sourceIndices = glyphs.indices.data();
    const size_t sourceIndexCount = glyphs.indices.size();
    const size_t sourceVertexCount = std::min(std::min(glyphs.positions.size(), glyphs.colors.size()), glyphs.uvs.size());
    bool whole = opacity == 1 && inSync;
    uint32_t quads = 0;
    for (const UIDrawCommand& command : glyphs.commands)
    {
        if (!whole)
            break;
        if (command.kind == UIDrawCommand::Kind::Texture)
            continue;
        // Widened before the addition so that the sum cannot wrap, and limited to the indices that
        // exist. The loop then ignores a rest of fewer than six.
        const size_t end = std::min<size_t>(size_t{command.firstIndex} + command.indexCount, sourceIndexCount);
        bool fits = true;
        for (size_t i = command.firstIndex; i + 6 <= end; i += 6)
        {
            const uint32_t v0 = sourceIndices[i];
            const uint32_t v2 = sourceIndices[i + 2];
            // The third quad, with two counted before it, has to use vertices 8 and 10. Only then
            // can the streams be copied straight through without following the indices.
            const uint32_t expected = 4 * quads;
            ++quads;
            if (v0 != expected || v2 != expected + 2 || size_t{expected} + 3 >= sourceVertexCount)
            {
                fits = false;
                break;
            }
            const Vec2 p0 = place(sourcePositions[v0]);
            const Vec2 p2 = place(sourcePositions[v2]);
            fits = fits && (unclipped || HoldsWhole(c, p0, p2));
        }
        whole = fits;
    }
    if (whole)
    {
        const size_t vertices = 4 * size_t{quads};
        const size_t firstIndex = indices.size();
        // From here on the text is known to fit, so every stream grows to its final size once and
        // is then written in place.
        positions.resize(before + vertices);
        uvs.resize(before + vertices);
        colors.resize(before + vertices);
        indices.resize(firstIndex + 6 * size_t{quads});
        // Locals: the colours are bytes, and after a byte store the compiler
        // would read any member again.
        Vec2* const p = positions.data() + before;
        Vec2* const t = uvs.data() + before;
        uint32_t* const index = indices.data() + firstIndex;
        std::memcpy(colors.data() + before, glyphs.colors.data(), vertices * sizeof(Colori));
        for (uint32_t k = 0; k < quads; ++k)
        {
            const Vec2 p0 = place(sourcePositions[4 * k]);
            const Vec2 p2 = place(sourcePositions[4 * k + 2]);
            Vec2* const q = p + 4 * k;
            q[0] = p0;
            // The other two corners follow from the opposite ones, because scaling and moving keep
            // the quad's edges parallel to the axes.
            q[1] = {p0.x, p2.y};
            q[2] = p2;
            q[3] = {p2.x, p0.y};
            const Vec2 t0 = sourceUvs[4 * k];
            const Vec2 t2 = sourceUvs[4 * k + 2];
            Vec2* const u = t + 4 * k;
            u[0] = t0;
            u[1] = {t0.x, t2.y};
            u[2] = t2;
            u[3] = {t2.x, t0.y};
            uint32_t* const i = index + 6 * k;
            const auto n = static_cast<uint32_t>(before + 4 * k);
            WriteQuadIndices(i, n);
        }
        // An optional stream the list lacks starts only for a non-zero word.
        for (size_t w = 0; w < params.size(); ++w)
        {
            // A quad's word is taken from its first vertex and written for all four, as
            // AppendOptional does.
            bool kept = paramSizes[w] != 0;
            for (uint32_t k = 0; k < quads && !kept && sourceCounts[w]; ++k)
                kept = word(w, 4 * k) != 0;
            if (!kept)
                continue;
            std::vector<uint32_t>& stream = params[w];
            stream.resize(before, 0);
            for (uint32_t k = 0; k < quads; ++k)
                stream.insert(stream.end(), 4, word(w, 4 * k));
        }
        bool cornersOn = !corners.empty();
        for (uint32_t k = 0; k < quads && (cornersOn || cornerWords); ++k)
        {
            // The corner stream begins at the first quad with one of words 1 to 4. If that is quad
            // 3 of the text, the vertices before the text and the twelve of quads 0 to 2 get
            // zeros.
            if (!cornersOn && (word(1, 4 * k) || word(2, 4 * k) || word(3, 4 * k) || word(4, 4 * k)))
            {
                cornersOn = true;
                corners.resize(before + 4 * k, 0);
            }
            if (cornersOn)
                corners.insert(corners.end(), kCornerCodes.begin(), kCornerCodes.end());
        }
        // Each quad joins the range the last one went into when nothing
        // differs, as AddDrawRange decides; without text flags that is a
        // whole source range at a time.
        const uint16_t clip = clipTable->currentClip;
        const renderer::Texture* texture = nullptr;
        uint32_t k = 0;
        for (const UIDrawCommand& command : glyphs.commands)
        {
            if (command.kind == UIDrawCommand::Kind::Texture)
            {
                texture = command.texture;
                continue;
            }
            const size_t end = std::min<size_t>(size_t{command.firstIndex} + command.indexCount, sourceIndexCount);
            // The comparison comes first because the difference is unsigned and would wrap for a
            // range that starts beyond the indices.
            const uint32_t count = end >= command.firstIndex + 6 ? static_cast<uint32_t>((end - command.firstIndex) / 6) : 0;
            for (uint32_t j = 0; j < count;)
            {
                // A source range has to be split where the text flag changes: flags 0, 0, 1 give a
                // run of two quads and a run of one.
                const bool flag = word(0, 4 * (k + j)) != 0;
                uint32_t run = 1;
                while (j + run < count && sourceCounts[0] && (word(0, 4 * (k + j + run)) != 0) == flag)
                    ++run;
                if (!sourceCounts[0])
                    run = count - j;
                // This call accounts for the first quad of the run and the next line for the rest:
                // a run of three adds 6 and then 12 indices.
                clipTable->AddDrawRange(texture, static_cast<uint32_t>(firstIndex + 6 * size_t{k + j}), flag, clip);
                clipTable->commands.back().indexCount += 6 * (run - 1);
                j += run;
            }
            // Counts quads across all commands, so that k + j stays the quad's number within the
            // whole text.
            k += count;
        }
        return;
    }

    const auto forEachQuad = [&glyphs](auto&& visit) {
        const uint32_t* const sourceIndices = glyphs.indices.data();
        const size_t indexCount = glyphs.indices.size();
        // A quad whose corners any stream lacks is skipped, not read past.
        const size_t vertexCount = std::min(glyphs.positions.size(), glyphs.uvs.size());
        const size_t colorCount = glyphs.colors.size();
        const renderer::Texture* texture = nullptr;
        for (const UIDrawCommand& command : glyphs.commands)
        {
            if (command.kind == UIDrawCommand::Kind::Texture)
            {
                texture = command.texture;
                continue;
            }
            const size_t end = std::min<size_t>(size_t{command.firstIndex} + command.indexCount, indexCount);
            for (size_t i = command.firstIndex; i + 6 <= end; i += 6)
            {
                const uint32_t v0 = sourceIndices[i];
                const uint32_t v2 = sourceIndices[i + 2];
                // The colours of all four vertices are read below, hence the check up to v0 + 3.
                if (v0 >= vertexCount || v2 >= vertexCount || v0 + 3 >= colorCount)
                    continue;
                visit(texture, v0, v2);
            }
        }
    };
    forEachQuad([&](const renderer::Texture* texture, uint32_t v0, uint32_t v2) {
        const Vec2 p0 = place(glyphs.positions[v0]);
        const Vec2 p2 = place(glyphs.positions[v2]);
        const Vec2 t0 = glyphs.uvs[v0];
        const Vec2 t2 = glyphs.uvs[v2];
        UICornerColors corners{glyphs.colors[v0], glyphs.colors[v0 + 1], glyphs.colors[v0 + 2], glyphs.colors[v0 + 3]};
        // Tested before fading, which treats equal colours equally, so the answer still holds
        // afterwards. A quad of one colour then goes the shorter way, without corner colours.
        const bool uniform = std::all_of(corners.begin(), corners.end(), [&](Colori k) { return k == corners[0]; });
        if (opacity != 1)
            for (Colori& corner : corners)
                corner = Faded(corner, opacity);
        UIParams words{};
        for (size_t w = 0; w < words.size(); ++w)
            words[w] = word(w, v0);
        AddClipped({p0.x, p0.y, p2.x, p2.y}, {t0.x, t0.y, t2.x, t2.y}, corners[0], texture, words,
                   uniform ? nullptr : &corners, false);
    });
}

// With a scale of 1 the origin has no effect, so any value would do for it.
void UIDrawList::AppendGlyphListPlain(const UIGlyphList& glyphs, Vec2 translation, float opacity)
{
    AppendGlyphList(glyphs, translation, opacity, 1, {0, 0});
}

// Appends all streams and commands of another list without testing them against clipRect; rounded
// clips of this list still apply through the merged records. The source has to be a different
// list, as its streams are read while those of this one grow.
void UIDrawList::AppendDrawList(const UIDrawList& source, Vec2 scale, Vec2 origin, Vec2 offset, float opacity)
{
    if (!clipTable || !source.clipTable || (source.positions.empty() && source.clipTable->commands.empty()))
        return;
    const size_t oldVertices = positions.size();
    const auto oldIndices = static_cast<uint32_t>(indices.size());
    const bool moved = scale != Vec2{1, 1} || offset != Vec2{0, 0};
    for (Vec2 p : source.positions)
        positions.push_back(moved ? Vec2{(p.x - origin.x) * scale.x + origin.x + offset.x,
                                         (p.y - origin.y) * scale.y + origin.y + offset.y}
                                  : p);
    uvs.insert(uvs.end(), source.uvs.begin(), source.uvs.end());
    for (Colori c : source.colors)
        colors.push_back(opacity < 1 ? Faded(c, opacity) : c);
    // Keeps an optional stream as long as positions whichever side has it. With 8 vertices here
    // and 4 in the source, a stream found only in the source becomes eight zeros and its four
    // words; one found only here gets four zeros at its end.
    const auto appendStream = [&](std::vector<uint32_t>& to, const std::vector<uint32_t>& from) {
        if (to.empty() && from.empty())
            return;
        to.resize(oldVertices, 0);
        to.insert(to.end(), from.begin(), from.end());
        to.resize(positions.size(), 0);
    };
    for (size_t i = 0; i < params.size(); ++i)
        appendStream(params[i], source.params[i]);
    appendStream(corners, source.corners);
    // The source's indices count from its own first vertex, so they move up by the vertices
    // already here.
    for (uint32_t index : source.indices)
        indices.push_back(index + static_cast<uint32_t>(oldVertices));

    // Each source record once.
    std::vector<int32_t> remapped(source.clipTable->clipData.size(), -1);
    const auto merge = [&](uint16_t sourceIndex) -> uint16_t {
        if (sourceIndex >= remapped.size())
            return 0;
        if (remapped[sourceIndex] >= 0)
            return static_cast<uint16_t>(remapped[sourceIndex]);
        const uint16_t index =
            clipTable->MergeClipData(source.clipTable->clipData[sourceIndex], scale, origin, offset);
        remapped[sourceIndex] = index;
        return index;
    };
    for (UIDrawCommand command : source.clipTable->commands)
    {
        // The table's texture, flag and clip follow the copied commands, so that the next quad
        // added is compared with the range that really is last.
        if (command.kind == UIDrawCommand::Kind::Texture)
            clipTable->texture = command.texture;
        else
        {
            command.firstIndex += oldIndices;
            command.clipIndex = merge(command.clipIndex);
            clipTable->textFlag = command.textFlag;
            clipTable->clipIndex = command.clipIndex;
        }
        clipTable->commands.push_back(command);
    }
    // The four version counters go up because positions, texture coordinates, colours and indices
    // may all have changed.
    ++positionVersion;
    ++uvVersion;
    ++colorVersion;
    ++indexVersion;
}

// Changes the list in place. Only the versions of the streams actually touched go up, so a pure
// fade leaves the position version as it was.
void UIDrawList::Transform(Vec2 scale, Vec2 origin, Vec2 offset, float opacity)
{
    if (scale != Vec2{1, 1} || offset != Vec2{0, 0})
    {
        for (Vec2& p : positions)
            p = {(p.x - origin.x) * scale.x + origin.x + offset.x, (p.y - origin.y) * scale.y + origin.y + offset.y};
        if (clipTable)
        {
            for (UIClipData& data : clipTable->clipData)
                for (int32_t i = 0; i < data.count; ++i)
                    data.shapes[static_cast<size_t>(i)] =
                        TransformShape(data.shapes[static_cast<size_t>(i)], scale, origin, offset);
            // The shapes were edited inside their records, so the hashes and the record numbers
            // kept for the clip stack have to be renewed before the next search.
            clipTable->RecordsChanged();
        }
        ++positionVersion;
    }
    // An opacity of 1 or more leaves the colours alone.
    if (opacity < 1)
    {
        for (Colori& c : colors)
            c = Faded(c, opacity);
        ++colorVersion;
    }
}

// Replaces the four basic streams with one quad, in the same corner order as AppendGeometry.
// Commands, clip table and optional streams are not touched.
void UIDrawList::SetSingleQuad(const UIRect& r, const UIRect& uv, Colori color)
{
    positions = {{r[0], r[1]}, {r[0], r[3]}, {r[2], r[3]}, {r[2], r[1]}};
    uvs = {{uv[0], uv[1]}, {uv[0], uv[3]}, {uv[2], uv[3]}, {uv[2], uv[1]}};
    colors.assign(4, color);
    indices = {0, 1, 2, 0, 2, 3};
    ++positionVersion;
    ++uvVersion;
    ++colorVersion;
    ++indexVersion;
}

// Empties every stream and raises all four versions. The clip table is reset but not freed, so the
// list goes on accepting quads.
void UIDrawList::Clear()
{
    positions.clear();
    uvs.clear();
    colors.clear();
    for (auto& stream : params)
        stream.clear();
    corners.clear();
    indices.clear();
    ++positionVersion;
    ++uvVersion;
    ++colorVersion;
    ++indexVersion;
    if (clipTable)
        clipTable->Reset();
}

// Narrows the clip to the part shared with the level below: 50 to 200 inside 0 to 100 leaves 50 to
// 100. Returns false and pushes nothing when no area is left, so a caller may pop only after a
// true result.
bool UIDrawList::PushClip(const UIRect& rect, const UIClipShape& shape)
{
    if (!clipTable)
        return false;
    UIRect r = rect;
    if (!clipTable->rects.empty())
    {
        const UIRect& top = clipTable->rects.back();
        r = {std::max(r[0], top[0]), std::max(r[1], top[1]), std::min(r[2], top[2]), std::min(r[3], top[3])};
    }
    // Written as a negated comparison so that a size that is not a number is refused as well.
    if (!(r[2] - r[0] > 0) || !(r[3] - r[1] > 0))
        return false;
    clipRect = r;
    clipTable->clipEmpty = r[0] >= r[2] || r[1] >= r[3];
    // The narrowed rectangle is what gets stored, so the top entry alone describes the whole
    // stack.
    clipTable->PushShape(r, shape);
    return true;
}

bool UIDrawList::PushClipRect(const UIRect& rect)
{
    return PushClip(rect, UIClipShape{});
}

bool UIDrawList::PushClipShape(const UIRect& rect, const UIClipShape& shape)
{
    return PushClip(rect, shape);
}

void UIDrawList::PopClipRect()
{
    if (!clipTable || clipTable->rects.empty())
        return;
    clipTable->PopShape();
    // The level below already holds its intersection with everything under it, so it can be taken
    // back as it is.
    if (!clipTable->rects.empty())
    {
        clipRect = clipTable->rects.back();
        clipTable->clipEmpty = clipRect[0] >= clipRect[2] || clipRect[1] >= clipRect[3];
    }
}

// Sets the clip record for the quads that follow without pushing a level. It holds until the next
// call or until a rounded shape is pushed or popped; a null mask returns to the clip of the stack.
void UIDrawList::SetClipMask(const UIClipShape* shape, const UIClipShape* mask)
{
    if (!clipTable)
        return;
    const uint16_t current = clipTable->StackClip();
    if (!mask)
    {
        clipTable->currentClip = current;
        return;
    }
    // A copy, because the record itself may be shared by other ranges and adding a new one may
    // move clipData.
    UIClipData data = clipTable->clipData[current];
    if (shape && shape->IsRounded())
    {
        // The extra shape goes in front as the innermost and the others move back one place. With
        // A, B, C, D in use, adding S gives S, A, B, C: the outermost drops out and the count
        // stays at 4.
        std::move_backward(data.shapes.begin(), data.shapes.end() - 1, data.shapes.end());
        data.shapes[0] = *shape;
        data.count = std::min(data.count + 1, 4);
    }
    data.mask = *mask;
    data.hasMask = true;
    clipTable->currentClip = clipTable->FindOrAddClipData(data);
}
} // namespace ke::ui
