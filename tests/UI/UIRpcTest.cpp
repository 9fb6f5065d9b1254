// The UI RPC payload: values written and read back, the exact bytes of the
// format's small cases (made with string.pack and parsed with
// string.unpack in the test's own Lua), and every refusal of the writer and
// of the reader with its text.

#include "UI/UIRpc.h"

#include "Core/Lua/CoreTypes.h"
#include "Core/Lua/LuaRegCore.h"
#include "Support/LuaClassFixture.h"
#include "UI/UITypes.h"
#include "UI/Widget/Button.h"
#include "UI/Widget/Widget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using ke::XFile;
using ::testing::HasSubstr;

// Drives the writer and the reader through one Lua state. Encode turns Lua expressions into bytes,
// Decode leaves what it read in the global "got", and Check runs Lua asserts over it. Encode and
// Decode both leave the Lua stack empty, which the next call relies on.
class UIRpcTest : public ke::test::LuaClassFixture
{
protected:
    void SetUp() override
    {
        LuaClassFixture::SetUp();
        RegisterCoreTypes();
        ke::ui::RegisterUITypes();
        // Documentation recorded but unchecked: the core's records name
        // classes of other libraries.
        ke::LuaDocClass::LuaDocBegin();
        ke::LuaReg_Core(state, true);
        ke::ui::Widget::LuaReg(state);
        ke::ui::Button::LuaReg(state);
    }

    lua_State* L() { return state.Lua(); }

    // The payload of the values of a Lua expression list; the error text
    // in `error` when the writer refused them.
    std::string Encode(const std::string& values, std::string* error = nullptr)
    {
        // The text becomes a Lua return list, so "1, nil" gives two values and an empty text gives
        // none.
        const auto result = state.Run("return " + values);
        EXPECT_TRUE(result.ok) << result.error;
        for (const auto& value : result.values)
            value.Push(L());
        std::string bytes;
        try
        {
            const uint32_t written = ke::ui::EncodeRpcArgs(L(), 0, bytes);
            EXPECT_EQ(written, result.values.size());
        }
        catch (const std::runtime_error& thrown)
        {
            // A refusal that the caller did not ask for, by passing no error pointer, fails the
            // test with the writer's text.
            EXPECT_NE(error, nullptr) << thrown.what();
            if (error)
                *error = thrown.what();
            // A refusal must leave no half-written payload. In "1, {[1.5] = 1}" the first argument
            // is fine and the second is refused, and still no byte may remain.
            EXPECT_TRUE(bytes.empty());
        }
        // Clears the pushed arguments on both paths, after success and after a refusal, so that
        // they do not count as arguments of the next call.
        lua_settop(L(), 0);
        return bytes;
    }

    // Decodes the bytes into the global array "got" (with its "n");
    // returns the reader's error text, empty when it read them.
    std::string Decode(const std::string& bytes)
    {
        XFile in(bytes.data(), bytes.size());
        std::vector<ke::lua::Reference> values;
        std::string error;
        try
        {
            ke::ui::DecodeRpcArgs(L(), in, values);
            // The reader has to use up the whole payload; bytes left over would mean that it and
            // the writer disagree on a length.
            EXPECT_EQ(in.Remaining(), 0U);
        }
        catch (const std::runtime_error& thrown)
        {
            error = thrown.what();
            // The out parameter stays empty on failure, even when earlier arguments had been read
            // before the error.
            EXPECT_TRUE(values.empty());
        }
        // The reader may leave nothing on the stack, and this holds after a throw as well, when
        // values were half built.
        EXPECT_EQ(lua_gettop(L()), 0);
        // The count goes into "n" because a nil among the values leaves a hole, and Lua's #
        // operator is not reliable on an array with holes.
        lua_createtable(L(), static_cast<int>(values.size()), 1);
        for (size_t i = 0; i < values.size(); ++i)
        {
            values[i].Push(L());
            lua_rawseti(L(), -2, static_cast<lua_Integer>(i + 1));
        }
        lua_pushinteger(L(), static_cast<lua_Integer>(values.size()));
        lua_setfield(L(), -2, "n");
        lua_setglobal(L(), "got");
        return error;
    }

    // A Lua expression's value as bytes (string.pack output).
    std::string Bytes(const std::string& expression)
    {
        const auto result = state.Run("return " + expression);
        EXPECT_TRUE(result.ok) << result.error;
        // A failed expression has already been reported above; the empty string only keeps the
        // caller going.
        return result.values.empty() ? std::string() : result.values[0].As<std::string>();
    }

    static std::string Hex(const std::string& bytes)
    {
        constexpr const char* kDigits = "0123456789abcdef";
        std::string text;
        for (const char byte : bytes)
        {
            // The cast to uint8_t matters where char is signed: the byte 0x87 would be negative
            // and index before the digits. As unsigned it gives 8 and then 7.
            text.push_back(kDigits[static_cast<uint8_t>(byte) >> 4]);
            text.push_back(kDigits[static_cast<uint8_t>(byte) & 15]);
        }
        return text;
    }

    // Runs Lua checks over "got" (and "bytes", the payload), failing with
    // Lua's message.
    void Check(const std::string& code, const std::string& bytes = {})
    {
        // Set on every call, so a check without a payload sees an empty string and not the bytes
        // of an earlier check.
        state.Set("bytes", bytes);
        const auto result = state.Run(code);
        EXPECT_TRUE(result.ok) << result.error;
    }
};

TEST_F(UIRpcTest, ValuesTravelWithTheirLuaTypes)
{
    const std::string bytes = Encode(R"(3, 0.1, true, nil, "text", {a = {1, 2}, [-3] = "m"}, Vec3(1, 2, 3))");
    ASSERT_EQ(Decode(bytes), "");
    // Fractions travel as 32-bit floats, so 0.1 comes back as the float nearest to it and differs
    // from Lua's double 0.1. Packing and unpacking 0.1 with "<f" gives the same rounded value to
    // compare with. Integers keep their integer subtype.
    Check(R"(
        assert(got.n == 7)
        assert(math.type(got[1]) == "integer" and got[1] == 3)
        assert(got[2] == string.unpack("<f", string.pack("<f", 0.1)) and got[2] ~= 0.1)
        assert(got[3] == true and got[4] == nil and got[5] == "text")
        assert(got[6].a[1] == 1 and got[6].a[2] == 2 and got[6][-3] == "m")
        assert(got[7].x == 1 and got[7].y == 2 and got[7].z == 3)
    )");
}

TEST_F(UIRpcTest, BytesOfTheSmallCasesAsStringPackMakesThem)
{
    struct Case
    {
        const char* values;
        const char* pack;
    };
    // Read "{k = 7}" as: 1 argument, type 133 (table), 0 integer keys, 1 string key, key kind 3
    // with the text "k", type 6 with the 8-byte value 7, and 0 as the table's end. An integer key
    // from 0 to 255 has kind 1 and one byte, as 255 shows; 256 and -1 do not fit and take kind 2
    // with eight bytes.
    const Case cases[] = {
        {"nil", R"(string.pack("<BI2", 1, 135))"},
        {"{}", R"(string.pack("<BI2I2I2B", 1, 133, 0, 0, 0))"},
        {"'ab'", R"(string.pack("<BI2s1", 1, 12, "ab"))"},
        {"{[255] = true}", R"(string.pack("<BI2I2I2BBI2BB", 1, 133, 1, 0, 1, 255, 11, 1, 0))"},
        {"{[256] = true}", R"(string.pack("<BI2I2I2Bi8I2BB", 1, 133, 1, 0, 2, 256, 11, 1, 0))"},
        {"{[-1] = true}", R"(string.pack("<BI2I2I2Bi8I2BB", 1, 133, 1, 0, 2, -1, 11, 1, 0))"},
        {"{k = 7}", R"(string.pack("<BI2I2I2Bs1I2i8B", 1, 133, 0, 1, 3, "k", 6, 7, 0))"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.values);
        const std::string expected = Bytes(c.pack);
        EXPECT_EQ(Encode(c.values), expected);
        EXPECT_EQ(Decode(expected), "");
    }
    // No arguments make an empty payload, without even a count byte, and the reader takes an empty
    // payload as no values.
    EXPECT_EQ(Encode(""), "");
    EXPECT_EQ(Decode(""), "");
    Check("assert(got.n == 0)");
}

TEST_F(UIRpcTest, CountsOfManyArgumentsAndManyKeys)
{
    // Builds an expression that unpacks a table of n ones, so the writer gets n separate arguments
    // and not one table.
    const auto ones = [](int n) {
        return "table.unpack((function() local t = {} for i = 1, " + std::to_string(n) +
               " do t[i] = 1 end return t end)())";
    };
    // A count up to 254 fits the first byte. The value 255 is a marker that a 32-bit count
    // follows, so 255 arguments already need the long form.
    Check(R"(assert(string.unpack("<B", bytes) == 254))", Encode(ones(254)));
    const std::string wide = Encode(ones(255));
    Check(R"(local tag, n = string.unpack("<BI4", bytes); assert(tag == 255 and n == 255))", wide);
    ASSERT_EQ(Decode(wide), "");
    Check("assert(got.n == 255)");

    // 70,000 integer keys: the 16-bit count wraps, the end byte still ends it.
    const std::string big = Encode("(function() local t = {} for i = 1, 70000 do t[i] = i end return t end)()");
    // Here the header says 4464, which is 70000 - 65536, while 70,000 entries follow. The reader
    // therefore cannot stop at the header's count.
    Check(R"(local _, _, n = string.unpack("<BI2I2", bytes); assert(n == 70000 % 65536))", big);
    ASSERT_EQ(Decode(big), "");
    Check("assert(#got[1] == 70000 and got[1][70000] == 70000)");
}

TEST_F(UIRpcTest, SharedAndCyclicTablesAreRebuilt)
{
    // A table inside itself is a reference to the argument's empty path.
    const std::string cyclic = Encode("(function() local t = {} t.self = t return t end)()");
    // Type 134 is a reference: in place of a table it holds the path, within the argument, of a
    // table already begun. The last 0 ends the outer table.
    EXPECT_EQ(cyclic, Bytes(R"(string.pack("<BI2I2I2Bs1I2s1B", 1, 133, 0, 1, 3, "self", 134, "", 0))"));
    ASSERT_EQ(Decode(cyclic), "");
    // Lua compares tables by identity, so this holds only if the reader put back the very same
    // table and not a copy.
    Check("assert(got[1].self == got[1])");

    // Keys are not escaped: tables may share a path.
    ASSERT_EQ(Decode(Encode("{['1'] = {k = 's'}, [1] = {k = 'i'}}, {['a.b'] = {1}, a = {b = {2}}}")), "");
    // The keys '1' and 1 both give the path ".1", and 'a.b' gives the same path as b inside a.
    // That does no harm here, because no reference is written to any of these tables.
    Check(R"(
        assert(got[1]["1"].k == "s" and got[1][1].k == "i")
        assert(got[2]["a.b"][1] == 1 and got[2].a.b[1] == 2)
    )");

    // Shared inside one argument, written twice as two arguments.
    ASSERT_EQ(Decode(Encode("(function() local s = {1} return {a = s, b = s}, s, s end)()")), "");
    Check(R"(
        assert(got[1].a == got[1].b and got[1].a[1] == 1)
        assert(got[2] ~= got[3] and got[2][1] == 1 and got[3][1] == 1)
    )");
}

TEST_F(UIRpcTest, TheWriterRefusesWhatCannotTravel)
{
    struct Case
    {
        const char* values;
        const char* error;
    };
    // The nesting case wraps an empty table 64 times, which makes 65 levels, one more than
    // allowed. The case with ketype shows that a table with this field is judged as a value of
    // that type: 120 is refused as Guid, not written as a plain table.
    const Case cases[] = {
        {"print", "Unsupported CUI RPC type: Invalid"},
        {"coroutine.create(print)", "Unsupported CUI RPC type: Invalid"},
        {"{f = print}", "Unsupported CUI RPC type: Invalid"},
        {"1, {[1.5] = 1}", "CUI RPC: only string or integer table keys allowed"},
        {"{[true] = 1}", "CUI RPC: only string or integer table keys allowed"},
        {"{ketype = 120}", "Unsupported CUI RPC type: Guid"},
        // A reference to the later of two tables under one path would
        // be read as the first.
        {"(function() local y = {} y.me = y return {{}, ['1'] = y} end)()", "CUI RPC: ambiguous table path '.1'"},
        {"(function() local t = {} for i = 1, 64 do t = {t} end return t end)()", "CUI RPC: tables nested deeper than 64"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.values);
        // Fresh for each case, so a value that the writer wrongly accepts leaves the text empty
        // and fails the comparison.
        std::string error;
        Encode(c.values, &error);
        EXPECT_EQ(error, c.error);
    }
    // 64 levels are fine.
    EXPECT_EQ(Decode(Encode("(function() local t = {} for i = 1, 63 do t = {t} end return t end)()")), "");
}

TEST_F(UIRpcTest, UserdataWithoutKetypeAndWidgetsAreRefused)
{
    // A userdata without a metatable cannot be written as a Lua expression, so it is pushed by
    // hand and the writer is called directly, not through Encode.
    lua_newuserdatauv(L(), 8, 0);
    std::string bytes;
    try
    {
        ke::ui::EncodeRpcArgs(L(), 0, bytes);
        ADD_FAILURE() << "a bare userdata was written";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Unsupported CUI RPC type: Invalid");
    }
    EXPECT_TRUE(bytes.empty());
    lua_settop(L(), 0);

    auto button = std::make_shared<ke::ui::Button>(nullptr);
    // The button now holds a shared pointer to itself, so the end of this scope alone would not
    // free it.
    button->mSharedPtr = button;
    state.Set("button", button->GetSelfIntoLuaObj(L()));
    std::string error;
    // The button sits inside a table here, so the refusal has to come from the walk through the
    // table and not only from a look at the arguments.
    Encode("{b = button}", &error);
    EXPECT_EQ(error, "Unsupported CUI RPC type: Button");
    button->mDestroyed = true;
    button->Destroy();
}

TEST_F(UIRpcTest, TheReaderRefusesHostileBytes)
{
    struct Case
    {
        const char* pack;
        const char* error;
    };
    // The load failures claim more than they hold: a marker 255 with a count of 0xFFFFFFFF
    // followed by a single nil, a string of 0x7FFFFFFF bytes with none present, or two arguments
    // where one follows. The nesting cases repeat the head of a table whose key 1 holds the next
    // table, so the 65th level breaks the limit before the bytes run out.
    const Case cases[] = {
        // The type is judged before its body.
        {R"(string.pack("<BI2", 1, 301))", "Unsupported CUI RPC type: Button"},
        {R"(string.pack("<BI2", 1, 1300))", "Unsupported CUI RPC type: Invalid"},
        {R"(string.pack("<BI2", 1, 0))", "Unsupported CUI RPC type: Invalid"},
        {R"(string.pack("<BI2I4", 1, 100, 0))", "Unsupported CUI RPC type: Colori"},
        {R"(string.pack("<BI2I2I2BBI2", 1, 133, 0, 0, 7, 1, 135))", "CUI RPC: unknown table key type: 7"},
        {R"(string.pack("<BI2I2I2Bs1I2s1B", 1, 133, 0, 1, 3, "x", 134, ".y", 0))",
         "CUI RPC: unknown table reference: .y"},
        // Counts and lengths past the bytes left.
        {R"(string.pack("<BI4I2", 255, 0xFFFFFFFF, 135))", "XFile: File data load failed."},
        {R"(string.pack("<BI2I2I2", 1, 133, 0xFFFF, 0xFFFF))", "XFile: File data load failed."},
        {R"(string.pack("<BI2BI4", 1, 12, 255, 0x7FFFFFFF))", "XFile: File data load failed."},
        {R"(string.pack("<BI2I2I2Bs1I2", 1, 133, 0, 1, 3, "k", 135))", "XFile: File data load failed."},
        {R"(string.pack("<BI2", 2, 135))", "XFile: File data load failed."},
        // Deep nesting: 65 levels, and 10,000.
        {R"(string.pack("<B", 1) .. string.rep(string.pack("<I2I2I2BB", 133, 1, 0, 1, 1), 65))",
         "CUI RPC: tables nested deeper than 64"},
        {R"(string.pack("<B", 1) .. string.rep(string.pack("<I2I2I2BB", 133, 1, 0, 1, 1), 10000))",
         "CUI RPC: tables nested deeper than 64"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pack);
        // Decode also checks that a refused payload gives no values and leaves the Lua stack
        // empty.
        EXPECT_EQ(Decode(Bytes(c.pack)), c.error);
    }
    // A failed payload leaves the state usable.
    EXPECT_EQ(Decode(Bytes(R"(string.pack("<BI2", 1, 135))")), "");
    // Two tables under the path .1: a reference to it is the first.
    EXPECT_EQ(Decode(Bytes(R"(string.pack("<BI2I2I2BBI2I2I2BBs1I2I2I2Bs1I2s1BB", 1, 133, 1, 1, 1, 1, 133, 0, 0, 0,
                                          3, "1", 133, 0, 1, 3, "r", 134, ".1", 0, 0))")),
              "");
    // The writer refuses to make such a reference to the second table, but the reader accepts the
    // bytes and resolves ".1" to the table that came first, the one under the integer key.
    Check(R"(assert(got[1][1] ~= got[1]["1"] and got[1]["1"].r == got[1][1]))");
    // A kind that scripts have no class for arrives as a userdata of its
    // type and travels on unchanged.
    const std::string vec2d = Bytes(R"(string.pack("<BI2dd", 1, 106, 1.5, 2.5))");
    ASSERT_EQ(Decode(vec2d), "");
    // The bounds 1 and got.n are passed to table.unpack because without them a nil at the end
    // would be lost and the count byte would change.
    EXPECT_EQ(Hex(Encode("table.unpack(got, 1, got.n)")), Hex(vec2d));
}

// The bytes of each kind of value, pinned as the writer makes them, and
// read back to the bytes they came from.
TEST_F(UIRpcTest, EachKindOfValueHasItsBytes)
{
    struct Case
    {
        const char* values;
        const char* hex;
    };
    // Numbers are little-endian. "2.5, -0.125" splits into 02 (two arguments), 0100 and 00002040
    // (type 1, float 2.5), then 0100 and 000000be. In "{s, s}" the second entry is 8600 02 2e31:
    // type 134 and the two-character path ".1", where s was first written. Quat(4, 1, 2, 3) goes
    // out as 1, 2, 3, 4, so its first Lua argument is stored last.
    const Case cases[] = {
        {"nil", "018700"},
        {"true, false", "020b00010b0000"},
        {"0, -1, 255, 1099511627776",
         "04060000000000000000000600ffffffffffffffff0600ff0000000000000006000000000000010000"},
        {"2.5, -0.125", "020100000020400100000000be"},
        {"'', 'ab'", "020c00000c00026162"},
        {"{}", "0185000000000000"},
        {"{7, 8}", "0185000200000001010600070000000000000001020600080000000000000000"},
        {"{[300] = 8}", "01850001000000022c010000000000000600080000000000000000"},
        {"{[-1] = 9}", "0185000100000002ffffffffffffffff0600090000000000000000"},
        {"{k = 'v'}", "0185000000010003016b0c00017600"},
        {"{{1}}", "0185000100000001018500010000000101060001000000000000000000"},
        {"(function() local t = {} t.me = t return t end)()", "0185000000010003026d6586000000"},
        {"(function() local s = {} return {s, s} end)()", "0185000200000001018500000000000001028600022e3100"},
        {"Vec3(1, 2, 3)", "016d000000803f0000004000004040"},
        {"Vec2i(1, 2)", "0167000100000002000000"},
        {"Color(1, 0, 0, 1)", "0165000000803f00000000000000000000803f"},
        {"Quat(4, 1, 2, 3)", "017c000000803f000000400000404000008040"},
        {"Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9)",
         "017a000000803f0000004000004040000080400000a0400000c0400000e0400000004100001041"},
        {"Rect(1, 2, 3, 4)", "0174000000803f000000400000404000008040"},
        {"AssetLink()", "0188008800010000000000000000000000000000000000000000"},
    };
    for (const Case& c : cases)
    {
        const std::string bytes = Encode(c.values);
        EXPECT_EQ(Hex(bytes), c.hex) << c.values;
        ASSERT_EQ(Decode(bytes), "") << c.values;
        // Encoding the decoded values again must give the same hex, which tests the reader for
        // every kind without a comparison written for each.
        EXPECT_EQ(Hex(Encode("table.unpack(got, 1, got.n)")), c.hex) << c.values;
    }
    // A string length follows the same rule as the argument count. 255 is the marker, so a string
    // of 255 bytes has ff and then the 32-bit length ff000000; the 16 digits compared are the
    // first eight bytes.
    EXPECT_EQ(Hex(Encode("string.rep('x', 255)")).substr(0, 16), "010c00ffff000000");
    std::string error;
    // nil itself travels as type 135, but a table that claims this type through ketype is refused.
    Encode("{ketype = 135}", &error);
    EXPECT_EQ(error, "Unsupported CUI RPC type: LuaNil");
    // The length 3 is given because a string made from the literal alone would end at its first
    // zero byte and hold one byte only.
    EXPECT_EQ(Decode(std::string("\x01\x00\x00", 3)), "Unsupported CUI RPC type: Invalid");
}

TEST_F(UIRpcTest, AcceptedTypeIds)
{
    // The accepted ids do not form one range: 101, 103 and 105 pass, while 100, 102 and 104
    // between them do not. A change to the accepted set has to be made id by id, here and in the
    // list of refused ones.
    for (const KEType id : {1, 12, 101, 103, 105, 118, 122, 124, 133, 136, 154, 155, 617, 620, 701, 706, 709, 710})
        EXPECT_TRUE(ke::ui::IsRpcValueType(id)) << id;
    for (const KEType id : {0, 13, 100, 102, 104, 108, 112, 119, 120, 121, 125, 137, 300, 302, 400, 707, 708, 711})
        EXPECT_FALSE(ke::ui::IsRpcValueType(id)) << id;
}
} // namespace
