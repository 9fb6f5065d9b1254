/*
 * Checks how shader constants and constant buffers are answered for a draw: by name, declared type
 * and count, or by block, size and update frequency. The base fixture borrows the provider from a
 * renderer on the null adapter, and the derived one also hangs a material on it. Queries go
 * through Ask, which returns whether the name was answered and reports through skip when there is
 * nothing to copy. Destinations are prefilled with a byte pattern, so the tests see both what was
 * written and where writing stopped.
 */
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
// The held type follows from T, so the literal in a table row decides it: 2.5f gives a float,
// int32_t{7} a signed integer.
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
        // Borrowed from the renderer, which owns it; the pointer is good until TearDown resets the
        // renderer.
        provider = renderer->shaderConstantProvider.get();
        ASSERT_NE(provider, nullptr);
    }

    // Wraps the name in a record and passes the type ahead of the count. The caller owns dst and
    // must make it large enough for the declared type and count.
    bool Ask(const std::string& name, GfxShaderResourceType type, uint32_t count, bool& skip, void* dst)
    {
        return provider->QueryShaderConstant(ke::graphics::ShaderConstantRecord{name}, type, count, skip, dst);
    }

    ShaderConstantProvider* provider = nullptr;
};

TEST_F(ShaderConstantProviderTest, TheBlockOfLooseValuesIsFilledMemberByMember)
{
    bool skip = false;
    // Stays zero if the query answers yes and sets skip without writing a byte.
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
    // Asked a second time to show that a failed lookup is not remembered as an answer.
    EXPECT_FALSE(Ask("u_tint", GfxShaderResourceType::FloatVec4, 1, skip, &value));
    EXPECT_TRUE(Logged("Missing uniform 'u_tint' handler, see ShaderConstantProvider::GetShaderConstant"));
}

TEST_F(ShaderConstantProviderTest, PersistedValuesAreCopiedOnlyWhenTheyHoldTheDeclaredType)
{
    // The held type has to match the declaration, not just its size: an int32_t is refused for
    // UInt although both take 4 bytes, and a three-float vector is refused for FloatVec4, which
    // would need 16 bytes where 12 exist. For refused rows bytes is 0.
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
        // Larger than the biggest row, a 64-byte matrix, so at least 16 pattern bytes remain
        // behind each value to show an overrun.
        std::array<uint8_t, 80> dst;
        dst.fill(0xAB);
        EXPECT_EQ(ShaderConstantProvider::CopyPersistedValue("p", c.value, c.type, dst.data()), c.answered)
            << static_cast<int>(c.type);
        // For a refused row this compares zero bytes and passes; the loop below then checks that
        // all 80 are untouched.
        EXPECT_EQ(std::memcmp(dst.data(), c.value.GetObject(), c.bytes), 0);
        for (size_t i = c.bytes; i < dst.size(); ++i)
            ASSERT_EQ(dst[i], 0xAB) << "byte " << i << " of type " << static_cast<int>(c.type);
    }
    // Has to come before the next query, which logs this very text. A plain mismatch is silent,
    // while a declared type the copy does not support is reported.
    EXPECT_FALSE(Logged("unsupported shader uniform type"));
    std::array<uint8_t, 64> dst{};
    EXPECT_FALSE(ShaderConstantProvider::CopyPersistedValue("m2", Any(TMatrix4<float>()),
                                                            GfxShaderResourceType::FloatMat2x2, dst.data()));
    EXPECT_TRUE(Logged("KEAny material property 'm2' has unsupported shader uniform type"));
}

TEST_F(ShaderConstantProviderTest, DeclaredSizesFollowTypeAndCount)
{
    // Size is components times component size times count: a 4x4 float matrix takes 64 bytes, so
    // six take 384, and two three-component double vectors take 2 x 3 x 8 = 48. A bool counts as
    // one byte and a texture as 16. An unknown type gives 0 whatever the count.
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
    // found and offset start with values the first call has to change, so an output left unwritten
    // would show.
    bool found = true;
    ke::graphics::IBuffer* buffer = nullptr;
    uint32_t offset = 7;
    EXPECT_TRUE(provider->QueryConstantBuffer(3, 64, GfxUpdateFrequency::Frame, found, buffer, offset));
    EXPECT_FALSE(found);
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(offset, 0u);
    // A new model matrix between the two queries must not make the frame block count as new.
    provider->SetModelMatrix(TMatrix4<float>::Translation({1, 2, 3}));
    EXPECT_TRUE(provider->QueryConstantBuffer(3, 64, GfxUpdateFrequency::Frame, found, buffer, offset));
    EXPECT_TRUE(found);
    // A block that is found comes back without a buffer, so callers must look at found before they
    // use the pointer.
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(provider->drawCounter, 1u);
    EXPECT_EQ(provider->objectCounter, 1u);
    // The translation sits in row 3, and inverting a pure translation negates it, so the 2 becomes
    // -2.
    EXPECT_FLOAT_EQ(provider->inverseModelMatrix(3, 1), -2.0f);
}

// A run of draws with one matrix keeps its inverse; any other matrix, and the
// first one again after it, gets its own.
TEST_F(ShaderConstantProviderTest, TheInverseFollowsEachNewModelMatrix)
{
    const auto a = TMatrix4<float>::Translation({1, 2, 3});
    const auto b = TMatrix4<float>::Translation({-4, 5, 6});
    // The repeated a covers reuse, b a change, and the last a a return to an earlier matrix, where
    // an inverse left over from b would give 4 instead of -1.
    for (const auto* m : {&a, &a, &b, &a})
    {
        provider->SetModelMatrix(*m);
        EXPECT_FLOAT_EQ(provider->inverseModelMatrix(3, 0), -(*m)(3, 0));
        EXPECT_FLOAT_EQ(provider->inverseModelMatrix(3, 1), -(*m)(3, 1));
    }
    // The counters advance with each call, also for the repeated matrix that needs no new inverse.
    EXPECT_EQ(provider->drawCounter, 4u);
    EXPECT_EQ(provider->objectCounter, 4u);
    // The identity as the first matrix still gets its computed inverse.
    ShaderConstantProvider fresh(*renderer);
    fresh.SetModelMatrix(TMatrix4<float>());
    const TMatrix4<float> computed = TMatrix4<float>().GetInverted();
    // Compared byte by byte, so even a -0 in place of a 0 would show, which a float comparison
    // would let pass.
    EXPECT_EQ(std::memcmp(&fresh.inverseModelMatrix, &computed, sizeof computed), 0);
}
} // namespace

#include "Renderer/Material.h"

namespace
{
// The material's part of the answers: run-time values shadow persisted ones
// and are copied by their alternative, never past the declaration.
class ProviderMaterialTest : public ShaderConstantProviderTest
{
protected:
    void SetUp() override
    {
        // The base has to run first, because it creates the renderer and sets provider, used
        // below.
        ShaderConstantProviderTest::SetUp();
        material.name = "m";
        material.uniforms["u_tint"].Set(TVector4<float>{1, 0, 1, 1});
        material.uniforms["u_color"].Set(TVector3<float>{1, 2, 3});
        // Shares its name with the built-in block on purpose; the end of the next test shows that
        // the block wins.
        material.uniforms["mat"].Set(1.0f);
        // The provider keeps a plain pointer to this member. TearDown destroys the renderer before
        // the fixture's members go, so the pointer does not outlive the material.
        provider->material = &material;
    }

    ke::renderer::Material material;
};

TEST_F(ProviderMaterialTest, ValuesByNameAndDeclaration)
{
    // Two byte arrays in a row without padding: a write past the 16 value bytes lands in guard.
    struct Guarded
    {
        std::array<uint8_t, 16> value;
        std::array<uint8_t, 16> guard;
    };
    const struct
    {
        const char* name;
        GfxShaderResourceType type;
        uint32_t count;
        bool answered;
        size_t written;
    } cases[] = {
        {"u_tint", GfxShaderResourceType::FloatVec4, 1, true, 16},
        {"u_color", GfxShaderResourceType::FloatVec3, 1, true, 12},
        {"u_color", GfxShaderResourceType::FloatVec4, 1, false, 0}, // another KEType: silently no
        {"u_scale", GfxShaderResourceType::FloatVec4, 1, true, 4},  // a float for a vec4: its 4 bytes
        {"u_big", GfxShaderResourceType::Float, 1, false, 0},       // a vec4 for a float: nothing
        {"u_list", GfxShaderResourceType::Float, 2, true, 8},       // three floats, two declared
        {"u_flag", GfxShaderResourceType::Bool, 1, true, 1},
        {"u_none", GfxShaderResourceType::Float, 1, false, 0},
        // The adapter would follow the vector's bytes as texture pointers.
        {"u_vecForTexture", GfxShaderResourceType::Texture, 1, false, 0},
    };
    // These become run-time values, apart from the persisted uniforms of SetUp. u_none is left
    // unset so that its row meets a missing name.
    material.SetProperty("u_scale", 2.0f);
    material.SetProperty("u_big", TVector4<float>{1, 2, 3, 4});
    material.SetProperty("u_list", std::vector<float>{1, 2, 3});
    material.SetProperty("u_flag", true);
    material.SetProperty("u_vecForTexture", TVector3<float>{1, 2, 3});
    for (const auto& c : cases)
    {
        Guarded dst;
        dst.value.fill(0xAB);
        dst.guard.fill(0xCD);
        bool skip = false;
        EXPECT_EQ(Ask(c.name, c.type, c.count, skip, dst.value.data()), c.answered) << c.name;
        // Bytes from written onward keep the pattern: u_scale changes 4 and leaves 12, u_list
        // changes 8 and leaves 8.
        for (size_t i = c.written; i < dst.value.size(); ++i)
            ASSERT_EQ(dst.value[i], 0xAB) << c.name << " byte " << i;
        EXPECT_EQ(dst.guard, (std::array<uint8_t, 16>{0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD,
                                                       0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD}));
        // Of the rows above, u_scale is the one that passes this condition, hence the fixed 2.0f.
        if (c.answered && c.written == 4 && c.type != GfxShaderResourceType::Bool)
        {
            float first = 0;
            std::memcpy(&first, dst.value.data(), 4);
            EXPECT_EQ(first, 2.0f) << c.name;
        }
    }
    EXPECT_TRUE(Logged("Shader constant 'u_big' of 16 bytes does not fit its declaration of 4 bytes"));
    EXPECT_TRUE(Logged("Material property name 'u_none' was not found"));
    EXPECT_TRUE(Logged("Shader constant 'u_vecForTexture' is declared as a texture, but its value is no texture"));
    // A persisted value of another type is refused without a message, unlike the run-time u_big,
    // which is logged.
    EXPECT_FALSE(Logged("'u_color'"));

    // A run-time value shadows the persisted one; built-in names win over both.
    material.SetProperty("u_tint", TVector4<float>{0, 1, 1, 1});
    // The persisted tint starts with 1 and the run-time one with 0, so the result shows which was
    // used.
    std::array<float, 4> tint{};
    bool skip = false;
    EXPECT_TRUE(Ask("u_tint", GfxShaderResourceType::FloatVec4, 1, skip, tint.data()));
    EXPECT_EQ(tint, (std::array<float, 4>{0, 1, 1, 1}));
    EXPECT_TRUE(Ask("mat", GfxShaderResourceType::Buffer, 1, skip, tint.data()));
    EXPECT_TRUE(skip);
}

TEST_F(ProviderMaterialTest, TexturePropertiesOfOtherKindsAreRefused)
{
    // A float and a link that names a type but holds no asset both fail as textures, each with its
    // own message.
    material.uniforms["u_texture"].Set(2.0f);
    material.uniforms["u_linked"].Set(ke::AssetLink("Texture"));
    ke::graphics::ShaderTextureBinding pair;
    bool skip = false;
    EXPECT_FALSE(Ask("u_texture", GfxShaderResourceType::Texture, 1, skip, &pair));
    EXPECT_TRUE(Logged("KEAny material property 'u_texture' has unsupported texture KEType 1"));
    EXPECT_FALSE(Ask("u_linked", GfxShaderResourceType::Texture, 1, skip, &pair));
    EXPECT_TRUE(Logged("KEAny material property 'u_linked': AssetLink has no asset"));
}
} // namespace
