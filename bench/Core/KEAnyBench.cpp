// KEAny to and from Lua for a Vec3: the type lookup of the Lua value, the
// dispatch through the registry record, the checked read and the heap object
// of the value, next to a plain checked read of the same userdata.
//
// The benchmark registers Vec3f (id 109) with the few operations it needs and
// binds a minimal Vec3 class carrying its type id.

#include "Core/KEAny/KEAny.h"
#include "Core/Math/Vector.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaConversions.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"

#include <benchmark/benchmark.h>

namespace
{
using Vec3 = TVector3<float>;
constexpr KEType kVec3fId = 109;

void CreateVec3(void*& out)
{
    out = new Vec3{};
}

void DestroyVec3(void* object)
{
    delete static_cast<Vec3*>(object);
}

void CopyVec3(void*& out, const void* source)
{
    out = new Vec3(*static_cast<const Vec3*>(source));
}

ke::lua::Reference& Vec3ToLua(ke::lua::Reference& out, const void* object, lua_State* L)
{
    ke::lua::StackGuard top(L);
    ke::lua::Push(L, *static_cast<const Vec3*>(object));
    out = ke::lua::Reference(L, -1);
    return out;
}

void RegisterVec3()
{
    static const bool registered = [] {
        if (KETypeTryGetInfo(kVec3fId)->id != 0)
            return true;
        KETypeInfo* info = KETypeRegister<Vec3>(kVec3fId, 0);
        info->Create = &CreateVec3;
        info->Destroy = &DestroyVec3;
        info->Copy = &CopyVec3;
        info->ToLua = &Vec3ToLua;
        info->FromLua = &KETypeFromLuaObjImpl<Vec3>;
        return true;
    }();
    (void)registered;
}

struct Vec3State
{
    Vec3State()
    {
        RegisterVec3();
        LuaRegisterTypedClass<Vec3>(state, "Vec3")
            .Constructors([](float x, float y, float z) { return Vec3{x, y, z}; })
            .Property("x", &Vec3::x)
            .Property("y", &Vec3::y)
            .Property("z", &Vec3::z);
        value = state.Run("return Vec3(1, 2, 3)").values.at(0);
    }

    ke::lua::State state;
    ke::lua::Reference value;
};

void BM_KEAnyFromLuaVec3(benchmark::State& run)
{
    Vec3State lua;
    ke::KEAny any;
    for (auto _ : run)
    {
        bool converted = any.FromLuaObj(lua.value);
        benchmark::DoNotOptimize(converted);
    }
}
BENCHMARK(BM_KEAnyFromLuaVec3);

void BM_KEAnyToLuaVec3(benchmark::State& run)
{
    Vec3State lua;
    ke::KEAny any;
    any.Set(Vec3{1.0f, 2.0f, 3.0f});
    for (auto _ : run)
    {
        ke::lua::Reference back = any.ToLuaObj(lua.state.Lua());
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_KEAnyToLuaVec3);

// The share of the type lookup in the conversion from Lua.
void BM_TypeOfLuaVec3(benchmark::State& run)
{
    Vec3State lua;
    for (auto _ : run)
    {
        KEType type = ke::Lua::GetTypeFromSolObj(lua.value);
        benchmark::DoNotOptimize(type);
    }
}
BENCHMARK(BM_TypeOfLuaVec3);

// The yardstick: reading the same userdata as a Vec3 by the binding layer's
// check and read alone.
void BM_PlainReadVec3(benchmark::State& run)
{
    Vec3State lua;
    for (auto _ : run)
    {
        Vec3 read = lua.value.As<Vec3>();
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_PlainReadVec3);
} // namespace
