// The voxel scene's voxel-file entities: ids from 0, content boxes in DC
// (whole bricks of 8 voxels of 1/128 m, held to the DC range), files that do
// not load, release.

#include "Studio/Kelvora/FirstScene.h"

#include "Database/KvScene.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace
{
using ke::studio::FirstScene;
namespace fs = std::filesystem;

void WriteKv(const fs::path& path, const std::vector<std::array<int, 3>>& voxels, int32_t voxelShift = 0)
{
    auto m = ke::database::LayerManager::CreateInMemory(13);
    ke::database::ILayer* layer = m->GetLayer(int32_t(m->CreateLayer()));
    layer->name = "volume";
    layer->SetLodGenMethod(1, true);
    layer->contentType = 4;
    layer->AddLod(3, voxelShift);
    for (const auto& v : voxels)
        layer->GetLod(0)->SetVoxel({v[0], v[1], v[2]});
    ASSERT_TRUE(ke::database::ExportKvScene(*m, path.string(), nullptr, nullptr));
}

class FirstSceneFileEntitiesTest : public ke::test::LoggerFixture
{
protected:
    ke::test::TempDir m_dir;
};

TEST_F(FirstSceneFileEntitiesTest, FilesGetEntitiesWithTheirContentBoxes)
{
    WriteKv(m_dir / "one.kv", {{3, 5, 7}});
    WriteKv(m_dir / "span.kv", {{-1, 0, 0}, {8, 17, 2}});
    WriteKv(m_dir / "empty.kv", {});
    // Coarse voxels far out: 64 times their coordinates leaves the DC range
    // on both sides.
    WriteKv(m_dir / "far.kv", {{1 << 27, 0, -(1 << 27)}}, 8);
    FirstScene scene(false, false);
    struct Case
    {
        const char* file;
        int id;
        AABB3i box; // DC
    };
    const Case cases[] = {
        {"one.kv", 0, {0, 0, 0, 512, 512, 512}},
        {"span.kv", 1, {-512, 0, 0, 1024, 1536, 512}},
        {"missing.kv", -1, {}},
        {"empty.kv", 2, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN}},
        {"far.kv", 3, {INT32_MAX, 0, INT32_MIN, INT32_MAX, 2048 * 64, INT32_MIN}},
    };
    for (const Case& c : cases)
    {
        AABB3i box{};
        EXPECT_EQ(scene.AddVoxelFileEntity((m_dir / c.file).string(), box), c.id) << c.file;
        if (c.id < 0)
            continue;
        for (const AABB3i& b : {box, scene.GetRendEntityBox(c.id)})
            EXPECT_EQ(std::vector<int32_t>({b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ}),
                      std::vector<int32_t>({c.box.minX, c.box.minY, c.box.minZ, c.box.maxX, c.box.maxY, c.box.maxZ}))
                << c.file;
        EXPECT_TRUE(scene.HasVoxelFileEntity(c.id)) << c.file;
    }
    // A released id answers nothing and is not given again.
    EXPECT_EQ(scene.RemoveRendEntity(1), 0);
    EXPECT_FALSE(scene.HasVoxelFileEntity(1));
    EXPECT_GT(scene.GetRendEntityBox(1).minX, scene.GetRendEntityBox(1).maxX);
    AABB3i box{};
    EXPECT_EQ(scene.AddVoxelFileEntity((m_dir / "one.kv").string(), box), 4);
    EXPECT_EQ(scene.RemoveRendEntity(-1), -1);
    EXPECT_FALSE(scene.HasVoxelFileEntity(-1));
}
} // namespace
