/*
 * Runs short Lua scripts against sample C++ classes and compares the results, or the texts of the
 * errors, with what native code expects. The fixture binds the classes in its constructor, so a
 * test begins with the same globals and a new Lua state. Scripts go in through Run, on which Eval
 * (success, first result converted) and ErrorOf (failure, message without traceback) are built.
 * Many messages are compared as whole strings, so a change of wording in the binding shows up
 * here. Object lifetimes are watched through a global instance count, shared_ptr use counts and a
 * destructor probe.
 */
#include "Core/Script/Bind/LuaBind.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Process-wide count of living Counter objects, including those that sit inside Lua userdata.
// Compare it with a value taken at the start of a test, not with zero.
int g_liveCounters = 0;

struct Counter
{
    int value = 0;
    // A float beside the int above, because the two accept different Lua numbers: 2 may be written
    // here, while 2.0 is refused where an int is wanted.
    float scale = 1.0f;

    Counter() { ++g_liveCounters; }
    explicit Counter(int start) : value(start) { ++g_liveCounters; }
    // Has to count like the other constructors: with the implicit copy the destructor would
    // subtract objects that were never added. Declaring it also suppresses the implicit move, so
    // moves end up here and are counted too.
    Counter(const Counter& other) : value(other.value), scale(other.scale) { ++g_liveCounters; }
    ~Counter() { --g_liveCounters; }
    // Assignment creates no object, so the default, which leaves the count alone, is right.
    Counter& operator=(const Counter&) = default;

    void Add(int amount) { value += amount; }
    int Get() const { return value; }
    // Returns the object itself by reference, which lets a test tell whether the binding hands
    // back the same userdata or a copy.
    Counter& Increment()
    {
        ++value;
        return *this;
    }
    int Twice() const { return value * 2; }
    // Integer division drops the remainder: SetTwice(7) stores 3, and Twice() then gives 6.
    void SetTwice(int twice) { value = twice / 2; }
};

// Supplies the text that Lua's tostring shows for a bound Counter; the fixture registers no
// __tostring of its own.
std::ostream& operator<<(std::ostream& stream, const Counter& counter)
{
    return stream << "Counter<" << counter.value << ">";
}

struct Shape
{
    virtual ~Shape() = default;
    virtual float Area() const { return 0.0f; }
    std::string label = "shape";
};

// Its area uses 3 in place of pi, so expected values are short: radius 1 gives 3, radius 3 gives
// 27.
struct Circle : Shape
{
    float radius = 1.0f;
    float Area() const override { return 3.0f * radius * radius; }
};

// Four floats, read as a Quad by value where a Quad is expected.
struct Quad
{
    float a = 0, b = 0, c = 0, d = 0;
};
// Has the same four floats as Quad but no C++ relation to it. The two are linked only by the
// conversion function given to Base in the fixture.
struct Tint
{
    float r = 0, g = 0, b = 0, alpha = 0;
};

// Runs a destructor when a Lua error unwinds the frame that owns it.
struct UnwindProbe
{
    // Not owned. The flag must outlive the probe, since it is written from the destructor.
    bool* destroyed;
    ~UnwindProbe() { *destroyed = true; }
};

class LuaBindTest : public ::testing::Test
{
protected:
    // Everything a script can name is bound here, before the first chunk runs. Lambdas that
    // capture this stay in the state, which is itself a member, so they don't outlast the fixture
    // object by way of it.
    LuaBindTest()
    {
        // The scripts below rely on the standard libraries: pcall, setmetatable, collectgarbage,
        // debug, coroutine and io.
        luaL_openlibs(state.Lua());
        auto counter = state.NewUsertype<Counter>("Counter");
        // The chain covers the different kinds of member. Pick and Hold have several forms, Sum
        // takes no Counter and is called as Counter.Sum(2, 3), and __index serves keys that are no
        // member. "zero" and "limit" have getters without an object parameter, so they can be read
        // from the class itself as well as from an instance; "limit" reads and writes the
        // fixture's own field, one value for all counters.
        counter.Constructors([] { return Counter(); }, [](int start) { return Counter(start); })
            .Function("Add", &Counter::Add)
            .Function("Get", &Counter::Get)
            .Function("Increment", &Counter::Increment)
            .Function("Pick", [](const Counter&, int) { return std::string("int"); },
                      [](const Counter&, float) { return std::string("float"); },
                      [](const Counter&, const std::string&) { return std::string("string"); })
            .Overloads("Hold", [](const Counter&, std::shared_ptr<Counter>) { return std::string("one"); },
                       [](const Counter&) { return std::string("none"); })
            .Function("Sum", [](int a, int b) { return a + b; })
            .Function("Fail", [](const Counter&) -> int { throw std::runtime_error("Counter::Fail: refused"); })
            .Function("__eq", [](const Counter& left, const Counter& right) { return left.value == right.value; })
            .Function("__index", [](const Counter& self, int slot) { return self.value + slot; })
            .Property("value", &Counter::value)
            .Property("scale", &Counter::scale)
            .Property("fixed", ke::lua::ReadOnly(&Counter::value))
            .Property("twice", &Counter::Twice, &Counter::SetTwice)
            .Property("zero", [] { return Counter(0); })
            .Property("limit", [this] { return limit; }, [this](int value) { limit = value; })
            .Set("kind", "counter");

        state.NewUsertype<Shape>("Shape").Function("Area", &Shape::Area).Property("label", &Shape::label);
        // Base<Shape> is what lets a circle be passed where a Shape is expected. The label
        // property is given with Shape's member pointer and registered on Circle as well.
        state.NewUsertype<Circle>("Circle")
            .Base<Shape>()
            .Function("Area", &Circle::Area)
            .Property("radius", &Circle::radius)
            .Property("label", &Shape::label);

        state.NewUsertype<Quad>("Quad").Property("a", &Quad::a).Property("d", &Quad::d);
        // The base is given by a function that builds a new Quad from a Tint. The result is a
        // temporary, so it can serve a parameter taken by value or const reference, but not one
        // that is to be modified.
        state.NewUsertype<Tint>("Tint")
            .Constructors([](float r, float g, float b, float alpha) { return Tint{r, g, b, alpha}; })
            .Base<Quad>([](const Tint& tint) { return Quad{tint.r, tint.g, tint.b, tint.alpha}; });

        // Calls a virtual through the base reference: a Circle of radius 1 gives 3, whereas a
        // sliced copy would give Shape's 0.
        state.SetFunction("AreaOf", [](const Shape& shape) { return shape.Area(); });
        state.SetFunction("Grow", [](Circle& circle) { circle.radius *= 2; });
        // Stores the pointer in the fixture, so the object has a native owner after the script
        // lets go of it.
        state.SetFunction("Keep", [this](std::shared_ptr<Shape> shape) { kept = std::move(shape); });
        state.SetFunction("QuadSum", [](const Quad& quad) { return quad.a + quad.b + quad.c + quad.d; });
        // Takes a non-const reference on purpose: a converted Tint must be refused here, as
        // doubling a temporary would be lost without notice.
        state.SetFunction("StretchQuad", [](Quad& quad) { quad.a *= 2; });
    }

    // The leading "=" tells Lua to use the rest of the chunk name as it stands, so positions in
    // messages read "test:1:".
    ke::lua::ProtectedResult Run(const std::string& code) { return state.Run(code, "=test"); }

    // Runs code that must succeed and returns its first result as T.
    template <typename T>
    T Eval(const std::string& code)
    {
        // The expectation records the failure but does not leave the function. The throw does
        // that, because there is no T to return; GoogleTest then reports the exception as a
        // failure of the test.
        ke::lua::ProtectedResult result = Run(code);
        EXPECT_TRUE(result.ok) << result.error;
        if (!result.ok || result.values.empty())
            throw std::runtime_error("no result: " + result.error);
        // Further results are ignored, so scripts put what they check first.
        return result.values.front().As<T>();
    }

    // The message of code that must fail, without its traceback.
    std::string ErrorOf(const std::string& code)
    {
        ke::lua::ProtectedResult result = Run(code);
        EXPECT_FALSE(result.ok) << code;
        // If there is no traceback, find gives npos and substr returns the whole text.
        // "Counter::Fail: refused" followed by a traceback comes back as just that first part.
        return result.error.substr(0, result.error.find("\nstack traceback:"));
    }

    // Declared before kept, hence destroyed after it: the native owner is released first and the
    // state closes last.
    ke::lua::State state;
    std::shared_ptr<Shape> kept;
    int limit = 10;
};

// Walks through each kind of member once. Add turns 4 into 7, and writing 20 to twice stores 10 in
// value. zero ignores the object it is read from, so Counter(2).zero.value is 0 as well.
TEST_F(LuaBindTest, ValueClassConstructsCallsAndReadsProperties)
{
    EXPECT_EQ(Eval<int>("local c = Counter.new(4); c:Add(3); return c:Get()"), 7);
    EXPECT_EQ(Eval<int>("local c = Counter(5); c.value = c.value + 1; return c.value"), 6);
    EXPECT_EQ(Eval<int>("local c = Counter(5); c.twice = 20; return c.value"), 10);
    EXPECT_EQ(Eval<int>("return Counter.zero.value + Counter(2).zero.value"), 0);
    EXPECT_EQ(Eval<int>("Counter.limit = 12; return Counter(1).limit"), 12);
    // The write made on the class table has reached the fixture's field, so the setter ran and no
    // plain Lua field called limit was created in its place.
    EXPECT_EQ(limit, 12);
    EXPECT_EQ(Eval<int>("return Counter.Sum(2, 3)"), 5);
    EXPECT_EQ(Eval<std::string>("return Counter(1).kind .. Counter.kind"), "countercounter");
    EXPECT_EQ(Eval<std::string>("return tostring(Counter(9))"), "Counter<9>");
    // Both comparisons go through the bound __eq, which looks at value only; Lua evaluates ~= as
    // the negation of that result.
    EXPECT_TRUE(Eval<bool>("return Counter(3) == Counter(3) and Counter(3) ~= Counter(4)"));
}

// rawequal bypasses __eq. With a plain == a copy holding the value 2 would pass too, and the test
// would prove nothing about identity.
TEST_F(LuaBindTest, MethodReturningItselfGivesTheSameUserdata)
{
    EXPECT_TRUE(Eval<bool>("local c = Counter(1); return rawequal(c:Increment(), c) and c.value == 2"));
}

TEST_F(LuaBindTest, IndexFallbackServesOnlyKeysThatAreNoMember)
{
    // 5 is no member name, so the bound __index receives it as slot: 10 + 5 = 15.
    EXPECT_EQ(Eval<int>("return Counter(10)[5]"), 15);
    EXPECT_EQ(Eval<int>("return Counter(10).value"), 10);
    // An unknown name also goes to the fallback, whose slot is an int. A string therefore fails as
    // argument 2 and does not read as nil.
    EXPECT_THAT(ErrorOf("return Counter(10).unknown"), HasSubstr("Counter::__index: stack index 2"));
}

// The two spellings fail in different places. Shape.new exists and raises the binding's own
// message, while Shape() gets Lua's message for a value that cannot be called.
TEST_F(LuaBindTest, ClassWithoutConstructorRefusesNew)
{
    EXPECT_EQ(ErrorOf("return Shape.new()"), "Shape.new: the class has no constructor");
    EXPECT_THAT(ErrorOf("return Shape()"), HasSubstr("attempt to call"));
}

// Lua keeps integers and floats apart, so 2 takes the int form while 2.0 is passed over by it and
// lands on the float form. '2' reaches the string form because the number forms don't accept
// strings that look like numbers, although Lua itself would convert them in arithmetic.
TEST_F(LuaBindTest, OverloadsAreTriedInRegistrationOrder)
{
    EXPECT_EQ(Eval<std::string>("return Counter():Pick(2)"), "int");
    EXPECT_EQ(Eval<std::string>("return Counter():Pick(2.0)"), "float");
    EXPECT_EQ(Eval<std::string>("return Counter():Pick('2')"), "string");
    const char* noMatch = "sol: no matching function call takes this number of arguments and the specified types";
    // The remaining cases fail for two reasons with one text: a type that fits no form ({} and
    // 1.5), or a number of arguments that no form has.
    EXPECT_EQ(ErrorOf("return Counter():Pick({})"), noMatch);
    EXPECT_EQ(ErrorOf("return Counter():Pick(1, 2)"), noMatch);
    EXPECT_EQ(ErrorOf("return Counter(1.5)"), noMatch);
    EXPECT_EQ(ErrorOf("return Counter(1, 2)"), noMatch);
}

TEST_F(LuaBindTest, ExactOverloadsMatchOnlyTheirOwnArgumentCount)
{
    // The first form's parameter may be nil, yet a call without it is the
    // second form's.
    EXPECT_EQ(Eval<std::string>("return Counter():Hold(nil)"), "one");
    // With no argument at all the second form is chosen even though it was registered later,
    // because the first is not tried with its pointer missing.
    EXPECT_EQ(Eval<std::string>("return Counter():Hold()"), "none");
    EXPECT_EQ(ErrorOf("return Counter():Hold(nil, nil)"),
              "sol: no matching function call takes this number of arguments and the specified types");
}

TEST_F(LuaBindTest, AMethodCalledWithoutItsObjectRaisesTheMissingSelfText)
{
    const std::string missingSelf = "sol: received nil for 'self' argument (use ':' for accessing member functions, "
                                    "make sure member variables are preceeded by the actual object with '.' syntax)";
    // Covers an explicit nil and an absent object, and members with one form as well as with
    // several. The dot calls are what a script writes by mistake for a colon call.
    for (const char* code : {"Counter.Add(nil, 1)", "Counter.Get()", "Counter.Pick()", "Counter.Hold()"})
        EXPECT_EQ(ErrorOf(code), missingSelf) << code;
    // A function of the class whose first parameter is not the object.
    EXPECT_THAT(ErrorOf("Counter.Sum(nil, 1)"), HasSubstr("Counter::Sum: stack index 1"));
}

TEST_F(LuaBindTest, SingleFormArgumentErrorsNameTheFunctionAndTheReason)
{
    // One script that must fail and the full message expected of it.
    struct Case
    {
        const char* code;
        const char* message;
    };
    // The stack index counts the object as 1, so a method's first argument is 2. In a property
    // write the object and the key come first, which makes the value 3. Note that 2.0 is refused
    // for an int although it has no fraction, and that a userdata of the wrong class gets another
    // reason than a value that is no userdata.
    const Case cases[] = {
        {"Counter():Add(2.0)", "Counter::Add: stack index 2, expected number, received number: not a numeric type "
                               "that fits exactly an integer (number maybe has significant decimals)"},
        {"Counter():Add('2')", "Counter::Add: stack index 2, expected number, received string: not a numeric type "
                               "that fits exactly an integer (number maybe has significant decimals)"},
        {"Counter.Add(5, 1)", "Counter::Add: stack index 1, expected userdata, received number: value is not a valid "
                              "userdata"},
        {"AreaOf(Counter())", "AreaOf: stack index 1, expected userdata, received userdata: value at this index does "
                              "not properly reflect the desired type"},
        {"local c = Counter(); c.scale = 'big'",
         "Counter::scale: stack index 3, expected number, received string: not a numeric type"},
    };
    for (const Case& item : cases)
        EXPECT_EQ(ErrorOf(item.code), item.message) << item.code;
    // The other direction is allowed: the Lua integer 2 may be written to a float property.
    EXPECT_EQ(Eval<double>("local c = Counter(); c.scale = 2; return c.scale"), 2.0);
}

// Three ways to be not writable: wrapped in ReadOnly, registered with a getter alone, and not
// known at all. The last has its own message, since an instance takes no new fields while the
// class table does.
TEST_F(LuaBindTest, ReadOnlyAndUnknownMembersRefuseWrites)
{
    EXPECT_EQ(ErrorOf("Counter(1).fixed = 2"), "sol: cannot write to a readonly property");
    EXPECT_EQ(ErrorOf("Counter.zero = Counter(1)"), "sol: cannot write to a readonly property");
    EXPECT_EQ(ErrorOf("Counter(1).other = 2"), "Counter: no writable member named other");
    EXPECT_EQ(Eval<int>("return Counter(7).fixed"), 7);
}

// The script's function is stored in the class table, and a lookup through an instance finds it
// there: 2 * 3 = 6.
TEST_F(LuaBindTest, ScriptsMayAddFunctionsToAClassTable)
{
    EXPECT_EQ(Eval<int>("function Counter:Triple() return self.value * 3 end return Counter(2):Triple()"), 6);
}

TEST_F(LuaBindTest, ObjectsHeldByPointerAreSharedWithNativeCode)
{
    Circle circle;
    circle.radius = 2.0f;
    // Passing a pointer makes the userdata refer to the local object. The state does not keep that
    // object alive, so scripts may use it only while this function runs.
    state.Set("circle", &circle);
    EXPECT_FLOAT_EQ(Eval<float>("circle.radius = 3; return circle:Area()"), 27.0f);
    EXPECT_FLOAT_EQ(circle.radius, 3.0f);
    // Reading the global back gives the very same address, so no copy was made on the way in or
    // out.
    EXPECT_EQ(Eval<Circle*>("return circle"), &circle);
}

TEST_F(LuaBindTest, SharedObjectsKeepTheirOwnerCount)
{
    auto circle = std::make_shared<Circle>();
    state.Set("shared", circle);
    // One owner is the local variable, the other the userdata in the state.
    EXPECT_EQ(circle.use_count(), 2);
    // The parameter is a shared_ptr to the base Shape while the userdata holds one to Circle, so
    // the binding has to convert it and keep the shared ownership.
    ASSERT_TRUE(Run("Keep(shared)").ok);
    EXPECT_EQ(kept.get(), circle.get());
    EXPECT_EQ(Eval<std::shared_ptr<Circle>>("return shared"), circle);

    // An object stored by value has no shared owner to hand out, so a function that wants a
    // shared_ptr must refuse it.
    state.Set("byValue", Circle());
    EXPECT_EQ(ErrorOf("Keep(byValue)"), "Keep: stack index 1, expected userdata, received userdata: value is a "
                                         "userdata but is not the correct unique usertype");

    // Clearing the global makes the userdata collectable but destroys nothing yet. The forced
    // collection releases its share, which takes the count from 3 to 2.
    ASSERT_TRUE(Run("shared = nil collectgarbage()").ok);
    EXPECT_EQ(circle.use_count(), 2); // this test and `kept`
}

TEST_F(LuaBindTest, DerivedClassPassesForItsBase)
{
    Circle circle;
    state.Set("circle", &circle);
    // The function sees a Shape, yet the virtual call gives the circle's 3 * 1 * 1.
    EXPECT_FLOAT_EQ(Eval<float>("return AreaOf(circle)"), 3.0f);
    // A non-const reference reaches the original object: the radius goes from 1 to 2 in native
    // code.
    ASSERT_TRUE(Run("Grow(circle)").ok);
    EXPECT_FLOAT_EQ(circle.radius, 2.0f);
    EXPECT_EQ(Eval<std::string>("return circle.label"), "shape");
    // A base does not pass for its derived class.
    state.Set("shape", std::make_shared<Shape>());
    EXPECT_THAT(ErrorOf("Grow(shape)"), HasSubstr("value at this index does not properly reflect the desired type"));
}

TEST_F(LuaBindTest, PropertyReadsCheckTheirObject)
{
    // The debug library reaches an instance __index and may hand it any
    // value: a class with the property's class as a base reads through it,
    // everything else fails the check of the object.
    Circle circle;
    state.Set("circle", &circle);
    state.Set("shape", std::make_shared<Shape>());
    // Plain getmetatable gives the class table, so the debug library is needed to get hold of the
    // instance's __index function.
    const std::string index = "local index = debug.getmetatable(shape).__index; ";
    EXPECT_EQ(Eval<std::string>(index + "return index(circle, 'label')"), "shape");
    const std::string wrongClass = "value at this index does not properly reflect the desired type";
    struct Case
    {
        std::string code;
        std::string message;
    };
    // For the last case, Lua runs finalizers in the reverse of the order in which objects were
    // marked for them. The holder gets its metatable before the counter is created, so the counter
    // is finalized first. The finalizer stores its outcome in globals, and error with level 0
    // passes that text on without adding a position.
    const Case cases[] = {
        {index + "return index({}, 'label')",
         "Shape::label: stack index 1, expected userdata, received table: value is not a valid userdata"},
        {index + "return index(Counter(1), 'label')",
         "Shape::label: stack index 1, expected userdata, received userdata: " + wrongClass},
        // A table finalized after the counter it holds finds that counter
        // finalized already.
        {"local holder = setmetatable({}, {__gc = function(t) ok, message = pcall(function() return t.counter.value "
         "end) end}); holder.counter = Counter(1); holder = nil; collectgarbage(); collectgarbage(); error(message, 0)",
         "Counter::value: stack index 1, expected userdata, received userdata: " + wrongClass},
    };
    for (const Case& item : cases)
        EXPECT_EQ(ErrorOf(item.code), item.message) << item.code;
}

TEST_F(LuaBindTest, ValueBaseConvertsCopiesButNotReferences)
{
    // The conversion copies the four channels in order, so the sum is 1 + 2 + 3 + 4 = 10, and in
    // the next check alpha arrives as d.
    EXPECT_FLOAT_EQ(Eval<float>("return QuadSum(Tint(1, 2, 3, 4))"), 10.0f);
    EXPECT_FLOAT_EQ(Eval<Quad>("return Tint(5, 6, 7, 8)").d, 8.0f);
    // The refusal matters: a Quad converted for the call would be doubled and thrown away, and the
    // script would believe its tint had changed.
    EXPECT_THAT(ErrorOf("StretchQuad(Tint(1, 2, 3, 4))"),
                HasSubstr("value at this index does not properly reflect the desired type"));
}

TEST_F(LuaBindTest, UserdataIsKnownByItsMetatableOnly)
{
    // getmetatable gives the class table; the instance metatable stays out
    // of reach, and a table dressed up as an instance is no userdata.
    EXPECT_TRUE(Eval<bool>("return getmetatable(Counter(1)) == Counter"));
    // Scripts can get the class table and set it as a metatable on a table of their own. The fake
    // is passed with a dot call so that it arrives as the object and meets the check of argument
    // 1.
    const std::string forged = "local fake = setmetatable({value = 1}, getmetatable(Counter(1))); ";
    EXPECT_THAT(ErrorOf(forged + "return Counter.Get(fake)"), HasSubstr("value is not a valid userdata"));
    EXPECT_THAT(ErrorOf("return Counter.Get({value = 1, ketype = 1})"), HasSubstr("value is not a valid userdata"));
    // A userdata of another library is refused as well.
    EXPECT_THAT(ErrorOf("return Counter.Get(io.stdout)"),
                HasSubstr("value at this index does not properly reflect the desired type"));
}

TEST_F(LuaBindTest, NativeExceptionsBecomeLuaErrorsWithTheirText)
{
    // The whole text is compared, so the exception's message arrives without a position such as
    // "test:1:" in front.
    EXPECT_EQ(ErrorOf("return Counter(1):Fail()"), "Counter::Fail: refused");
    EXPECT_TRUE(Eval<bool>("local ok, message = pcall(Counter.Fail, Counter(1)); "
                           "return not ok and message == 'Counter::Fail: refused'"));
}

TEST_F(LuaBindTest, LuaErrorsUnwindNativeFramesWithDestructors)
{
    bool destroyed = false;
    // Needs a Lua whose errors unwind the C++ stack. If errors jumped with longjmp, the probe's
    // destructor would be skipped and the flag would stay false.
    state.SetFunction("CallBack", [&destroyed](ke::lua::Function callback) {
        UnwindProbe probe{&destroyed};
        lua_State* L = callback.Lua();
        // lua_call takes the function from the top of the stack, so it has to be pushed first; the
        // zeros stand for no arguments and no results.
        callback.Push(L);
        lua_call(L, 0, 0); // unprotected here: the error unwinds this frame
    });
    EXPECT_THAT(ErrorOf("CallBack(function() error('inner') end)"), HasSubstr("inner"));
    EXPECT_TRUE(destroyed);
    // The state must still work after an error has passed through a native frame.
    EXPECT_EQ(Eval<int>("return Counter(2):Get()"), 2);
}

TEST_F(LuaBindTest, DeepRecursionThroughBoundFunctionsFailsCleanly)
{
    // Each level nests a protected call inside a native one. A failure is thrown on with its first
    // line only, so the message does not collect a traceback for each level it passes on the way
    // out.
    state.SetFunction("Recurse", [](ke::lua::Function next, int depth) {
        ke::lua::ProtectedResult result = next.Call(depth + 1);
        if (!result.ok)
            throw std::runtime_error(result.error.substr(0, result.error.find('\n')));
        return depth;
    });
    const std::string message = ErrorOf("local function f(d) return Recurse(f, d) end return f(0)");
    EXPECT_THAT(message, HasSubstr("stack overflow"));
    // The addition keeps this from being a tail call. A plain "return g()" would reuse its frame
    // and loop for ever without overflowing.
    EXPECT_THAT(ErrorOf("local function g() return g() + 1 end return g()"), HasSubstr("stack overflow"));
    EXPECT_EQ(Eval<int>("return Counter(3):Get()"), 3);
}

TEST_F(LuaBindTest, ValuesAreDestroyedByTheCollectorAndAtClose)
{
    // The baseline is taken before the second state exists; the checks below are differences to
    // it.
    const int before = g_liveCounters;
    {
        ke::lua::State other;
        other.NewUsertype<Counter>("Counter").Constructors([] { return Counter(); });
        // Makes eleven counters. The global holds on to one, and the ten loop locals are garbage
        // once their round ends.
        ASSERT_TRUE(other.Run("keep = Counter() for i = 1, 10 do local c = Counter() end").ok);
        lua_gc(other.Lua(), LUA_GCCOLLECT);
        EXPECT_EQ(g_liveCounters, before + 1);
    }
    // The counter still held by the global is destroyed when the state closes at the end of the
    // block.
    EXPECT_EQ(g_liveCounters, before);
}

TEST_F(LuaBindTest, ReferencesCallFunctionsAndReadTables)
{
    // Join returns two values, the joined text and the length of its first argument, so "ab" and
    // "cd" give "abcd" and 2.
    ASSERT_TRUE(Run("function Join(a, b) return a .. b, #a end data = {n = 3, list = {1, 2}}").ok);
    auto join = state.Get<ke::lua::Function>("Join");
    ke::lua::ProtectedResult result = join.Call("ab", std::string("cd"));
    ASSERT_TRUE(result.ok);
    // Must be an ASSERT: the lines below index the results and would read past the end if there
    // were fewer.
    ASSERT_EQ(result.values.size(), 2u);
    EXPECT_EQ(result.values[0].As<std::string>(), "abcd");
    EXPECT_EQ(result.values[1].As<int>(), 2);

    auto data = state.Get<ke::lua::Table>("data");
    EXPECT_EQ(data.Get<int>("n"), 3);
    EXPECT_EQ(data.Get<ke::lua::Table>("list").Length(), 2u);
    // An optional is how native code asks for a field that may be absent. Asking for a plain int,
    // as in the next line, throws when it is missing.
    EXPECT_FALSE(data.Get<std::optional<int>>("missing").has_value());
    EXPECT_THROW(data.Get<int>("missing"), std::runtime_error);
    data.Set("added", 5);
    EXPECT_EQ(Eval<int>("return data.added"), 5);
    data.SetFunction("Double", [](int value) { return value * 2; });
    EXPECT_EQ(Eval<int>("return data.Double(21)"), 42);
    EXPECT_EQ(ke::lua::MakeReference(state.Lua(), Counter(8)).As<Counter>().value, 8);

    int visited = 0;
    data.ForEach([&visited](const ke::lua::Reference&, const ke::lua::Reference&) { ++visited; });
    // The four fields are n and list from the script plus added and Double, set from native code
    // above.
    EXPECT_EQ(visited, 4);
}

TEST_F(LuaBindTest, ProtectedCallsCarryATraceback)
{
    ASSERT_TRUE(Run("function Boom() error('boom') end").ok);
    ke::lua::ProtectedResult result = state.Get<ke::lua::Function>("Boom").Call();
    EXPECT_FALSE(result.ok);
    // Lua's error puts the chunk name and the line before the message, which is where "test:1: "
    // comes from.
    EXPECT_THAT(result.error, StartsWith("test:1: boom"));
    EXPECT_THAT(result.error, HasSubstr("stack traceback:"));
}

TEST_F(LuaBindTest, RaisingMetamethodsReachNativeCodeAsExceptions)
{
    // Both metamethods raise, so a plain field read or write from native code runs Lua code that
    // fails. The table stays empty, which is why the lookups reach them.
    ASSERT_TRUE(Run("trap = setmetatable({}, {__index = function() error('no reads') end, "
                    "__newindex = function() error('no writes') end})")
                    .ok);
    auto trap = state.Get<ke::lua::Table>("trap");
    try
    {
        // If this returned normally, FAIL would record it and leave the test.
        trap.Get<int>("x");
        FAIL() << "the read should raise";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_THAT(error.what(), HasSubstr("no reads"));
    }
    EXPECT_THROW(trap.Set("x", 1), std::runtime_error);
    // The failed read and write must leave nothing on the Lua stack, or it would grow with each
    // error that native code catches.
    EXPECT_EQ(lua_gettop(state.Lua()), 0);
    EXPECT_EQ(Eval<int>("return Counter(4):Get()"), 4);
}

TEST_F(LuaBindTest, NativeWorkInsideACoroutineRunsOnItsThread)
{
    state.SetFunction("ReadField", [](ke::lua::Table table) { return table.Get<int>("x"); });
    ASSERT_TRUE(Run("trap = setmetatable({}, {__index = function() error('no reads') end})").ok);
    // The first resume runs to the yield and brings back 4. The second goes on into
    // ReadField(trap), whose error has to end the coroutine: resume returns false with the
    // message, and the main script runs on to its last line.
    const char* script = R"(
        local worker = coroutine.create(function()
            local value = ReadField({x = 4})
            coroutine.yield(value)
            return ReadField(trap)
        end)
        local ok1, first = coroutine.resume(worker)
        local ok2, second = coroutine.resume(worker)
        return first == 4 and ok1 and not ok2 and second:find('no reads') ~= nil
    )";
    EXPECT_TRUE(Eval<bool>(script));
    // Repeats the call outside a coroutine to show that the main thread still works after the
    // worker died.
    EXPECT_EQ(Eval<int>("return ReadField({x = 6})"), 6);
}

TEST_F(LuaBindTest, ClassTablesHideTheirMetatable)
{
    EXPECT_FALSE(Eval<bool>("return getmetatable(Counter)"));
    // Hiding the metatable does not close the class: a field added to the class table is visible
    // through its instances.
    EXPECT_EQ(Eval<int>("Counter.extra = 3 return Counter(1).extra"), 3);
}

TEST_F(LuaBindTest, ReferencesOutliveTheirState)
{
    auto circle = std::make_shared<Circle>();
    // Both references are declared outside the block so that they are still there, and later
    // destroyed, after the state they came from has closed.
    ke::lua::Reference survivor;
    ke::lua::Function callback;
    {
        ke::lua::State other;
        other.NewUsertype<Circle>("Circle");
        other.Set("held", circle);
        ASSERT_TRUE(other.Run("function f() return 1 end").ok);
        survivor = other.Get("held");
        callback = other.Get<ke::lua::Function>("f");
        EXPECT_TRUE(survivor.Valid());
        // The reference adds no owner of its own. The two are the local pointer and the userdata
        // that the reference points to.
        EXPECT_EQ(circle.use_count(), 2);
    }
    // Closing the state destroyed the userdata although a reference to it still existed.
    EXPECT_EQ(circle.use_count(), 1);
    EXPECT_FALSE(survivor.Valid());
    EXPECT_EQ(survivor.Type(), LUA_TNONE);
    // A call through a dead reference reports failure in its result and does not throw.
    EXPECT_FALSE(callback.Call().ok);
    // Copying must cope with the closed state too, and the copy is as empty as its source.
    ke::lua::Reference copy = survivor;
    EXPECT_FALSE(copy.HasValue());
}

TEST_F(LuaBindTest, BindingAClassTwiceInOneStateThrows)
{
    // A class is known by its C++ type, so another name does not help. The record belongs to one
    // state, and a second state may bind the same class.
    EXPECT_THROW(state.NewUsertype<Counter>("Counter2"), std::runtime_error);
    ke::lua::State other;
    EXPECT_NO_THROW(other.NewUsertype<Counter>("Counter"));
}

TEST_F(LuaBindTest, AHiddenClassIsNoGlobalButKnowsItsValues)
{
    struct Token
    {
        int id = 0;
    };
    state.NewHiddenUsertype<Token>("Token").Property("id", &Token::id);
    // The name given at registration appears in messages, as in "Token.new" below, but is not set
    // as a global.
    EXPECT_EQ(state.Get("Token").Type(), LUA_TNIL);
    state.Set("token", Token{4});
    EXPECT_EQ(Eval<int>("return token.id"), 4);
    // The class table is still within reach of a script that holds an instance, so it too must
    // refuse to construct.
    EXPECT_EQ(ErrorOf("return getmetatable(token).new()"), "Token.new: the class has no constructor");
    EXPECT_EQ(state.Get<Token>("token").id, 4);
    // A value of another class is no Token.
    EXPECT_THROW(state.Get<Token>("Counter"), std::runtime_error);
    // Hidden and ordinary registration share one record: a class bound in the first way is refused
    // in both.
    EXPECT_THROW(state.NewHiddenUsertype<Token>("Token"), std::runtime_error);
    EXPECT_THROW(state.NewUsertype<Token>("Token"), std::runtime_error);
}

TEST_F(LuaBindTest, PushingAnUnboundClassThrows)
{
    struct Unbound
    {
    };
    EXPECT_THROW(state.Set("x", Unbound{}), std::runtime_error);
    // The value is refused before anything is left on the Lua stack.
    EXPECT_EQ(lua_gettop(state.Lua()), 0);
}

TEST_F(LuaBindTest, OnlyTextChunksLoad)
{
    const char binarySignature[] = "\x1bLua";
    // The length 4 leaves out the terminating zero of the array. Those four bytes are the mark by
    // which Lua tells a binary chunk from text.
    ke::lua::ProtectedResult result = state.Run(std::string_view(binarySignature, 4), "=bin");
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.error, HasSubstr("attempt to load a binary chunk"));
}
} // namespace
