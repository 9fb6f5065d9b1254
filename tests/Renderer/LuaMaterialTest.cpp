/*
 * Checks the Lua interface of a material: which values scripts can read, where their writes go and
 * how wrong arguments fail. A material keeps persisted values in uniforms and run-time values in
 * values. The Lua getters read the first and the setters write the second, so a script doesn't get
 * back what it has just set. SetUp publishes one material as a Lua global, and the tests compare
 * Run's text or look into the same object from C++.
 */
#include "Renderer/Material.h"

#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using ke::renderer::Material;

class LuaMaterialTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        luaL_openlibs(state.Lua());
        // Types come first, then the Lua classes built on them, and last the global: ToLuaObj
        // below needs both to be in place for Material.
        RegisterCoreTypes();
        ke::graphics::RegisterGraphicsTypes();
        ke::renderer::RegisterRendererTypes();
        // The documentation is checked with every class by the program's
        // registration (StudioLuaReg's tests).
        ke::LuaDocClass::LuaDocBegin();
        ke::LuaReg_Core(ke::lua::StateView(state), false);
        Material::LuaReg(state);
        material = std::make_shared<Material>();
        // Written straight into uniforms, as the setters would store them as run-time values that
        // the Lua getters do not read.
        material->uniforms["u_dir"].Set(TVector3<float>{1, 2, 3});
        material->uniforms["u_four"].Set(TVector4<float>{4, 5, 6, 7});
        ke::KEAny value;
        value.Set(material);
        state.Set("material", value.ToLuaObj(state.Lua()));
    }

    // The values of the chunk joined by spaces, or "error: <message>".
    std::string Run(const std::string& chunk)
    {
        const ke::lua::ProtectedResult result = state.Run(chunk, "=test");
        if (!result.ok)
            return "error: " + result.error;
        std::string joined;
        for (const auto& value : result.values)
            joined += (joined.empty() ? "" : " ") + value.As<std::string>();
        return joined;
    }

    ke::lua::State state;
    std::shared_ptr<Material> material;
};

TEST_F(LuaMaterialTest, GettersReadPersistedValuesAndSettersStoreRunTimeOnes)
{
    EXPECT_EQ(Run("local v = material:GetPropertyVec3('u_dir') return tostring(v.x + v.y + v.z)"), "6.0");
    EXPECT_EQ(Run("local v = material:GetPropertyVec4('u_four') return tostring(v.w)"), "7.0");
    // An absent name reads as a zero vector and raises no error, in contrast to a name that holds
    // another type.
    EXPECT_EQ(Run("local v = material:GetPropertyVec3('u_none') return tostring(v.x + v.y + v.z)"), "0.0");
    EXPECT_EQ(Run("return tostring(material:HasProperty('u_tint'))"), "false");

    EXPECT_EQ(Run("material:SetPropertyVec3('u_tint', Vec3(1, 0, 0))\n"
                  "local v = material:GetPropertyVec3('u_tint')\n"
                  "return tostring(material:HasProperty('u_tint')), tostring(v.x)"),
              "true 0.0")
        << "run-time values are not read back";
    // The value did arrive, but in the run-time map, which FindValue reads and GetPropertyVec3
    // does not.
    ASSERT_NE(material->FindValue("u_tint"), nullptr);
    EXPECT_EQ(std::get<TVector3<float>>(*material->FindValue("u_tint")), (TVector3<float>{1, 0, 0}));

    struct Case
    {
        const char* call;
        const char* name;
        size_t alternative;
    };
    // The last column is the index in the value variant: 2 holds three floats, 3 holds four. Color
    // always ends as three, without its alpha, and SetPropertyVec3 likewise drops the w of a Vec4.
    const Case stores[] = {
        {"material:SetProperty('a', Vec4(1, 2, 3, 4))", "a", 3},
        {"material:SetProperty('b', Vec3(1, 2, 3))", "b", 2},
        {"material:SetProperty('c', Color(0.5, 0.25, 1, 0))", "c", 2},
        {"material:SetPropertyVec3('d', Vec4(1, 2, 3, 4))", "d", 2},
        {"material:SetPropertyVec4('e', Vec4(1, 2, 3, 4))", "e", 3},
    };
    for (const Case& c : stores)
    {
        EXPECT_EQ(Run(c.call), "") << c.call;
        ASSERT_NE(material->FindValue(c.name), nullptr) << c.call;
        EXPECT_EQ(material->FindValue(c.name)->index(), c.alternative) << c.call;
    }
    EXPECT_EQ(std::get<TVector3<float>>(*material->FindValue("c")), (TVector3<float>{0.5f, 0.25f, 1}));
    EXPECT_EQ(std::get<TVector3<float>>(*material->FindValue("d")), (TVector3<float>{1, 2, 3}));
    EXPECT_EQ(Run("local other = material return tostring(other == material)"), "true");
}

TEST_F(LuaMaterialTest, WrongArgumentsRaiseAndLeaveTheMaterialUnchanged)
{
    const size_t before = material->values.size();
    struct Case
    {
        const char* chunk;
        const char* error;
    };
    // SetProperty is a set of overloads, so a bad type or an extra argument matches none of them.
    // In the other methods the stack index names the argument: 1 is the material, 2 the property
    // name, 3 the value. SetPropertyVec3 accepts several types and so reports the ones it allows.
    // Reading a stored Vec4 as Vec3 raises an error instead of shortening it.
    const Case cases[] = {
        {"return pcall(material.SetProperty, material, 'u_tint', 5)",
         "sol: no matching function call takes this number of arguments and the specified types"},
        {"return pcall(material.SetProperty, material, 'u_tint', Vec3(1, 1, 1), 4)",
         "sol: no matching function call takes this number of arguments and the specified types"},
        {"return pcall(material.SetPropertyVec3, material, 'u_tint', 5)", "expected Vec3, Vec4 or Color"},
        {"return pcall(material.SetPropertyVec4, material, 'u_tint', Vec3(1, 1, 1))", "stack index 3"},
        {"return pcall(material.SetPropertyVec4, material, 'u_tint', Color(1, 1, 1, 1))", "stack index 3"},
        {"return pcall(material.HasProperty, material, 5)", "stack index 2"},
        {"return pcall(material.GetPropertyVec3, material, 'u_four')", "Type mismatch"},
        {"return pcall(material.GetPropertyVec3)", "sol: received nil for 'self' argument"},
        {"return pcall(function() return Material.new() end)", ""},
    };
    for (const Case& c : cases)
    {
        // Skips the seven characters of "return ", so the pcall can be assigned to ok and e and
        // both can be joined into one line.
        const std::string result = Run(std::string("local ok, e = ") + (c.chunk + 7) + " return tostring(ok) .. ' ' .. tostring(e)");
        // rfind with position 0 matches only at the start, so this asks whether the result begins
        // with "false ".
        EXPECT_EQ(result.rfind("false ", 0), 0u) << c.chunk << ": " << result;
        EXPECT_NE(result.find(c.error), std::string::npos) << c.chunk << ": " << result;
    }
    // Without the colon the name lands in the place of the material, so the call must fail.
    EXPECT_EQ(Run("return tostring(pcall(function() material.SetProperty('u_tint', Vec3(1, 1, 1)) end))"), "false")
        << "a dot call";
    // The count covers all the failed calls above: none may have stored a value before raising.
    EXPECT_EQ(material->values.size(), before);
    EXPECT_EQ(Run("return tostring(Material.ketype) .. ' ' .. Material.ketypestr"), "902 Material");
}
} // namespace
