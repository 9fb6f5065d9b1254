/*
 * Converts enum values to names and back through the type registry, and checks what happens when a
 * lookup fails. The core and graphics types are registered once, before the suite's first test,
 * while one local enum stays unregistered on purpose. A failed conversion is logged and leaves the
 * caller's value alone.
 */
#include "Studio/App/EnumText.h"

#include "Core/Lua/CoreTypes.h"
#include "Core/System/Log.h"
#include "Graphics/Enums.h"
#include "Graphics/GraphicsTypes.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

namespace
{
using ke::graphics::AdapterType;
using ke::graphics::DepthBufferMode;

class EnumTextTest : public ke::test::LoggerFixture
{
protected:
    static void SetUpTestSuite()
    {
        RegisterCoreTypes();
        ke::graphics::RegisterGraphicsTypes();
    }
};

TEST_F(EnumTextTest, NamesConvertBothWaysAndAFailureKeepsThePresetValue)
{
    EXPECT_EQ(ke::studio::KETypeIdOf<AdapterType>(), 1022);
    AdapterType type = AdapterType::GL;
    ke::studio::KETypeStringToEnum(type, "Vulkan");
    EXPECT_EQ(type, AdapterType::Vulkan);
    // Names match by case: "vulkan" is not "Vulkan".
    ke::studio::KETypeStringToEnum(type, "vulkan");
    EXPECT_EQ(type, AdapterType::Vulkan);
    EXPECT_TRUE(Logged("KETypeStringToEnum: Enum value not found. Enum: AdapterType, Value: vulkan"));

    ke::CoreMessageLevel level = ke::CoreMessageLevel::Info;
    ke::studio::KETypeStringToEnum(level, "Debug");
    EXPECT_EQ(level, ke::CoreMessageLevel::Debug);
    // Digits are looked up as a name, not read as a number, so the level stays Debug.
    ke::studio::KETypeStringToEnum(level, "4");
    EXPECT_EQ(level, ke::CoreMessageLevel::Debug);

    EXPECT_EQ(ke::studio::KETypeEnumName(AdapterType::Null), "Null");
    // A value without a registered name gives an empty string.
    EXPECT_EQ(ke::studio::KETypeEnumName(static_cast<DepthBufferMode>(77)), "");
}

enum class Unregistered
{
    A
};

TEST_F(EnumTextTest, AnUnregisteredEnumIsReportedAndHasNoNames)
{
    Unregistered value = Unregistered::A;
    ke::studio::KETypeStringToEnum(value, "A");
    EXPECT_TRUE(Logged("KETypeStringToEnum: Undefined enum type"));
    EXPECT_EQ(ke::studio::KETypeEnumName(value), "");
    EXPECT_EQ(ke::studio::KETypeIdOf<Unregistered>(), 0);
}
} // namespace
