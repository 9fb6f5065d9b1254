// The program's enum name tables: lookups both ways, registration order,
// flag texts and the refusal of a second registration.

#include "Core/KEType/KEType.h"
#include "Renderer/RendererEnums.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Support/StudioTypes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Looks up enum names and values in the type registry and compares them with fixed numbers. SetUp
// makes sure the types are registered once for the process, and the tests then read that shared
// registry. ValueOf goes from a type name and a value name to the number, KETypeEnumValueName from
// a type id and a number to the name. The last test registers everything again and expects an
// exception.
class RegisterEnumsTest : public ::testing::Test
{
protected:
    void SetUp() override { ke::test::RegisterStudioTypesOnce(); }

    // An unknown value name gives nullopt, which keeps it apart from a name whose value is 0. The
    // type name has to be a registered one, as its record is used at once.
    static std::optional<int64_t> ValueOf(const char* type, const std::string& name)
    {
        const KETypeInfo* info = KETypeGetInfo(KETypeFromName(type));
        const auto found = info->enumValueByName.find(name);
        if (found == info->enumValueByName.end())
            return std::nullopt;
        return found->second;
    }
};

TEST_F(RegisterEnumsTest, NamesResolvePerTypeAndCaseSensitively)
{
    struct Case
    {
        const char* type;
        const char* name;
        std::optional<int64_t> value;
    };
    // Some names occur in two enums with different values, such as Subtract with 1 in BlendOp and
    // 20 in BlendMode, so a lookup that mixed up the types would fail.
    const Case cases[] = {
        {"RendererStateFlags", "DepthPass", 131072},
        {"DepthBufferMode", "DepthAndStencil", 2},
        {"RTAttachmentFlags", "DepthAndStencil", 4},
        {"BlendOp", "Subtract", 1},
        {"BlendMode", "Subtract", 20},
        {"CompareFunc", "Lequal", 3},
        {"CompareFunc", "lequal", std::nullopt},
        {"ClientPermission", "DevDebug", 2},
        {"ServerStateSignal", "ClientConnected", 3},
        {"LightprobeMapType", "Cube", 3},
        {"GfxRTAttachmentLayout", "FragmentDensityMapOptimal", 14},
        {"GfxIBufferUsage", "UsageShaderDeviceAddressBIT", 131072},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValueOf(c.type, c.name), c.value) << c.type << "." << c.name;
}

TEST_F(RegisterEnumsTest, ValuesKeepRegistrationOrderAndGapsHaveNoName)
{
    EXPECT_EQ(KETypeEnumValueName(1101, 2), "Atlas");
    // The values are kept as registered and not sorted: 2 comes before 1 here, so a position in
    // the list is not the value.
    EXPECT_EQ(KETypeGetInfo(1101)->enumValues, (std::vector<int64_t>{0, 2, 1}));
    EXPECT_EQ(KETypeEnumValueName(1028, 2), "");
    EXPECT_EQ(KETypeGetInfo(1036)->enumValues.size(), 51u);
    EXPECT_EQ(KETypeGetInfo(1037)->enumValues.size(), 43u);
    // The stream states have no name in the type-name table, yet their
    // values have names.
    EXPECT_EQ(KETypeFromName("ClientStreamState"), 0);
    EXPECT_EQ(KETypeEnumValueName(1020, 5), "Connected");
    for (const KEType id : {KEType(331), KEType(1002), KEType(1045), KEType(1105), KEType(1200)})
        EXPECT_EQ(KETypeGetInfo(id)->flags, 1) << id;
}

TEST_F(RegisterEnumsTest, FlagTextListsNamesInRegistrationOrder)
{
    // The template argument selects the enum whose names are used; the sum 131081 has three bits
    // set and gives three names.
    EXPECT_EQ(ke::KETypeCreateStringFromFlags<ke::renderer::RendererStateFlags>(1 + 8 + 131072, '|'),
              "Shadows|Lighting|DepthPass");
}

TEST_F(RegisterEnumsTest, ASecondRegistrationThrowsAtTheFirstType)
{
    try
    {
        ke::studio::RegisterEnums();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "KETypeRegType: KEType already registered: ResourceUsage");
    }
}
} // namespace
