/*
 * Implements the commands of kvtool: they build demo and terrain scenes, make a sample set, print
 * or rewrite a scene, compare two scenes and stress a paged store. A command checks its arguments
 * first and returns kBadArguments on a bad one, otherwise 0 on success and 1 on failure. Scene
 * builders create an in-memory LayerManager, add layers with their levels, write values through
 * SetValue, rebuild the dictionary and then export. Commands that read a scene go through Load,
 * which puts the failure reason on stderr. That reason can come from text that PrintToStdout
 * collects in two globals, so ForgetProblems has to run before the step whose failure is to be
 * reported.
 */
#include "Tools/kvtool/Commands.h"

#include "Core/System/LogSetup.h"
#include "Database/KvScene.h"
#include "kv_t/PrintStream.h"
#include "kv_t/tSampleAttr.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace ke::kvtool
{
namespace
{
using namespace ke::database;

constexpr int kDefaultDemoRadius = 60;
constexpr uint32_t kDemoLods = 4;

// Coordinates widen to 64 bits before squaring, so int32 callers cannot overflow the products. The
// boundary counts as inside.
bool InSphere(int64_t x, int64_t y, int64_t z, int64_t r) { return x * x + y * y + z * z <= r * r; }

// The manager owns the layer and the caller gets a plain pointer. The layer ends up with kDemoLods
// levels, the count MakeDemo loops over when it calls GetLod.
ILayer* AddLayer(LayerManager& m, const char* name, uint32_t method)
{
    ILayer* layer = m.GetLayer(int32_t(m.CreateLayer()));
    layer->name = name;
    layer->SetLodGenMethod(method, true);
    layer->contentType = 4;
    layer->dictionaryReferenceFlag = 1;
    layer->AddLod(3, 0);
    for (uint32_t l = 1; l < kDemoLods; ++l)
        layer->AddNextLod();
    return layer;
}

// Writes one value of the layer's width at DC position p.
void SetValue(VLod& lod, CellPos p, uint32_t value)
{
    // CellOf picks the BT that holds p and SlotOf the voxel's index inside it, so the same p can
    // be passed to any level and lands in that level's voxel.
    BtHandle& h = lod.GetCachedBtForWrite(lod.CellOf(p));
    uint8_t* bt = h.GetBtForWrite();
    const uint32_t n = lod.SlotOf(p);
    // The width code is the base-2 logarithm of the bits per value: 0 is 1 bit, 2 is 4 bits, 3 is
    // 8, 4 is 16 and 5 is 32. With any other code nothing is written.
    switch (lod.GetValueWidthCode())
    {
    // One-bit layers ignore value: the bit is only ever set, never cleared. Slot 13 is bit 5 of
    // byte 1.
    case 0: bt[n >> 3] = uint8_t(bt[n >> 3] | (1u << (n & 7))); break;
    // Two values share a byte, the even slot in the low half. Slot 5 goes to the high half of byte
    // 2; the mask first clears the old value there and keeps slot 4.
    case 2: bt[n >> 1] = uint8_t((bt[n >> 1] & ~(15u << ((n & 1) * 4))) | ((value & 15) << ((n & 1) * 4))); break;
    case 3: bt[n] = uint8_t(value); break;
    // Copies the low two bytes of value, which relies on a little-endian machine.
    case 4: std::memcpy(bt + 2 * n, &value, 2); break;
    case 5: std::memcpy(bt + 4 * n, &value, 4); break;
    default: break;
    }
}

// The voxels of the level whose value is not 0: a BT holds 64 bytes of
// values of the level's width.
uint64_t SetVoxelCount(VLod& lod)
{
    constexpr uint32_t kBtBytes = 64;
    // Code 0 gives 1 bit and 512 values per BT; code 4 gives 16 bits and 32 values.
    const uint32_t bits = 1u << lod.GetValueWidthCode();
    uint64_t n = 0;
    for (ReadBtIterator it = lod.ReadBtIteratorAll(false); it.IsValid(); it.Next())
    {
        const uint8_t* bt = it.HasBt() ? it.GetBt() : nullptr;
        if (!bt)
            continue;
        // Values narrower than a byte are shifted out and masked one at a time. Wider ones span
        // bits / 8 bytes and count once if any of those bytes is not 0, so a 16-bit 0x0100 is one
        // voxel even though its low byte is 0.
        if (bits < 8)
            for (uint32_t i = 0; i < kBtBytes; ++i)
                for (uint32_t at = 0; at < 8; at += bits)
                    n += (bt[i] >> at & ((1u << bits) - 1)) != 0 ? 1 : 0;
        else
            for (uint32_t i = 0; i < kBtBytes; i += bits / 8)
                n += std::any_of(bt + i, bt + i + bits / 8, [](uint8_t b) { return b != 0; }) ? 1 : 0;
    }
    return n;
}

// The first line printed in red since ForgetProblems, without its newline. PrintToStdout appends
// to it and Refused reads it.
std::string g_firstPrintedError;
// Set once the newline has arrived. Until then the text may be a fragment and Refused does not use
// it; afterwards later red text leaves it alone.
bool g_firstPrintedErrorComplete = false;

// Forgets the problems met so far.
void ForgetProblems()
{
    // The result is dropped on purpose: the call is made to discard an earlier logged problem, so
    // it is not blamed for the next failure.
    TakeFirstLoggedProblem();
    g_firstPrintedError.clear();
    g_firstPrintedErrorComplete = false;
}

// One line on stderr for a step that failed: the first problem since
// ForgetProblems, logged or else printed.
void Refused(std::string_view what, std::string_view subject, const char* otherwise)
{
    // The otherwise text stands in when no complete red line was captured.
    PrintToolFailure("kvtool", what, subject, g_firstPrintedErrorComplete ? g_firstPrintedError.c_str() : otherwise);
}

// Null after one line on stderr that names the reason.
std::unique_ptr<LayerManager> Load(const std::string& path)
{
    auto m = LayerManager::CreateInMemory(13);
    // Must come before the import. Verify loads two scenes in a row, and the second failure would
    // otherwise show the first one's reason.
    ForgetProblems();
    if (!ImportKvScene(*m, path, nullptr, nullptr))
    {
        Refused("load", path, "not a readable .kv scene");
        return nullptr;
    }
    return m;
}

// Reads a decimal number with an optional unit right behind it: "16MiB" splits at used = 2 into 16
// and "MiB" and gives 16 * 1048576 = 16777216. Units are case-sensitive. An unknown one, including
// one after a space, makes scale 0, so the result is false and bytes is not to be used.
bool ParseSize(std::string_view text, uint64_t& bytes)
{
    size_t used = 0;
    const std::string s(text);
    const unsigned long long v = std::stoull(s, &used);
    const std::string unit = s.substr(used);
    const uint64_t scale = unit.empty() || unit == "B" ? 1 : unit == "KiB" ? 1024 : unit == "MiB" ? 1 << 20
                         : unit == "GiB"                  ? uint64_t(1) << 30
                                                          : 0;
    bytes = v * scale;
    return scale != 0;
}
} // namespace

// Load sits in the unnamed namespace and cannot be linked from elsewhere; this is its outside
// name.
std::unique_ptr<LayerManager> LoadKv(const std::string& path) { return Load(path); }

void PrintToStdout(const char* text)
{
    std::fputs(text, stdout);
    // All text reaches stdout, but only red text is collected, and only until the first line is
    // complete.
    if (kvOut.GetMsgType() != kvMsgRed || g_firstPrintedErrorComplete)
        return;
    // A message may arrive in pieces: "bad " and then "file\n" become "bad file". Whatever follows
    // the newline is cut off.
    g_firstPrintedError += text;
    if (const size_t end = g_firstPrintedError.find('\n'); end != std::string::npos)
    {
        g_firstPrintedError.resize(end);
        g_firstPrintedErrorComplete = true;
    }
}

// Writes a solid ball, plus material and normal values on an outer shell. The output path comes
// first; the only other accepted form adds --radius and a number.
int MakeDemo(std::span<const std::string_view> arguments)
{
    int radius = kDefaultDemoRadius;
    if (arguments.size() == 3 && arguments[1] == "--radius")
        radius = std::stoi(std::string(arguments[2]));
    else if (arguments.size() != 1)
        return kBadArguments;
    auto m = LayerManager::CreateInMemory(13);
    ILayer* solid = AddLayer(*m, "solid", 10);
    ILayer* material = AddLayer(*m, "material", 12);
    ILayer* normal = AddLayer(*m, "normal", 14);
    for (uint32_t l = 0; l < kDemoLods; ++l)
    {
        // The radius halves per level in that level's own voxels: 60, 30, 15 and 7 for the
        // default.
        const int32_t r = radius >> l;
        for (int32_t z = -r; z <= r; ++z)
            for (int32_t y = -r; y <= r; ++y)
                for (int32_t x = -r; x <= r; ++x)
                {
                    if (!InSphere(x, y, z, r))
                        continue;
                    // Shifting by l turns level voxels back into finest units, which SetValue
                    // expects: x = -3 at level 2 is -12. Shifting a negative number is well
                    // defined from C++20 on, which std::span needs anyway.
                    const CellPos p{x << l, y << l, z << l};
                    SetValue(*solid->GetLod(l), p, 1);
                    // Only voxels beyond r - 2 get a material and a normal. At level 1 of the
                    // default ball that is the zone between radius 28 and 30.
                    if (!InSphere(x, y, z, r - 2))
                    {
                        // Gives 1 to 8, never 0, because a 0 value counts as unset. The mask also
                        // handles negative sums: -1 & 7 is 7, which gives 8.
                        SetValue(*material->GetLod(l), p, uint32_t(1 + ((x + y + z) & 7)));
                        // Packs the low byte of x under the low byte of y, so x = -1 is stored as
                        // 0xFF.
                        SetValue(*normal->GetLod(l), p, uint32_t((x & 0xFF) | (y & 0xFF) << 8));
                    }
                }
    }
    m->RebuildBtDictionary();
    return ExportKvScene(*m, std::string(arguments[0]), nullptr, nullptr) ? 0 : 1;
}

int MakeHUSet(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 1)
        return kBadArguments;
    const std::string path(arguments[0]);
    using KE_SAMPLE_ATTR::_HUSet;
    // An absent set is made; a file already there is checked as the
    // programs load it (a wrong one is reported, and kept).
    const bool absent = !std::filesystem::exists(path);
    const int made = absent ? _HUSet::Generate(path.c_str(), 0) : _HUSet::LoadOrGenerate(path.c_str(), 0);
    // Success also needs the file on disk to load again, even right after it was generated.
    return made == 0 && _HUSet::LoadFromFile(path.c_str()) == 0 ? 0 : 1;
}

int MakeTerrain(std::span<const std::string_view> arguments)
{
    // 1 m voxels by default; the slab's top face at y = H voxels, centred on
    // the origin in x and z.
    int32_t width = 32, height = 4, depth = 32;
    int32_t voxelShift = 13;
    uint32_t lods = 6;
    bool toolLayers = false;
    // The output path is the one argument that is no option, before or after them.
    std::string out;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        if (arguments[i] == "--tool-layers")
        {
            toolLayers = true;
            continue;
        }
        // An argument without leading dashes is the output path, and a second one is refused.
        if (!arguments[i].starts_with("--"))
        {
            if (!out.empty())
                return kBadArguments;
            out = std::string(arguments[i]);
            continue;
        }
        // Every option from here on takes a value. The index moves on to that value, which is why
        // the option's name is read at i - 1 below.
        if (i + 1 >= arguments.size())
            return kBadArguments;
        const std::string value(arguments[++i]);
        if (arguments[i - 1] == "--size")
        {
            if (std::sscanf(value.c_str(), "%dx%dx%d", &width, &height, &depth) != 3 || width <= 0 || height <= 0 ||
                depth <= 0 || width > 4096 || height > 4096 || depth > 4096)
                return kBadArguments;
        }
        else if (arguments[i - 1] == "--sdp")
        {
            voxelShift = std::atoi(value.c_str());
            if (voxelShift < 0 || voxelShift > 20)
                return kBadArguments;
        }
        else if (arguments[i - 1] == "--lods")
        {
            // Text that is no number gives 0, and a negative number wraps to a huge unsigned one,
            // so the range check refuses both.
            lods = uint32_t(std::atoi(value.c_str()));
            if (lods < 1 || lods > 15)
                return kBadArguments;
        }
        else
            return kBadArguments;
    }
    if (out.empty())
        return kBadArguments;
    // Grass green in 11:11:10 bits (red low) and the up normal as an N16
    // code (azimuth code 64, polar code 255).
    constexpr uint32_t kColour = 614u | (1228u << 11) | (205u << 22);
    // The azimuth code takes the low 7 bits and the polar code the bits above: 64 + 255 * 128 =
    // 32704, which fits 16 bits.
    constexpr uint32_t kUp = 64u | (255u << 7);
    auto m = LayerManager::CreateInMemory(13);
    // A layer whose voxels are 2^coarser times the volume's.
    auto add = [&](const char* name, uint32_t kind, int32_t coarser = 0) {
        ILayer* layer = m->GetLayer(int32_t(m->CreateLayer()));
        layer->name = name;
        layer->SetLodGenMethod(kind, true);
        layer->contentType = 4;
        layer->dictionaryReferenceFlag = 1;
        // With the default shift of 13, coarser = 3 starts the layer at 16, so its voxels are 8
        // times as wide as the volume's. All layers get the same number of levels, so one loop
        // over l serves them all.
        layer->AddLod(3, voxelShift + coarser);
        for (uint32_t l = 1; l < lods; ++l)
            layer->AddNextLod();
        return layer;
    };
    ILayer* volume = add("volume", 1);
    ILayer* colour = add("rend/color32", 15);
    ILayer* normal = add("rend/n16", 22);
    // The tools' layers: the surface, the empty change marks, full ambient
    // light, sand over stone and a brick wall on the slab across x = 0.
    const int32_t sandDepth = std::max(1, height / 4);
    // Zero without the tool layers, which makes inWall false everywhere and leaves the plain slab.
    // A height of 4 gives a wall of 2 voxels at y = 4 and 5, and a sand depth of 1.
    const int32_t wallHeight = toolLayers ? std::max(1, height / 2) : 0;
    ILayer* surface = toolLayers ? add("surfmask", 0) : nullptr;
    // The returned pointer is not kept, since no voxel is written to this layer.
    if (toolLayers)
        add("modBT", 1, 3);
    ILayer* ao = toolLayers ? add("rend/ao8", 29, 1) : nullptr;
    ILayer* sand = toolLayers ? add("sand mask", 1) : nullptr;
    ILayer* stone = toolLayers ? add("stone mask", 1) : nullptr;
    ILayer* brick = toolLayers ? add("brick mask", 1) : nullptr;
    // The wall is 2 voxels thick and takes the middle half of the depth: z from -8 to 7 for a
    // depth of 32. A depth below 4 rounds both ends to 0 and leaves no wall.
    const auto inWall = [&](int32_t x, int32_t y, int32_t z) {
        return y >= height && y < height + wallHeight && x >= 0 && x < 2 && z >= -depth / 4 && z < depth / 4;
    };
    // Subtracting the halved size keeps odd sizes whole: a width of 5 covers x from -2 to 2. The
    // wall is part of the solid, so it also gets volume, colour and normal values.
    const auto solid = [&](int32_t x, int32_t y, int32_t z) {
        return (y >= 0 && y < height && x >= -width / 2 && x < width - width / 2 && z >= -depth / 2 &&
                z < depth - depth / 2) ||
               inWall(x, y, z);
    };
    // True if at least one of the six face neighbours is empty; meant for positions already known
    // to be solid. The slab's top voxels under the wall are therefore not surface.
    const auto onSurface = [&](int32_t x, int32_t y, int32_t z) {
        return !solid(x + 1, y, z) || !solid(x - 1, y, z) || !solid(x, y + 1, z) || !solid(x, y - 1, z) ||
               !solid(x, y, z + 1) || !solid(x, y, z - 1);
    };
    // Every level takes every finest position: a coarser voxel is set by
    // each finest one it holds.
    for (uint32_t l = 0; l < lods; ++l)
    {
        for (int32_t z = -depth / 2; z < depth - depth / 2; ++z)
            for (int32_t y = 0; y < height + wallHeight; ++y)
                for (int32_t x = -width / 2; x < width - width / 2; ++x)
                {
                    if (!solid(x, y, z))
                        continue;
                    const CellPos p{x << voxelShift, y << voxelShift, z << voxelShift};
                    SetValue(*volume->GetLod(l), p, 1);
                    SetValue(*colour->GetLod(l), p, kColour);
                    // 16-bit layers keep voxel (x, y, z) at (x, z, y).
                    SetValue(*normal->GetLod(l), {p.x, p.z, p.y}, kUp);
                    if (!toolLayers)
                        continue;
                    SetValue(*ao->GetLod(l), p, 255);
                    if (onSurface(x, y, z))
                        SetValue(*surface->GetLod(l), p, 1);
                    // The wall is tested first because its y also lies above the sand limit and
                    // would otherwise be taken for sand.
                    SetValue(*(inWall(x, y, z) ? brick : y >= height - sandDepth ? sand : stone)->GetLod(l), p, 1);
                }
    }
    m->RebuildBtDictionary();
    return ExportKvScene(*m, out, nullptr, nullptr) ? 0 : 1;
}

int Info(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 1)
        return kBadArguments;
    auto m = Load(std::string(arguments[0]));
    if (!m)
        return 1;
    std::printf("layers: %llu\ndictionary: %llu BTs\n", (unsigned long long)m->GetLayerCount(),
                (unsigned long long)m->GetDictionary()->GetDictionarySize());
    // Walks slots rather than layers, since a slot can be empty and the printed index is the
    // slot's.
    for (uint64_t i = 0; i < m->GetLayerSlotCount(); ++i)
    {
        ILayer* layer = m->GetLayerChecked(int32_t(i));
        if (!layer)
            continue;
        std::printf("layer %llu '%s': %u bits per voxel, method %u, content %u, %u LODs\n", (unsigned long long)i,
                    layer->name.c_str(), 1u << layer->valueWidthCode, layer->GetLodGenMethod(), layer->contentType,
                    layer->GetLodCount());
        for (uint32_t l = 0; l < layer->GetLodCount(); ++l)
        {
            AABB3i cells;
            // Starts as an inverted box, so the min and max test further down tells whether any
            // cell was added.
            cells.InitEmpty(true);
            // An empty level has no bounds to walk (its iterator would warn).
            const bool empty = layer->GetBtCount(l) == 0;
            for (ReadBtIterator it = empty ? ReadBtIterator() : layer->ReadBtIteratorAll(l, false); it.IsValid();
                 it.Next())
            {
                const CellPos c = it.GetBtPosition();
                // The upper corner is one past the cell, so the bounds are half-open: with an edge
                // of 8, cells -1 to 0 print as -8..8.
                cells.Extend({c.x, c.y, c.z, c.x + 1, c.y + 1, c.z + 1});
            }
            // In 64 bits: a far cell's corner passes the int range.
            const int64_t edge = layer->GetLod(l)->GetBtEdge64();
            std::printf("  LOD %u: voxel shift %d, %llu BTs (%llu dictionary), %llu set voxels", l,
                        layer->GetLod(l)->GetVoxelShift(), (unsigned long long)layer->GetBtCount(l),
                        (unsigned long long)layer->GetDictionaryRefCount(l),
                        (unsigned long long)(empty ? 0 : SetVoxelCount(*layer->GetLod(l))));
            if (cells.minX <= cells.maxX)
                std::printf(", bounds (%lld, %lld, %lld)..(%lld, %lld, %lld) data units",
                            (long long)(cells.minX * edge), (long long)(cells.minY * edge),
                            (long long)(cells.minZ * edge), (long long)(cells.maxX * edge),
                            (long long)(cells.maxY * edge), (long long)(cells.maxZ * edge));
            std::printf("\n");
        }
    }
    return 0;
}

// Takes the input path, the output path and then option pairs. All options are checked before the
// scene is loaded, so a bad one costs no work.
int Convert(std::span<const std::string_view> arguments)
{
    if (arguments.size() < 2)
        return kBadArguments;
    KvExportSettings settings;
    // The condition amounts to i < size, so a last option without a value still enters the loop
    // and is refused there.
    for (size_t i = 2; i + 1 < arguments.size() + 1; i += 2)
    {
        if (i + 1 >= arguments.size())
            return kBadArguments;
        if (arguments[i] == "--encoding")
        {
            const std::string_view e = arguments[i + 1];
            // The -1 marks an unknown name and never reaches the export.
            settings.encoding = e == "none" ? 0 : e == "lzma" ? 2 : e == "zstd" ? 3 : -1;
            if (settings.encoding < 0)
                return kBadArguments;
        }
        else if (arguments[i] == "--block-size")
            settings.encBlockMaxSize = std::stoll(std::string(arguments[i + 1]));
        else
            return kBadArguments;
    }
    auto m = Load(std::string(arguments[0]));
    if (!m)
        return 1;
    return ExportKvScene(*m, std::string(arguments[1]), &settings, nullptr) ? 0 : 1;
}

// Compares two scenes and stops at the first difference, which goes to stdout. Without --layer the
// layers are paired by slot, with it by name.
int Verify(std::span<const std::string_view> arguments)
{
    std::string only;
    if (arguments.size() == 4 && arguments[2] == "--layer")
        only = std::string(arguments[3]);
    else if (arguments.size() != 2)
        return kBadArguments;
    auto a = Load(std::string(arguments[0]));
    // The second scene is loaded even if the first failed, so each unreadable file gets its own
    // line on stderr.
    auto b = Load(std::string(arguments[1]));
    if (!a || !b)
        return 1;
    const auto differ = [](const std::string& what) {
        std::printf("differ: %s\n", what.c_str());
        return 1;
    };
    // With equal counts, walking the slots of a is enough: a layer that b keeps beyond them would
    // leave some slot of a without a partner.
    if (only.empty() && a->GetLayerCount() != b->GetLayerCount())
        return differ("layer count");
    uint64_t bts = 0, layers = 0;
    for (uint64_t i = 0; i < a->GetLayerSlotCount(); ++i)
    {
        ILayer* la = a->GetLayerChecked(int32_t(i));
        ILayer* lb = only.empty() ? b->GetLayerChecked(int32_t(i)) : nullptr;
        if (!only.empty())
        {
            // The named layer, wherever each file keeps it.
            if (!la || la->name != only)
                continue;
            lb = b->FindLayer(only.c_str(), 0);
            if (!lb)
                return differ("layer '" + only + "' missing");
        }
        // True when exactly one of the two slots is filled. After it, testing la alone covers
        // both.
        if (!la != !lb)
            return differ("layer slots");
        if (!la)
            continue;
        ++layers;
        const std::string layer = "layer " + std::to_string(i);
        if (la->name != lb->name || la->valueWidthCode != lb->valueWidthCode ||
            la->GetLodGenMethod() != lb->GetLodGenMethod() || la->contentType != lb->contentType ||
            la->GetLodCount() != lb->GetLodCount())
            return differ(layer + " description");
        for (uint32_t l = 0; l < la->GetLodCount(); ++l)
        {
            // Equal counts make the one-way walk below sufficient: if every BT of a has its match
            // in b, b has no room for an extra one.
            if (la->GetBtCount(l) != lb->GetBtCount(l) ||
                la->GetLod(l)->GetVoxelShift() != lb->GetLod(l)->GetVoxelShift())
                return differ(layer + " LOD " + std::to_string(l) + " BT count");
            // One handle is moved from cell to cell with Seek; the starting position does not
            // matter.
            ReadBtHandle other = lb->GetBtForRead(l, {0, 0, 0});
            for (ReadBtIterator it = la->ReadBtIteratorAll(l, false); it.IsValid(); it.Next())
            {
                const CellPos c = it.GetBtPosition();
                other.Seek(c);
                ++bts;
                // HasBt must come first, as b may have nothing at this cell. The byte kept per
                // cell has to match along with the 64 bytes of values.
                if (!other.HasBt() || std::memcmp(other.GetBt(), it.GetBt(), 64) != 0 ||
                    other.GetCellByte() != it.GetCellByte())
                    return differ(layer + " LOD " + std::to_string(l) + " cell (" + std::to_string(c.x) + ", " +
                                  std::to_string(c.y) + ", " + std::to_string(c.z) + ")");
            }
        }
    }
    // Reached with a count of 0 when a itself lacks the named layer; a layer missing in b returned
    // earlier.
    if (!only.empty() && layers == 0)
        return differ("layer '" + only + "' missing");
    std::printf("identical: %llu layers, %llu BTs\n", (unsigned long long)layers, (unsigned long long)bts);
    return 0;
}

// Fills a paged store from several threads, reads every voxel back and prints the paging counters.
// By default 8 * 50000 = 400000 BTs of 64 bytes make 25600000 bytes, more than the preferred load
// of 16777216.
int Stress(std::span<const std::string_view> arguments)
{
    std::string swapDir;
    uint64_t preferred = 16 << 20;
    uint32_t threads = 8;
    uint32_t btsPerThread = 50000;
    for (size_t i = 0; i < arguments.size(); i += 2)
    {
        if (i + 1 >= arguments.size())
            return kBadArguments;
        const std::string value(arguments[i + 1]);
        if (arguments[i] == "--swap-dir")
            swapDir = value;
        else if (arguments[i] == "--preferred-load")
        {
            if (!ParseSize(value, preferred))
                return kBadArguments;
        }
        else if (arguments[i] == "--threads")
            threads = uint32_t(std::stoul(value));
        else if (arguments[i] == "--bts")
            btsPerThread = uint32_t(std::stoul(value));
        else
            return kBadArguments;
    }
    ForgetProblems();
    auto m = LayerManager::CreateTemporary(preferred, swapDir);
    if (!m)
    {
        Refused("make a paged store in", swapDir, "no reason given");
        return 1;
    }
    ILayer* layer = m->GetLayer(int32_t(m->CreateLayer()));
    layer->SetLodGenMethod(10, true);
    layer->AddLod(3, 0);
    VLod* lod = layer->GetLod(0);
    // Thread t owns the slab of BT cells with x in [t * 256, t * 256 + 256).
    const auto voxel = [](uint32_t t, uint32_t i) {
        const int32_t cx = int32_t(t * 256 + i % 256), cy = int32_t((i / 256) % 64), cz = int32_t(i / (256 * 64));
        return CellPos{cx * 8 + int32_t(i % 8), cy * 8 + int32_t((i / 8) % 8), cz * 8 + int32_t((i * 7) % 8)};
    };
    // Atomic because all reading threads add to it.
    std::atomic<uint64_t> wrong{0};
    const auto run = [&](bool write) {
        std::vector<std::thread> workers;
        // The thread index is captured by value, since the loop changes t while the workers run.
        for (uint32_t t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (uint32_t i = 0; i < btsPerThread; ++i)
                {
                    if (write)
                        lod->SetVoxel(voxel(t, i));
                    else if (!lod->IsVoxelSet(voxel(t, i)))
                        ++wrong;
                }
            });
        // Joining here means that run(true) has finished every write before run(false) starts to
        // read. It is also required before the vector goes away, as destroying a joinable
        // std::thread ends the program.
        for (auto& w : workers)
            w.join();
    };
    run(true);
    run(false);
    DatabaseMemoryStats mem;
    DatabasePerformanceStats perf;
    // Taken after both passes, so the counters include the paging caused by reading back.
    m->GetMemoryStats(mem);
    m->GetPerformanceStats(perf);
    std::printf("threads %u, BTs %llu, preferredLoad %llu, currentLoad %llu, peakLoad %llu, pageEvictCount %llu, "
                "pageDiskReadCount %llu, pageDiskWriteCount %llu, read back %s\n",
                threads, (unsigned long long)layer->GetBtCount(0), (unsigned long long)preferred,
                (unsigned long long)mem.currentLoad, (unsigned long long)mem.peakLoad,
                (unsigned long long)perf.pageEvictCount, (unsigned long long)perf.pageDiskReadCount,
                (unsigned long long)perf.pageDiskWriteCount, wrong == 0 ? "equal" : "DIFFERENT");
    // Comes after the printout, which still uses layer; neither layer nor lod may be used from
    // here on.
    m->RemoveAllLayers();
    return wrong == 0 ? 0 : 1;
}
} // namespace ke::kvtool
