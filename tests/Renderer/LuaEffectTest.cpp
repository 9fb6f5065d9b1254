/*
 * Checks that effects and their two parameter records pass between C++ and Lua without being
 * copied, and that an effect lists the assets it depends on. A KEAny carries a shared pointer into
 * Lua as a class object and takes it back by the object's type. The fixture registers the types
 * and binds the classes before each test, and Run executes a chunk in that Lua state.
 */
#include "Renderer/LuaEffect.h"

#include "Core/Asset/AssetLink.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Renderer/Effect.h"
#include "Renderer/RendererTestSupport.h"
#include "Support/LuaClassFixture.h"
#include "Support/Thrown.h"

#include <memory>
#include <string>

namespace
{
using namespace ke::renderer;
using ke::KEAny;

class LuaEffectTest : public ke::test::LuaClassFixture
{
protected:
    void SetUp() override
    {
        LuaClassFixture::SetUp();
        ke::test::RegisterRendererTestTypes();
        BindClasses([this] { LuaRegisterEffectClasses(state); });
    }

    // Gives the first returned value as a string. A Lua error is recorded as a failure with its
    // message, but the test goes on.
    std::string Run(const std::string& chunk)
    {
        ke::lua::ProtectedResult result = state.Run(chunk, "=test");
        EXPECT_TRUE(result.ok) << result.error;
        return result.values.empty() ? std::string() : result.values.front().As<std::string>();
    }
};

// Each type reaches Lua as its own class holding the same object, and comes
// back as that object; a value of another class is refused with the line.
TEST_F(LuaEffectTest, SharedValuesGoToLuaAndBackAsTheSameObject)
{
    // Generic because the pointer's static type selects the type that KEAny::Set stores.
    const auto roundTrip = [&](auto object, const std::string& name) {
        using Held = decltype(object);
        KEAny value;
        value.Set(object);
        const ke::lua::Reference pushed = value.ToLuaObj(state.Lua());
        state.Set("v", pushed);
        EXPECT_EQ(Run("return v.ketypestr .. ' ' .. v.ketype"), name + " " + std::to_string(value.GetType()));
        KEAny back;
        // A failed ASSERT leaves only this lambda, so the round trips after it still run.
        ASSERT_TRUE(back.FromLuaObj(pushed)) << name;
        ASSERT_EQ(back.GetType(), value.GetType());
        // GetObject points at the stored shared_ptr, not at the record. Comparing the two pointers
        // proves that both sides hold the same object.
        EXPECT_EQ(*static_cast<const Held*>(back.GetObject()), object) << name;
    };
    roundTrip(std::make_shared<Effect>(), "Effect");
    roundTrip(std::make_shared<BlendParameters>(), "BlendParameters");
    roundTrip(std::make_shared<DepthStencilParameters>(), "DepthStencilParameters");

    // A blend record does not convert as a depth-stencil record.
    KEAny blend;
    blend.Set(std::make_shared<BlendParameters>());
    void* out = nullptr;
    // Calls the depth-stencil converter directly, so the blend object meets a converter for
    // another type; on refusal it must leave out untouched.
    EXPECT_FALSE(KETypeGetInfo(DepthStencilParameters::kTypeTag)->FromLua(out, blend.ToLuaObj(state.Lua())));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(Logged("Type Mismatch - KETypeFromLuaObjSharedImpl"));
    state.Set("bindings", ke::LuaDocClass::GetBindingsTable(state));
    EXPECT_EQ(Run("local c = bindings.Classes\n"
                  "return (c.Effect and c.BlendParameters and c.DepthStencilParameters) and 'all' or 'missing'"),
              "all");
    // SetUp has already bound these classes to this state, so a second registration throws at the
    // first one, Effect.
    EXPECT_EQ(ke::test::ThrownMessage([&] { LuaRegisterEffectClasses(state); }),
              "LuaBindClass: class already registered: Effect");
}

// The referenced assets of an effect name its blend record too.
TEST_F(LuaEffectTest, AnEffectReferencesItsShaderFilesAndBothRecords)
{
    auto effect = std::make_shared<Effect>();
    effect->shaderFiles[ke::graphics::ShaderType::Vertex].id = ke::Guid{1, 1};
    ke::AssetLink depth("DepthStencilParameters");
    depth.id = ke::Guid{2, 2};
    effect->SetDepthStencilParamsLink(depth);
    ke::AssetLink blend("BlendParameters");
    blend.id = ke::Guid{3, 3};
    effect->SetBlendParamsLink(blend);
    KEAny value;
    value.Set(effect);
    ke::AssetLinkSet links;
    value.GetReferencedAssets(links);
    // One shader file, one depth-stencil link and one blend link make three. Their ids differ, as
    // equal links would merge in the set, and the blend id sorts last.
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links.rbegin()->id, (ke::Guid{3, 3}));
    EXPECT_EQ(effect->FindPropertyDefault("u_color"), nullptr);
}
} // namespace
