// kvtool's in-place edits as a separate process: an explosion on a slab,
// compressed, checked voxel by voxel against the file before; an explosion
// in the air, radii that no layout serves, and files without the layers.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include "Database/KvScene.h"
#include "Database/Layer.h"
#include "Tools/kvtool/Kvtool.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

namespace
{
using ::testing::HasSubstr;
using ke::database::CellPos;
using ke::database::LayerManager;
using ke::test::CommandResult;

using ke::test::Quoted;

std::unique_ptr<LayerManager> Read(const std::filesystem::path& path)
{
    auto m = LayerManager::CreateInMemory(13);
    EXPECT_TRUE(ke::database::ImportKvScene(*m, path.string(), nullptr, nullptr)) << path;
    return m;
}

constexpr int32_t kVoxel = 8192; // 1 m at voxel shift 13

// A grass slab of w x h x d voxels of voxel shift s whose top face's centre
// is the voxel at, in the layers the explosion edits, every level filled.
void WriteSlab(const std::filesystem::path& path, int32_t s, uint32_t lods, CellPos size, CellPos at)
{
    auto m = LayerManager::CreateInMemory(13);
    const auto add = [&](const char* name, uint32_t method) {
        ke::database::ILayer* layer = m->GetLayer(int32_t(m->CreateLayer()));
        layer->name = name;
        layer->SetLodGenMethod(method, true);
        layer->contentType = 4;
        layer->dictionaryReferenceFlag = 1;
        layer->AddLod(3, s);
        for (uint32_t l = 1; l < lods; ++l)
            layer->AddNextLod();
        return layer;
    };
    ke::database::ILayer* volume = add("volume", 1);
    ke::database::ILayer* colour = add("rend/color32", 15);
    ke::database::ILayer* normal = add("rend/n16", 22);
    for (uint32_t l = 0; l < lods; ++l)
        for (int32_t z = at.z - size.z / 2; z < at.z + size.z / 2; ++z)
            for (int32_t y = at.y - size.y; y < at.y; ++y)
                for (int32_t x = at.x - size.x / 2; x < at.x + size.x / 2; ++x)
                {
                    const CellPos p{x << s, y << s, z << s};
                    ASSERT_EQ(volume->GetLod(l)->SetVoxel(p), 0) << x << " " << y << " " << z;
                    ASSERT_EQ(colour->GetLod(l)->SetVoxelAttr32(p, 614u | (1228u << 11) | (205u << 22)), 0);
                    ASSERT_EQ(normal->GetLod(l)->SetVoxelAttr16({p.x, p.z, p.y}, 64u | (255u << 7)), 0);
                }
    m->RebuildBtDictionary();
    ASSERT_TRUE(ke::database::ExportKvScene(*m, path.string(), nullptr, nullptr));
}

// The 32-bit words of the finest colour level that differ between two
// files, a word missing on one side counted as 0.
uint64_t RecolouredWords(LayerManager& a, LayerManager& b)
{
    ke::database::ILayer* ca = a.FindLayer("rend/color32", 0);
    ke::database::ILayer* cb = b.FindLayer("rend/color32", 0);
    const auto word = [](const uint8_t* bt, uint32_t m) {
        uint32_t w = 0;
        if (bt)
            std::memcpy(&w, bt + 4 * m, 4);
        return w;
    };
    uint64_t differing = 0;
    for (auto [mine, theirs, firstSide] : {std::tuple(ca, cb, true), std::tuple(cb, ca, false)})
        for (auto it = mine->ReadBtIteratorAll(0, false); it.IsValid(); it.Next())
        {
            const auto other = theirs->GetBtForRead(0, it.GetBtPosition());
            // A cell both files hold is counted from the first side only.
            if (!firstSide && other.HasBt())
                continue;
            for (uint32_t m = 0; m < 16; ++m)
                differing +=
                    word(it.HasBt() ? it.GetBt() : nullptr, m) != word(other.HasBt() ? other.GetBt() : nullptr, m);
        }
    return differing;
}
} // namespace

TEST(EditCommandsTest, AnExplosionScorchesTheSlabsSurfaceAndCompresses)
{
    ke::test::TempDir dir;
    const auto slab = dir / "slab.kv", plain = dir / "plain.kv", scorched = dir / "scorched.kv";
    ASSERT_EQ(Kvtool("make-terrain " + Quoted(slab) + " --size 96x8x96 --sdp 13 --lods 4").status, 0);
    ASSERT_EQ(Kvtool("compress " + Quoted(slab) + " " + Quoted(plain)).status, 0);
    // 40 m caches: the box of the 20 m sphere takes several.
    const CommandResult run = Kvtool("explode " + Quoted(plain) + " --at 2.5,8,-3 --radius 20 --tint 0,0,0 --out " +
                                     Quoted(scorched));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, ::testing::ContainsRegex("init=[0-9.]+ms=[0-9.]+% load=.* sum=[0-9.]+ms"));
    EXPECT_THAT(run.output, ::testing::ContainsRegex("radius 20 m after 1 tries, [0-9]+ caches, [1-9][0-9]* voxels"));
    const CommandResult volume = Kvtool("verify " + Quoted(plain) + " " + Quoted(scorched) + " --layer volume");
    EXPECT_EQ(volume.status, 0) << volume.output;
    EXPECT_THAT(volume.output, HasSubstr("identical: 1 layers"));
    EXPECT_EQ(Kvtool("verify " + Quoted(plain) + " " + Quoted(scorched) + " --layer rend/color32").status, 1);

    auto a = Read(plain), b = Read(scorched);
    ke::database::VLod& va = *a->FindLayer("volume", 0)->GetLod(0);
    ke::database::VLod& ca = *a->FindLayer("rend/color32", 0)->GetLod(0);
    ke::database::VLod& cb = *b->FindLayer("rend/color32", 0)->GetLod(0);
    const auto set = [&](int x, int y, int z) { return va.IsVoxelSet({x * kVoxel, y * kVoxel, z * kVoxel}); };
    const float cx = 2.5f, cy = 8.0f, cz = -3.0f, r = 20.0f;
    int scorchedSurface = 0;
    for (int z = -48; z < 48; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = -48; x < 48; ++x)
            {
                const CellPos p{x * kVoxel, y * kVoxel, z * kVoxel};
                const uint32_t before = ca.GetVoxelAttr32(p, 0), after = cb.GetVoxelAttr32(p, 0);
                const bool surface = !set(x - 1, y, z) || !set(x + 1, y, z) || !set(x, y - 1, z) ||
                                     !set(x, y + 1, z) || !set(x, y, z - 1) || !set(x, y, z + 1);
                const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy, dz = float(z) + 0.5f - cz;
                const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                if (after != before && surface)
                {
                    // Scorched: on the surface within the radius.
                    ASSERT_LE(d, r + 1.0f) << x << " " << y << " " << z;
                    ASSERT_EQ(after, 2u) << x << " " << y << " " << z;
                    ++scorchedSurface;
                }
                if (after != before && !surface)
                {
                    // Off the surface the flush keeps no colour inside the
                    // changed box (the sphere's, aligned to BTs).
                    ASSERT_EQ(after, 0u) << x << " " << y << " " << z;
                    ASSERT_LE(std::max({std::fabs(dx), std::fabs(dy), std::fabs(dz)}), r + 9.0f) << x << " " << y;
                }
                if (surface && d <= r / 2)
                {
                    ASSERT_EQ(after, 2u) << x << " " << y << " " << z;
                }
            }
    EXPECT_GT(scorchedSurface, 300);

    // "rend/color4" loses BTs only where a cell of "rend/color32" emptied.
    ke::database::ILayer* c4a = a->FindLayer("rend/color4", 0);
    ke::database::ILayer* c4b = b->FindLayer("rend/color4", 0);
    for (auto it = c4a->ReadBtIteratorAll(0, false); it.IsValid(); it.Next())
    {
        const CellPos c = it.GetBtPosition();
        if (c4b->GetBtForRead(0, c).HasBt())
            continue;
        // The 4-bit BT spans 8 x 4 x 4 voxels: some 32-bit BT of it is gone.
        bool emptied = false;
        for (int z = 0; z < 4; z += 2)
            for (int y = 0; y < 4; y += 2)
                for (int x = 0; x < 8; x += 4)
                {
                    const CellPos p{(c.x * 8 + x) * kVoxel, (c.y * 4 + y) * kVoxel, (c.z * 4 + z) * kVoxel};
                    emptied = emptied || (ca.TryGetVoxelAttr32(p).second && !cb.TryGetVoxelAttr32(p).second);
                }
        ASSERT_TRUE(emptied) << c.x << " " << c.y << " " << c.z;
    }
    // The coarser levels change only inside the merged box: the sphere's,
    // aligned to BTs, grown here by one BT of the level. The volume kept its
    // voxels, so none of its levels changes.
    struct Checked
    {
        const char* name;
        uint32_t widthCode; // 2^k bits per voxel
        bool exchangeYZ;
    };
    for (const Checked& layer : {Checked{"volume", 0, false}, Checked{"rend/color32", 5, false},
                                 Checked{"rend/n16", 4, true}, Checked{"rend/color4", 2, false}})
    {
        ke::database::ILayer* la = a->FindLayer(layer.name, 0);
        ke::database::ILayer* lb = b->FindLayer(layer.name, 0);
        int extent[3] = {8 >> (layer.widthCode / 3), 8 >> ((layer.widthCode + 1) / 3),
                         8 >> ((layer.widthCode + 2) / 3)};
        if (layer.exchangeYZ)
            std::swap(extent[1], extent[2]);
        for (uint32_t l = 1; l < la->GetLodCount(); ++l)
        {
            EXPECT_EQ(la->GetBtCount(l), lb->GetBtCount(l)) << layer.name << " LOD " << l;
            for (auto it = la->ReadBtIteratorAll(l, false); it.IsValid(); it.Next())
            {
                const CellPos c = it.GetBtPosition();
                const auto other = lb->GetBtForRead(l, c);
                if (other.HasBt() && std::memcmp(other.GetBt(), it.GetBt(), 64) == 0)
                    continue;
                ASSERT_STRNE(layer.name, "volume") << "LOD " << l << " " << c.x << " " << c.y << " " << c.z;
                const int cell[3] = {c.x, c.y, c.z};
                const float centre[3] = {cx, cy, cz};
                for (int axis = 0; axis < 3; ++axis)
                {
                    // The BT's voxels, in voxels of level 0.
                    const float size = float(extent[axis] << l);
                    const float lo = float(cell[axis]) * size, hi = lo + size;
                    const float reach = r + 9.0f + size;
                    ASSERT_TRUE(hi > centre[axis] - reach && lo < centre[axis] + reach)
                        << layer.name << " LOD " << l << " " << c.x << " " << c.y << " " << c.z;
                }
            }
        }
    }
}

TEST(EditCommandsTest, HostileInputsWriteNothing)
{
    ke::test::TempDir dir;
    const auto slab = dir / "slab.kv", out = dir / "out.kv";
    ASSERT_EQ(Kvtool("make-terrain " + Quoted(slab) + " --size 32x4x32 --lods 3").status, 0);
    // In the air: the file's every layer stays.
    ASSERT_EQ(Kvtool("explode " + Quoted(slab) + " --at 0,40,0 --radius 6 --tint 1,0,0 --out " + Quoted(out)).status, 0);
    const CommandResult same = Kvtool("verify " + Quoted(slab) + " " + Quoted(out));
    EXPECT_EQ(same.status, 0) << same.output;
    std::filesystem::remove(out);
    // A radius no layout of 512 caches serves, even 21 times smaller.
    const CommandResult huge =
        Kvtool("explode " + Quoted(slab) + " --at 0,0,0 --radius 100000 --tint 1,0,0 --out " + Quoted(out));
    EXPECT_EQ(huge.status, 1);
    EXPECT_THAT(huge.output, HasSubstr("needs more than 512 caches, still at"));
    EXPECT_THAT(huge.output, HasSubstr("after 21 smaller radii: nothing written"));
    EXPECT_FALSE(std::filesystem::exists(out));
    // A radius that fits after a few smaller tries.
    const CommandResult shrunk =
        Kvtool("explode " + Quoted(slab) + " --at 0,0,0 --radius 400 --tint 1,0,0 --out " + Quoted(out));
    EXPECT_EQ(shrunk.status, 0) << shrunk.output;
    EXPECT_THAT(shrunk.output, ::testing::ContainsRegex("after [2-9] tries"));
    std::filesystem::remove(out);
    // A file without the colour layers.
    const auto demo = dir / "demo.kv";
    ASSERT_EQ(Kvtool("make-demo " + Quoted(demo) + " --radius 8").status, 0);
    for (const std::string& command : {"explode " + Quoted(demo) + " --at 0,0,0 --radius 2 --tint 1,0,0 --out " +
                                           Quoted(out),
                                       "compress " + Quoted(demo) + " " + Quoted(out)})
    {
        const CommandResult refused = Kvtool(command);
        EXPECT_EQ(refused.status, 1) << command;
        EXPECT_THAT(refused.output, HasSubstr("nothing written")) << command;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // Past the voxel coordinates' range, or no number at all.
    for (const char* place : {"--at 0,0,0 --radius 2000000000", "--at 0,0,0 --radius 262144", "--at -262140,0,0 --radius 5",
                              "--at 0,inf,0 --radius 2", "--at 0,0,nan --radius 2", "--at 0,0,0 --radius inf"})
    {
        const CommandResult refused =
            Kvtool("explode " + Quoted(slab) + " " + place + " --tint 1,0,0 --out " + Quoted(out));
        EXPECT_EQ(refused.status, 1) << place;
        EXPECT_THAT(refused.output, HasSubstr("reaches past the voxel coordinates (262143 m either way of 0): "
                                              "nothing written"))
            << place << ": " << refused.output;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    EXPECT_EQ(Kvtool("explode " + Quoted(slab) + " --at 0,0 --radius 2 --tint 1,0,0 --out " + Quoted(out)).status, 2);
    EXPECT_EQ(Kvtool("make-terrain " + Quoted(out) + " --size 0x4x4").status, 2);
}

// The count the explosion reports is the words it changed, far along z,
// where the 32-bit layer's data coordinates (four times the voxels' along y
// and z) pass the int range. On voxels whose BT's edge passes it (voxel
// shift 28) no cache layout serves: refused, nothing written.
TEST(EditCommandsTest, AnExplosionFarOutReportsTheWordsItChanged)
{
    ke::test::TempDir dir;
    const auto slab = dir / "slab.kv", scorched = dir / "scorched.kv";
    WriteSlab(slab, 13, 3, {24, 4, 24}, {0, 0, 100000});
    const CommandResult run =
        Kvtool("explode " + Quoted(slab) + " --at 0.5,0,100000.5 --radius 6 --tint 0,0,0 --out " + Quoted(scorched));
    ASSERT_EQ(run.status, 0) << run.output;
    auto a = Read(slab), b = Read(scorched);
    const uint64_t changed = RecolouredWords(*a, *b);
    EXPECT_GT(changed, 100u);
    EXPECT_THAT(run.output, HasSubstr(fmt::format(", {} voxels recoloured", changed)));

    const auto coarse = dir / "coarse.kv";
    std::filesystem::remove(scorched);
    WriteSlab(coarse, 28, 3, {4, 2, 4}, {0, 0, 0});
    const CommandResult refused = Kvtool("explode " + Quoted(coarse) +
                                         " --at 16384,0,16384 --radius 60000 --tint 0,0,0 --out " + Quoted(scorched));
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.output, HasSubstr("caches, still at"));
    EXPECT_THAT(refused.output, HasSubstr("nothing written"));
    EXPECT_THAT(refused.output, ::testing::Not(HasSubstr("runtime error")));
    EXPECT_FALSE(std::filesystem::exists(scorched));
}
