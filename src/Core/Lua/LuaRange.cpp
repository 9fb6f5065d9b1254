// The Lua classes "Rangei" and "Range".

#include "Core/Math/Range.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"

#include <fmt/format.h>

namespace ke
{
namespace
{
// toRange is computed by a getter and returned by value, so writing to r.toRange.a changes a
// temporary and leaves r alone. The bounds are 64-bit integers, while a float holds whole numbers
// exactly only up to 16777216; a bound of 16777217 cannot come through the conversion unchanged.
void LuaRegRangei(lua::StateView lua)
{
    LuaRegisterTypedClass<Rangei>(lua, "Rangei")
        .Constructors([] { return Rangei{}; }, [](int64_t a, int64_t b) { return Rangei{a, b}; })
        .Property("a", &Rangei::a)
        .Property("b", &Rangei::b)
        .Property("toRange", [](const Rangei& range) { return range.ToRange(); })
        .Function("Copy", [](const Rangei& range) { return range; })
        // The int class prints under the float class's name.
        .Function("__tostring", [](const Rangei& range) { return fmt::format("Range({},{})", range.a, range.b); });

    LuaDocClass doc("Rangei");
    doc.AddConstructors({{"Rangei", {}, {}, ""}, {"Rangei", {"a : int", "b : int"}, {}, ""}});
    doc.AddProperties({
        {"a : int", "Lower bound of the range"},
        {"b : int", "Upper bound of the range"},
        {"toRange : Range : readonly", "Converts the range to Range type"},
    });
    doc.AddFunctions({{"Copy", {}, {"Rangei"}, "Return a copy of this Rangei"}});
    doc.PushToLua(lua);
}

// The float counterpart of LuaRegRangei, with the conversion in the other direction: toRangei also
// returns a separate value that does not follow later changes to a or b.
void LuaRegRangef(lua::StateView lua)
{
    LuaRegisterTypedClass<Rangef>(lua, "Range")
        .Constructors([] { return Rangef{}; }, [](float a, float b) { return Rangef{a, b}; })
        .Property("a", &Rangef::a)
        .Property("b", &Rangef::b)
        .Property("toRangei", [](const Rangef& range) { return range.ToInt64Range(); })
        .Function("Copy", [](const Rangef& range) { return range; })
        .Function("__tostring", [](const Rangef& range) { return fmt::format("Range({},{})", range.a, range.b); });

    LuaDocClass doc("Range");
    doc.AddConstructors({{"Range", {}, {}, ""}, {"Range", {"a : float", "b : float"}, {}, ""}});
    doc.AddProperties({
        {"a : float", "Lower bound of the range"},
        {"b : float", "Upper bound of the range"},
        {"toRangei : Rangei : readonly", "Converts the range to Rangei type"},
    });
    doc.AddFunctions({{"Copy", {}, {"Range"}, "Return a copy of this Range"}});
    doc.PushToLua(lua);
}
} // namespace

// Registers both classes together because each has a property that yields the other. Those getters
// run only when a script reads them, by which time both calls below have finished.
void LuaReg_Range(lua::StateView lua)
{
    LuaRegRangei(lua);
    LuaRegRangef(lua);
}
} // namespace ke
