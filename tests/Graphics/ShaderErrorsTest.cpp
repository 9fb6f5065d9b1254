#include "Graphics/ShaderErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace ke::graphics;

class ShaderErrorsTest : public ::testing::Test
{
protected:
    void SetUp() override { ClearShaderErrors(); }
    void TearDown() override { ClearShaderErrors(); }
};

TEST_F(ShaderErrorsTest, RepeatsAreCountedAndNullIsEmpty)
{
    for (int i = 0; i < 3; ++i)
        ReportShaderError("sky", "Fragment", "0:12: 'x' undeclared");
    ReportShaderError("sky", nullptr, "bad");
    ReportShaderError("sky", "", "bad");
    ReportShaderError("sky", "Fragment", "0:12: 'x' undeclared "); // differs by one byte
    ReportShaderError(nullptr, "Link", nullptr);

    const std::vector<ShaderError> errors = GetShaderErrors();
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].effect, "sky");
    EXPECT_EQ(errors[0].stage, "Fragment");
    EXPECT_EQ(errors[0].count, 3);
    EXPECT_EQ(errors[1].stage, "");
    EXPECT_EQ(errors[1].count, 2);
    EXPECT_EQ(errors[2].count, 1);
    EXPECT_EQ(errors[3].effect, "");
    EXPECT_EQ(errors[3].message, "");

    ClearShaderErrors();
    EXPECT_TRUE(GetShaderErrors().empty());
}

TEST_F(ShaderErrorsTest, AFullListDropsNewErrorsButCountsRepeats)
{
    for (size_t i = 0; i < kMaxShaderErrors; ++i)
        ReportShaderError("effect", "Source", ("missing file " + std::to_string(i)).c_str());
    ReportShaderError("effect", "Source", "one too many");
    ReportShaderError("effect", "Source", "missing file 31");
    const std::vector<ShaderError> errors = GetShaderErrors();
    ASSERT_EQ(errors.size(), kMaxShaderErrors);
    EXPECT_EQ(errors.front().message, "missing file 0");
    EXPECT_EQ(errors.back().message, "missing file 31");
    EXPECT_EQ(errors.back().count, 2);
}

TEST_F(ShaderErrorsTest, ReportsFromManyThreadsAreAllCounted)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i)
                ReportShaderError("shared", "Vertex", "same error");
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<ShaderError> errors = GetShaderErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].count, 2000);
}
} // namespace
