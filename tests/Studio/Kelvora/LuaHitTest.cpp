/*
 * Checks how a Hit looks from a Lua script: each test fills one in C++, publishes it as a global
 * through the type registry, then runs short chunks and compares their text. The fixture registers
 * the types before it fills the Lua state, and both must be done before a hit is published. Errors
 * come back through the same string as results, so a refused read is tested like a value. The last
 * test leaves Lua aside and checks the link from a hit to a scene object.
 */
#include "Studio/Kelvora/VoxelApi.h"

#include "Core/KEType/KEType.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Scene/Hit.h"
#include "Scene/SceneFixture.h"
#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace
{
using ke::scene::Hit;
using ke::scene::HitType;
using ke::scene::RegisterSceneEnum;
using ke::scene::VVCollision;

class LuaHitTest : public ke::test::SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        // The enum registration belongs to the process, not to the fixture, so it must not run
        // again for each test.
        static std::once_flag once;
        std::call_once(once, [] {
            // Another suite of this program may have registered the kind first.
            if (KETypeOf<HitType>() == 0)
                RegisterSceneEnum(1105);
        });
        VVCollision::RegisterType();
        // The standard libraries come first: the chunks need tostring, pcall and rawequal. The
        // bindings are then added to the same state.
        luaL_openlibs(lua.Lua());
        ke::LuaReg_Core(lua, false);
        VVCollision::LuaReg(lua);
    }

    // Hands the hit to the state through its registry record, as a query
    // result or an RPC argument reaches a script.
    void Publish(const char* name, const Hit& hit)
    {
        ke::lua::Reference value;
        // 602 is the registered type id of Hit, the number a script reads as Hit.ketype. ToLua
        // takes the hit by plain address, so id and object have to match.
        KETypeGetInfo(602)->ToLua(value, &hit, lua.Lua());
        value.Push(lua.Lua());
        lua_setglobal(lua.Lua(), name);
    }

    // The first result as text, or the error message.
    std::string Run(const std::string& chunk)
    {
        // A failed chunk doesn't throw here; its error text is returned as if it were the result.
        // A chunk that returns nothing gives an empty string.
        ke::lua::ProtectedResult result = lua.Run(chunk, "=test");
        if (!result.ok)
            return result.error;
        return result.values.empty() ? std::string() : result.values.front().As<std::string>();
    }

    // A fresh state for each test, so globals published by one are not seen by another.
    ke::lua::State lua;
};

TEST_F(LuaHitTest, PropertiesReadTheHitAndOptionalFieldsNeedTheirFlag)
{
    Hit bare;
    bare.pos = {1.0f, 2.0f, 3.0f};
    bare.distance = 2.5f;
    Publish("bare", bare);
    Hit full = bare;
    full.type = HitType::StaticTmp;
    // The flags, not the values, decide whether a script may read the three fields. The bare hit
    // leaves them unset, and reading its normal raises an error instead of returning nil or a
    // default.
    full.hasNormal = full.hasColor = full.hasMaterial = true;
    full.normal = {0.0f, 1.0f, 0.0f};
    full.color = {0.5f, 0.25f, 1.0f, 1.0f};
    full.material = "Granite";
    Publish("full", full);

// One literal, so that each expected text is a literal too.
#define KE_ABSENT_ON_CLIENT " is not available on the client - normal/color/material are read by the server raycast only"
    const struct
    {
        const char* chunk;
        std::string expected;
    } cases[] = {
        {"return tostring(bare.pos)", "Vec3(1,2,3)"},
        {"return tostring(bare.distance)", "2.5"},
        {"return tostring(bare.type)", "0"},
        {"return tostring(bare.obj)", "nil"},
        {"return bare.normal", "hit.normal" KE_ABSENT_ON_CLIENT},
        {"return bare.color", "hit.color" KE_ABSENT_ON_CLIENT},
        {"return bare.material", "hit.material" KE_ABSENT_ON_CLIENT},
        {"return tostring(full.normal.y) .. ' ' .. full.material .. ' ' .. tostring(full.type)", "1.0 Granite 2"},
        {"return tostring(full.color.g)", "0.25"},
        {"return Hit.ketypestr .. ' ' .. tostring(Hit.ketype)", "Hit 602"},
        {"local ok = pcall(function() bare.distance = 1 end); return tostring(ok)", "false"},
    };
#undef KE_ABSENT_ON_CLIENT
    // An error carries the traceback after its message.
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.chunk).substr(0, c.expected.size()), c.expected) << c.chunk;
}

TEST_F(LuaHitTest, EachUserdataHoldsItsOwnCopy)
{
    Hit hit;
    hit.distance = 4.0f;
    Publish("a", hit);
    // Assignment in Lua copies the reference, so both names mean the same userdata. The copy was
    // made earlier, in Publish, which is why the later 9.0 in C++ doesn't reach the script.
    EXPECT_EQ(Run("b = a; return tostring(rawequal(a, b))"), "true");
    hit.distance = 9.0f;
    EXPECT_EQ(Run("return tostring(a.distance)"), "4.0");
}
TEST_F(LuaHitTest, ObjectLinkTakesLiveObjectsOnly)
{
    const auto live = Make("Live");
    const auto gone = Make("Gone");
    // The local pointer still holds the object, so it exists but counts as destroyed; being
    // non-null isn't enough for a link.
    scene->DestroyObject(gone.get());
    Hit hit;
    hit.LuaSetObject(live);
    EXPECT_EQ(hit.obj.object, live);
    EXPECT_NE(hit.obj.id, ke::Guid{});
    EXPECT_EQ(ke::test::ThrownMessage([&] { hit.LuaSetObject(gone); }),
              "Hit::LuaSetObject - can't set destroyed object");
    // The refusal comes before any change: the earlier link is still whole after the exception.
    EXPECT_EQ(hit.obj.object, live);
    // Null is a valid argument and clears the pointer and the id together.
    hit.LuaSetObject(nullptr);
    EXPECT_EQ(hit.obj.object, nullptr);
    EXPECT_EQ(hit.obj.id, ke::Guid{});
}
} // namespace
