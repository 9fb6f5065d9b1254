/*
 * Checks that Image reaches Lua as a type that scripts can hold and identify but neither construct
 * nor look into. The fixture binds the class and stores a 2x2 image as the global img for the case
 * tables, while the last test tries the binding with no type registered.
 */
#include "Core/Image/Image.h"

#include "Core/KEType/FreshProcess.h"
#include "Core/Lua/LuaCaseTable.h"
#include "Support/LuaClassFixture.h"
#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
class LuaImageTest : public ke::test::LuaClassFixture
{
protected:
    void SetUp() override
    {
        LuaClassFixture::SetUp();
        ke::test::RegisterTypeIfFree<ke::Image>(130, 1);
        BindClasses([this] { ke::Image::LuaReg(state); });
        state.Set("img", std::make_shared<ke::Image>(TVector2<int>{2, 2}, ke::PixelFormat::RGBA8888));
    }
};

// Reading an unknown member gives nil and raises no error, so the rows for width, format and
// IsValid would fail as soon as one of them were bound.
TEST_F(LuaImageTest, ScriptsOnlyPassImagesOnAndReadTheirType)
{
    ke::test::ExpectLuaCases(state, R"lua({
        { "Image.ketype", 130 }, { "Image.ketypestr", "Image" },
        { "img.ketype", 130 }, { "img.ketypestr", "Image" },
        { "img.width", nil }, { "img.format", nil }, { "img.IsValid", nil },
        { "Image.new()", error = "Image.new: the class has no constructor" },
        { "Image()", errorHas = "attempt to call a table value" },
    })lua");
}

TEST_F(LuaImageTest, DocumentationRecordIsEmpty)
{
    ke::test::ExpectLuaCases(state, R"lua({
        { "docs.Classes.Image.onServer and docs.Classes.Image.onClient", true },
        { "docs.Classes.Image.isDeprecated", false },
        { "#docs.Classes.Image.properties", 0 }, { "#docs.Classes.Image.functions", 0 },
        { "#docs.Classes.Image.constructors", 0 }, { "#docs.Classes.Image.operators", 0 },
    })lua");
}

TEST(LuaImageRegistrationTest, RefusedWhileTheTypeIsNotRegistered)
{
    // Type registrations last for the whole process, and the fixture above makes one for Image, so
    // this check needs a process of its own.
    ke::test::RunInFreshProcess([] {
        ke::lua::State state;
        EXPECT_EQ(ke::test::ThrownMessage([&] { ke::Image::LuaReg(state); }),
                  "KEType is Invalid. Forgot to register this type?");
    });
}
} // namespace
