#include "Renderer/ShaderConstantProvider.h"

#include "Core/KEAny/KEAny.h"
#include "Core/Math/Vector.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace
{
template <typename T>
ke::KEAny Any(const T& value)
{
    ke::KEAny any;
    any.Set(value);
    return any;
}

using ke::graphics::GfxShaderResourceType;
using ke::graphics::GfxUpdateFrequency;
using ke::renderer::ShaderConstantProvider;

class ShaderConstantProviderTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        provider = renderer->shaderConstantProvider.get();
        ASSERT_NE(provider, nullptr);
    }

    bool Ask(const std::string& name, GfxShaderResourceType type, uint32_t count, bool& skip, void* dst)
    {
        return provider->QueryShaderConstant(ke::graphics::ShaderConstantRecord{name}, type, count, skip, dst);
    }

    ShaderConstantProvider* provider = nullptr;
};

TEST_F(ShaderConstantProviderTest, TheBlockOfLooseValuesIsFilledMemberByMember)
{
    bool skip = false;
    std::array<uint8_t, 8> guard{};
    EXPECT_TRUE(Ask("mat", GfxShaderResourceType::Buffer, 1, skip, guard.data()));
    EXPECT_TRUE(skip);
    EXPECT_EQ(guard, (std::array<uint8_t, 8>{}));
}

TEST_F(ShaderConstantProviderTest, WithoutAMaterialAnUnknownNameIsMissing)
{
    bool skip = false;
    float value = 0;
    EXPECT_FALSE(Ask("u_tint", GfxShaderResourceType::FloatVec4, 1, skip, &value));
    EXPECT_FALSE(Ask("u_tint", GfxShaderResourceType::FloatVec4, 1, skip, &value));
    EXPECT_TRUE(Logged("Missing uniform 'u_tint' handler, see ShaderConstantProvider::GetShaderConstant"));
}

TEST_F(ShaderConstantProviderTest, PersistedValuesAreCopiedOnlyWhenTheyHoldTheDeclaredType)
{
    const struct
    {
        ke::KEAny value;
        GfxShaderResourceType type;
        bool answered;
        size_t bytes;
    } cases[] = {
        {Any(TVector3<float>{1, 2, 3}), GfxShaderResourceType::FloatVec3, true, 12},
        {Any(TVector3<float>{1, 2, 3}), GfxShaderResourceType::FloatVec4, false, 0},
        {Any(TVector4<float>{1, 0, 1, 1}), GfxShaderResourceType::FloatVec4, true, 16},
        {Any(2.5f), GfxShaderResourceType::Float, true, 4},
        {Any(true), GfxShaderResourceType::Bool, true, 1},
        {Any(TMatrix4<float>()), GfxShaderResourceType::FloatMat4x4, true, 64},
        {Any(int32_t{7}), GfxShaderResourceType::UInt, false, 0},
    };
    for (const auto& c : cases)
    {
        std::array<uint8_t, 80> dst;
        dst.fill(0xAB);
        EXPECT_EQ(ShaderConstantProvider::CopyPersistedValue("p", c.value, c.type, dst.data()), c.answered)
            << static_cast<int>(c.type);
        EXPECT_EQ(std::memcmp(dst.data(), c.value.GetObject(), c.bytes), 0);
        for (size_t i = c.bytes; i < dst.size(); ++i)
            ASSERT_EQ(dst[i], 0xAB) << "byte " << i << " of type " << static_cast<int>(c.type);
    }
    EXPECT_FALSE(Logged("unsupported shader uniform type"));
    std::array<uint8_t, 64> dst{};
    EXPECT_FALSE(ShaderConstantProvider::CopyPersistedValue("m2", Any(TMatrix4<float>()),
                                                            GfxShaderResourceType::FloatMat2x2, dst.data()));
    EXPECT_TRUE(Logged("KEAny material property 'm2' has unsupported shader uniform type"));
}

TEST_F(ShaderConstantProviderTest, DeclaredSizesFollowTypeAndCount)
{
    EXPECT_EQ(ShaderConstantProvider::DeclaredSize(GfxShaderResourceType::Float, 1), 4u);
    EXPECT_EQ(ShaderConstantProvider::DeclaredSize(GfxShaderResourceType::FloatMat4x4, 6), 384u);
    EXPECT_EQ(ShaderConstantProvider::DeclaredSize(GfxShaderResourceType::FloatMat3x4, 1), 48u);
    EXPECT_EQ(ShaderConstantProvider::DeclaredSize(GfxShaderResourceType::DoubleVec3, 2), 48u);
    EXPECT_EQ(ShaderConstantProvider::DeclaredSize(GfxShaderResourceType::BoolVec3, 1), 3u);
    EXPECT_EQ(ShaderConstantProvider::DeclaredSize(GfxShaderResourceType::Texture, 3), 48u);
    EXPECT_EQ(ShaderConstantProvider::DeclaredSize(GfxShaderResourceType::Unknown, 4), 0u);
}

TEST_F(ShaderConstantProviderTest, AFrameBlockAskedTwiceInOneViewIsFoundTheSecondTime)
{
    bool found = true;
    ke::graphics::IBuffer* buffer = nullptr;
    uint32_t offset = 7;
    EXPECT_TRUE(provider->QueryConstantBuffer(3, 64, GfxUpdateFrequency::Frame, found, buffer, offset));
    EXPECT_FALSE(found);
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(offset, 0u);
    provider->SetModelMatrix(TMatrix4<float>::Translation({1, 2, 3}));
    EXPECT_TRUE(provider->QueryConstantBuffer(3, 64, GfxUpdateFrequency::Frame, found, buffer, offset));
    EXPECT_TRUE(found);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(provider->drawCounter, 1u);
    EXPECT_EQ(provider->objectCounter, 1u);
    EXPECT_FLOAT_EQ(provider->inverseModelMatrix(3, 1), -2.0f);
}
} // namespace
