/*
 * Checks what Lua scripts see of the Texture class: its type number and name can be read, but
 * there is no constructor and no resource access. A second test shows that binding the class
 * throws while its type is unregistered.
 */
#include "Renderer/Textures/Texture.h"

#include "Core/KEType/FreshProcess.h"
#include "Core/Lua/LuaCaseTable.h"
#include "Renderer/RendererTestSupport.h"
#include "Support/LuaClassFixture.h"
#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
class LuaTextureTest : public ke::test::LuaClassFixture
{
protected:
    void SetUp() override
    {
        LuaClassFixture::SetUp();
        // Has to come before LuaReg, which throws for a type that is not registered.
        ke::test::RegisterRendererTestTypes();
        BindClasses([this] { ke::renderer::Texture::LuaReg(state); });
        state.Set("tex", std::make_shared<ke::renderer::Texture>());
    }
};

TEST_F(LuaTextureTest, ScriptsCannotMakeTexturesAndOnlyReadTheirType)
{
    ke::test::ExpectLuaCases(state, R"lua({
        { "Texture.ketype", 901 }, { "Texture.ketypestr", "Texture" },
        { "tex.ketype", 901 }, { "tex.name", nil }, { "tex.GetResource", nil },
        { "Texture.new()", error = "Texture.new: the class has no constructor" },
        { "Texture()", errorHas = "attempt to call a table value" },
        { "docs.Classes.Texture.onServer and docs.Classes.Texture.onClient", true },
        { "docs.Classes.Texture.isDeprecated", false },
        { "#docs.Classes.Texture.properties + #docs.Classes.Texture.functions", 0 },
    })lua");
}

TEST(LuaTextureRegistrationTest, RefusedWhileTheTypeIsNotRegistered)
{
    // Runs in a process of its own because the fixture above registers the type, and that
    // registration could still hold when this test runs in the same process.
    ke::test::RunInFreshProcess([] {
        ke::lua::State state;
        EXPECT_EQ(ke::test::ThrownMessage([&] { ke::renderer::Texture::LuaReg(state); }),
                  "KEType is Invalid. Forgot to register this type?");
    });
}
} // namespace
