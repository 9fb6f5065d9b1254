/*
 * Checks what RegisterGraphicsTypes puts in the type registry: the enumerations with their ids and
 * value names, and StencilParams with its functions to copy, save, load and destroy a value. The
 * registry is shared by the whole process, so each test registers first and can run alone or in
 * any order. That relies on repeated registration being harmless, which has a test of its own.
 */
#include "Graphics/GraphicsTypes.h"

#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "Graphics/Enums.h"
#include "Graphics/Resources.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace ke::graphics;

TEST(GraphicsTypes, EnumerationsAreRegisteredByIdNameAndValues)
{
    RegisterGraphicsTypes();
    const struct
    {
        KEType id;
        const char* typeName;
        // The number of names, not the highest value plus one. The two agree for BlendFactor, with
        // 19 names ending at 18, but GfxResourceState has 16 names and reaches 131072.
        size_t valueCount;
        const char* valueName;
        int64_t value;
    } cases[] = {
        {1000, "ResourceUsage", 3, "Stream", 2},
        {1003, "BlendFactor", 19, "OneMinusSrc1Alpha", 18},
        {1009, "CompareFunc", 8, "Lequal", 3},
        {1010, "StencilOp", 8, "DecrementWrap", 6},
        {1015, "ShaderType", 14, "Callable", 12},
        {1019, "RTAttachmentFlags", 6, "Color3", 64},
        {1022, "AdapterType", 5, "Vulkan", 4},
        {1023, "VSyncMode", 4, "Adaptive", 3},
        {1028, "GfxResourceMemoryUsage", 4, "GpuToCpu", 4},
        {1029, "GfxResourceState", 16, "Present", 131072},
        {1034, "GfxRTAttachmentLayout", 15, "FragmentDensityMapOptimal", 14},
        {1035, "GfxVertexComponent", 24, "Data4", 23},
        {1036, "GfxVertexComponentFormat", 51, "DoubleMat4x4", 50},
        {1037, "GfxShaderResourceType", 43, "AccelerationStructure", 42},
        {1040, "GfxIAccelerationStructureUsage", 5, "UsageLowMemoryBIT", 16},
        {1042, "GfxIBufferUsage", 12, "UsageShaderDeviceAddressBIT", 131072},
        {1044, "GfxITextureUsage", 10, "UsageFragmentDensityMapBIT", 512},
    };
    for (const auto& c : cases)
    {
        const KETypeInfo* info = KETypeTryGetInfo(c.id);
        // Stops the test here, as the lines below read through the pointer.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->id, c.id);
        EXPECT_EQ(info->name, c.typeName);
        EXPECT_EQ(info->flags, 1);
        EXPECT_EQ(info->enumValues.size(), c.valueCount) << c.typeName;
        // Name to value and value to name are separate maps, so both directions are checked. A
        // missing entry makes at() throw, which fails the test.
        EXPECT_EQ(info->enumValueByName.at(c.valueName), c.value) << c.typeName;
        EXPECT_EQ(info->enumNameByValue.at(c.value), c.valueName) << c.typeName;
    }
    // The storage bit outside the registry has no name.
    EXPECT_EQ(KETypeTryGetInfo(1042)->enumNameByValue.count(Bits(GfxIBufferUsage::ImmutableStorage)), 0u);
    // The id found from the C++ type must be the one the registry uses.
    EXPECT_EQ(KETypeOf<GfxResourceState>(), 1029);
    EXPECT_EQ(KETypeOf<TextureType>(), 1025);
}

TEST(GraphicsTypes, TextureTypesAreNamedThroughTheRegistry)
{
    RegisterGraphicsTypes();
    EXPECT_EQ(TextureTypeToString(TextureType::TextureCube), "TextureCube");
    EXPECT_EQ(TextureTypeToString(TextureType::Texture2DArray), "Texture2DArray");
    // A value without a registered name gives an empty string.
    EXPECT_EQ(TextureTypeToString(static_cast<TextureType>(99)), "");
}

TEST(GraphicsTypes, ASecondRegistrationDoesNothing)
{
    RegisterGraphicsTypes();
    EXPECT_NO_THROW(RegisterGraphicsTypes());
    EXPECT_EQ(KETypeTryGetInfo(StencilParams::kTypeTag)->name, "StencilParams");
}

TEST(GraphicsTypes, StencilParamsValuesCopyAndStoreThroughTheRegistry)
{
    RegisterGraphicsTypes();
    const KETypeInfo* info = KETypeTryGetInfo(StencilParams::kTypeTag);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, "StencilParams");
    EXPECT_EQ(KETypeOf<StencilParams>(), StencilParams::kTypeTag);

    StencilParams value;
    // Two fields are set to chosen values, so that the comparison at the end has contents to
    // check.
    value.passOp = StencilOp::Replace;
    value.reference = 3;
    // Starts null: Copy makes the new object and sets the pointer.
    void* copy = nullptr;
    info->Copy(copy, &value);
    ke::XFile file;
    // Saves the copy rather than the original, so one comparison at the end covers both copying
    // and storing.
    info->XFileSave(copy, file);
    // The copy is gone before loading, so the loaded value has to come from the file. What the
    // registry's functions made is also released through the registry, which knows the type behind
    // the void pointer.
    info->Destroy(copy);
    void* loaded = nullptr;
    info->XFileLoad(loaded, file);
    EXPECT_EQ(*static_cast<StencilParams*>(loaded), value);
    info->Destroy(loaded);
}
} // namespace
