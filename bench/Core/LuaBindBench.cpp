// The cost of a bound member call (a member function pointer and a lambda
// that captures nothing) and a bound property read, each next to a
// hand-written lua_CFunction binding of the same class doing the same work.
// Every benchmark iteration runs a Lua loop of kCallsPerIteration accesses,
// so the time per access is the reported time divided by that count.

#include "Core/Script/Bind/LuaBind.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <new>
#include <string>

namespace
{
constexpr int kCallsPerIteration = 1000;

struct Point
{
    float x = 1.0f;
    float y = 2.0f;
    float Sum() const { return x + y; }
};

// The hand-written binding: a metatable named "HandPoint" whose __index
// finds methods in its method table (upvalue 1) and then the fields.
Point* CheckHandPoint(lua_State* L, int index)
{
    return static_cast<Point*>(luaL_checkudata(L, index, "HandPoint"));
}

int HandSum(lua_State* L)
{
    lua_pushnumber(L, CheckHandPoint(L, 1)->Sum());
    return 1;
}

int HandIndex(lua_State* L)
{
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL)
        return 1;
    const Point* point = CheckHandPoint(L, 1);
    const char* key = lua_tostring(L, 2);
    if (key && std::strcmp(key, "x") == 0)
        lua_pushnumber(L, point->x);
    else if (key && std::strcmp(key, "y") == 0)
        lua_pushnumber(L, point->y);
    else
        lua_pushnil(L);
    return 1;
}

void BindHandPoint(lua_State* L)
{
    luaL_newmetatable(L, "HandPoint");
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &HandSum);
    lua_setfield(L, -2, "Sum");
    lua_pushcclosure(L, &HandIndex, 1);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    new (lua_newuserdatauv(L, sizeof(Point), 0)) Point();
    luaL_setmetatable(L, "HandPoint");
    lua_setglobal(L, "point");
}

void BindPoint(ke::lua::State& state)
{
    state.NewUsertype<Point>("Point")
        .Function("Sum", &Point::Sum)
        // A lambda that captures nothing binds as a plain function pointer.
        .Function("LambdaSum", [](const Point& point) { return point.Sum(); })
        .Property("x", &Point::x)
        .Property("y", &Point::y);
    state.Set("point", Point());
}

void RunLoop(benchmark::State& run, ke::lua::State& state, const std::string& body)
{
    const std::string code = "return function() local p, s = point, 0 for i = 1, " +
                             std::to_string(kCallsPerIteration) + " do s = s + " + body + " end return s end";
    ke::lua::ProtectedResult made = state.Run(code, "=bench");
    if (!made.ok)
    {
        run.SkipWithError(made.error.c_str());
        return;
    }
    const ke::lua::Function loop = made.values.front().As<ke::lua::Function>();
    lua_State* L = state.Lua();
    for (auto _ : run)
    {
        loop.Push(L);
        lua_call(L, 0, 1);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    run.SetItemsProcessed(run.iterations() * kCallsPerIteration);
}

void BM_BoundMemberCall(benchmark::State& run)
{
    ke::lua::State state;
    BindPoint(state);
    RunLoop(run, state, "p:Sum()");
}
BENCHMARK(BM_BoundMemberCall);

void BM_BoundLambdaCall(benchmark::State& run)
{
    ke::lua::State state;
    BindPoint(state);
    RunLoop(run, state, "p:LambdaSum()");
}
BENCHMARK(BM_BoundLambdaCall);

void BM_HandWrittenMemberCall(benchmark::State& run)
{
    ke::lua::State state;
    BindHandPoint(state.Lua());
    RunLoop(run, state, "p:Sum()");
}
BENCHMARK(BM_HandWrittenMemberCall);

void BM_BoundPropertyRead(benchmark::State& run)
{
    ke::lua::State state;
    BindPoint(state);
    RunLoop(run, state, "p.x");
}
BENCHMARK(BM_BoundPropertyRead);

void BM_HandWrittenPropertyRead(benchmark::State& run)
{
    ke::lua::State state;
    BindHandPoint(state.Lua());
    RunLoop(run, state, "p.x");
}
BENCHMARK(BM_HandWrittenPropertyRead);
} // namespace
