/*
 * Checks properties that give a script a reference into the parent object where an ordinary
 * property would give a copy. Points lie in boxes and a box lies in a crate, so references can be
 * followed over two levels. Scripts run through Eval or Error, which expect success and failure.
 * Whether a reference keeps its parent alive is read from a global count of boxes, taken before
 * and after forced garbage collections.
 */
#include "Core/Script/Bind/ParentRef.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace
{
using ::testing::HasSubstr;

struct Point
{
    float x = 0.0f;
    float y = 0.0f;
};

// Process-wide and also raised by the box inside a Crate, so tests compare it with a value taken
// at their start.
int g_liveBoxes = 0;

// Counts its live instances, so a test sees whether a reference keeps its
// parent alive.
struct Box
{
    Point low;
    Point high;

    Box() { ++g_liveBoxes; }
    // Written out so that copies are counted; otherwise the destructor would take off more than
    // was added.
    Box(const Box& other) : low(other.low), high(other.high) { ++g_liveBoxes; }
    Box& operator=(const Box&) = default;
    ~Box() { --g_liveBoxes; }
};

struct Crate
{
    Box box;
};

// Has no link to Point; it serves as the wrong class in the assignment tests.
struct Other
{
};

class ParentRefTest : public ::testing::Test
{
protected:
    ParentRefTest()
    {
        luaL_openlibs(state.Lua());
        state.NewUsertype<Point>("Point")
            .Constructors([](float x, float y) { return Point{x, y}; })
            .Property("x", &Point::x)
            .Property("y", &Point::y);
        // Kept in a variable because the reference properties are added by a free function that
        // takes the class binding as its argument.
        auto box = state.NewUsertype<Box>("Box").Constructors([] { return Box{}; });
        ke::lua::ParentRefProperty(box, "low", &Box::low);
        ke::lua::ParentRefProperty(box, "high", &Box::high);
        auto crate = state.NewUsertype<Crate>("Crate").Constructors([] { return Crate{}; });
        ke::lua::ParentRefProperty(crate, "box", &Crate::box);
        state.NewUsertype<Other>("Other").Constructors([] { return Other{}; });
    }

    template <typename T>
    T Eval(const std::string& code)
    {
        ke::lua::ProtectedResult result = state.Run(code, "=test");
        EXPECT_TRUE(result.ok) << result.error;
        // After a failure the test goes on with T{}, for example 0.0f, so expected values here
        // should not be zero.
        return result.ok && !result.values.empty() ? result.values.front().As<T>() : T{};
    }

    std::string Error(const std::string& code)
    {
        ke::lua::ProtectedResult result = state.Run(code, "=test");
        EXPECT_FALSE(result.ok) << code;
        return result.error;
    }

    ke::lua::State state;
};

TEST_F(ParentRefTest, ReadsReferToTheMemberAndWritesCopyIn)
{
    // A write through the reference reaches the parent.
    EXPECT_EQ(Eval<float>("local b = Box(); b.low.x = 3; return b.low.x"), 3.0f);
    // The reference is stored in a local first, so the write reaches the box without naming it
    // again.
    EXPECT_EQ(Eval<float>("local b = Box(); local r = b.high; r.y = 4; return b.high.y"), 4.0f);
    // Assignment copies: the source stays independent afterwards.
    EXPECT_EQ(Eval<float>("local b = Box(); local p = Point(1, 2); b.low = p; p.x = 9; return b.low.x"), 1.0f);
    // From a reference into the same parent.
    EXPECT_EQ(Eval<float>("local b = Box(); b.high.x = 7; b.low = b.high; b.high.x = 0; return b.low.x"), 7.0f);
    // Through two levels.
    EXPECT_EQ(Eval<float>("local c = Crate(); c.box.high.x = 5; return c.box.high.x"), 5.0f);
}

TEST_F(ParentRefTest, AssigningAnotherClassFailsAndChangesNothing)
{
    EXPECT_THAT(Error("local b = Box(); b.low.x = 1; b.low = Other()"),
                HasSubstr("value at this index does not properly reflect the desired type"));
    EXPECT_THAT(Error("local b = Box(); b.low = 1"), HasSubstr("value is not a valid userdata"));
    // The pcall swallows the failed assignment so that the same box can be looked at afterwards: x
    // is still 1, so nothing was copied before the class was checked.
    EXPECT_EQ(Eval<float>("local b = Box(); b.low.x = 1; pcall(function() b.low = Other() end); return b.low.x"), 1.0f);
}

TEST_F(ParentRefTest, ReferenceKeepsItsParentAliveAfterTheScriptDropsIt)
{
    const int before = g_liveBoxes;
    // The box has no name in the script; only the reference to its high point can keep it. Lua
    // frees an object with a finalizer in a later cycle than the one that finalizes it, hence the
    // second collection.
    state.Run("kept = Box().high; kept.x = 2; collectgarbage(); collectgarbage()");
    EXPECT_EQ(g_liveBoxes, before + 1);
    EXPECT_EQ(Eval<float>("kept.x = kept.x + 1; collectgarbage(); return kept.x"), 3.0f);
    // Two levels: the box reference keeps the crate alive too.
    EXPECT_EQ(Eval<float>("local p = Crate().box.low; collectgarbage(); collectgarbage(); p.y = 6; return p.y"), 6.0f);

    state.Run("kept = nil; collectgarbage(); collectgarbage()");
    // With the reference gone its box goes too. The crate of the two-level step is also garbage by
    // now, as its script has ended.
    EXPECT_EQ(g_liveBoxes, before);
}

TEST_F(ParentRefTest, ClosingTheStateWithLiveReferencesIsClean)
{
    const int before = g_liveBoxes;
    {
        ke::lua::State other;
        luaL_openlibs(other.Lua());
        other.NewUsertype<Point>("Point").Property("x", &Point::x);
        auto box = other.NewUsertype<Box>("Box").Constructors([] { return Box{}; });
        ke::lua::ParentRefProperty(box, "low", &Box::low);
        // Fifty references, each the last link to its box, are still alive when the state closes.
        // Closing has to destroy references and boxes without missing a box or destroying one
        // twice, which the count afterwards shows.
        ASSERT_TRUE(other.Run("refs = {}; for i = 1, 50 do refs[i] = Box().low end").ok);
    }
    EXPECT_EQ(g_liveBoxes, before);
}
} // namespace
