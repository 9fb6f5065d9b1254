// The KE memory and GPU members: the memory report with the calling state's
// own heap, and the GPU texture list of a process without a renderer.

#include "Studio/Client/ClientFixture.h"
#include "kvRendScene/kvRendKEVV/KEVVRenderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
const bool kNullAudio = (setenv("ALSOFT_DRIVERS", "null", 0), true);

class KELuaMemoryTest : public ke::test::ClientFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(kNullAudio);
        ClientFixture::SetUp();
        StartClient();
    }
};

TEST_F(KELuaMemoryTest, TheReportHoldsTheCallingStatesHeap)
{
    EXPECT_EQ(Run(R"(
        local mem, cnt, types = KE:GetMemoryUsage()
        local allTypes = true
        for name, row in pairs(types) do
            allTypes = allTypes and type(name) == 'string' and math.type(row.bytes) == 'integer'
                and math.type(row.count) == 'integer'
        end
        return math.type(mem['Lua VM']), mem['Lua VM'] > 0, type(cnt), allTypes
    )"),
              "integer true table true");
    // Half a megabyte more kept by the state shows in its entry.
    EXPECT_EQ(Run(R"(
        collectgarbage()
        local before = KE:GetMemoryUsage()['Lua VM']
        keep = {}
        for i = 1, 65536 do keep[i] = i * 1.5 end
        local after = KE:GetMemoryUsage()['Lua VM']
        return after - before > 512 * 1024
    )"),
              "true");
}

TEST_F(KELuaMemoryTest, WithoutARendererThereAreNoGpuTextures)
{
    EXPECT_EQ(Run("return #KE:GetGpuTextures(), type(KE:GetGpuTextures())"), "0 table");
}
TEST_F(KELuaMemoryTest, TheRendererRequestsLogOnlyForTheVoxelData)
{
    const char* line = "Invalidating renderer data";
    EXPECT_EQ(Run("KE:ReloadGeometry()"), "");
    EXPECT_EQ(CountLogged(line), 0u);
    EXPECT_TRUE(KERendVolume::_KEVVRenderer::Get().Params().reloadGeometryRequest);
    KERendVolume::_KEVVRenderer::Get().Params().reloadGeometryRequest = false;
    EXPECT_EQ(Run("KE:KEVV_InvalidateData()"), "");
    EXPECT_EQ(CountLogged(line), 1u);
}
} // namespace
