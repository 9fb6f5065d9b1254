/*
 * Turns the inside of a Lua table constructor into a LuaDataTable without running any Lua, then
 * builds the real table on a Lua stack. ReadLuaDataFields checks the size and starts a Reader, a
 * recursive descent parser in which ReadFields, ReadField and ReadValue call one another for
 * nested tables and share one cursor, mPos. A syntax error anywhere throws ReadError, which
 * ReadLuaDataFields turns into the result's error text. PushLuaDataTable then walks the fields in
 * their stored order, which decides the winner among equal keys.
 */
#include "Studio/Client/LuaDataReader.h"

#include <lua.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace ke::studio
{
namespace
{
// A type of its own, so that ReadLuaDataFields catches malformed text only; other exceptions, such
// as a failed allocation, pass through to its caller.
struct ReadError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The digit must have passed IsHexDigit. Setting bit 0x20 turns an upper case letter into lower
// case: 'B' becomes 'b', which gives 1 + 10 = 11.
int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

void AppendUtf8(std::string& out, uint32_t code)
{
    // Lua's \u{...} takes values up to 2^31 and writes them in the original
    // six-byte UTF-8 form where needed.
    if (code < 0x80)
    {
        out.push_back(static_cast<char>(code));
        return;
    }
    // Filled from the back, since the low six bits come off first. 0x20AC leaves AC, then 82, and
    // the remaining 2 fits under the limit 0x0f, so the first byte is E0 | 2 = E2: the bytes E2 82
    // AC. Six bytes are enough because the code stays below 2^31.
    char buffer[6];
    int count = 0;
    uint32_t limit = 0x3f; // the most the first byte can still hold
    while (code > limit)
    {
        buffer[5 - count++] = static_cast<char>(0x80 | (code & 0x3f));
        code >>= 6;
        // Each continuation byte costs the first byte one more length bit, so it holds one bit
        // less of the value.
        limit >>= 1;
    }
    buffer[5 - count] = static_cast<char>((~limit << 1) | code);
    out.append(buffer + 5 - count, static_cast<size_t>(count) + 1);
}

// A well-formed number that no double holds: infinity when it is too large,
// zero when it is too small, as Lua reads it. Its order of magnitude (in
// digits of its base, the exponent scaled to match) tells which, since a
// number out of range is hundreds of orders away from 1.
double BeyondDoubles(std::string_view digits, bool hex)
{
    const size_t exponentAt = digits.find_first_of(hex ? "pP" : "eE");
    const std::string_view mantissa = digits.substr(0, exponentAt);
    int64_t exponent = 0;
    if (exponentAt != std::string_view::npos)
    {
        size_t i = exponentAt + 1;
        const bool negativeExponent = i < digits.size() && digits[i] == '-';
        if (i < digits.size() && (digits[i] == '-' || digits[i] == '+'))
            ++i;
        // The cap keeps a very long exponent from overflowing int64_t, and is still far larger
        // than any place a text of limited size can reach.
        for (; i < digits.size(); ++i)
            exponent = std::min<int64_t>(exponent * 10 + (digits[i] - '0'), int64_t{1} << 40);
        if (negativeExponent)
            exponent = -exponent;
    }
    // Without a point, find gives npos and the minimum puts the point after the last digit.
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    // A mantissa of zeros is zero whatever its exponent says.
    const size_t first = mantissa.find_first_not_of("0.");
    if (first == std::string_view::npos)
        return 0.0;
    // The place of the leading digit: 0 for the units, -1 for the first after the point.
    const int64_t place = first < point ? static_cast<int64_t>(point - first) - 1
                                        : -static_cast<int64_t>(first - point);
    // One hexadecimal digit is four binary places, and a 'p' exponent counts powers of two.
    const int64_t order = hex ? place * 4 + exponent : place + exponent;
    return order > 0 ? HUGE_VAL : 0.0;
}

// Holds only a view, so the text must outlive the reader. Nothing sets mPos back to the start, so
// one reader serves one ReadAll.
class Reader
{
  public:
    explicit Reader(std::string_view text) : mText(text) {}

    std::shared_ptr<LuaDataTable> ReadAll()
    {
        auto table = ReadFields(1);
        SkipSpace();
        // ReadFields returns only at the end or before a '}', so what is caught here is a closing
        // brace that no opening one matches, as in "a = 1}".
        if (!AtEnd())
            Fail("unexpected '" + std::string(1, Peek()) + "'");
        return table;
    }

  private:
    [[noreturn]] void Fail(const std::string& reason) const
    {
        throw ReadError(fmt::format("at byte {}: {}", mPos, reason));
    }

    bool AtEnd() const { return mPos >= mText.size(); }
    // Past the end this gives '\0', so looking ahead needs no bounds check. A zero byte in the
    // text looks the same, which is why the end itself is tested with AtEnd.
    char Peek(size_t ahead = 0) const { return mPos + ahead < mText.size() ? mText[mPos + ahead] : '\0'; }

    void SkipSpace()
    {
        // strchr would find the terminator for a zero byte, which is no space.
        while (!AtEnd() && Peek() != '\0' && std::strchr(" \t\r\n\v\f", Peek()) != nullptr)
            ++mPos;
    }

    // Fields up to the end of the text or a closing brace (not consumed).
    std::shared_ptr<LuaDataTable> ReadFields(int depth)
    {
        // The outermost fields are level 1. The limit also bounds the recursion of this parser,
        // and that of PushLuaDataTable for the tables it returns.
        if (depth > kLuaDataMaxDepth)
            Fail(fmt::format("tables nest deeper than {} levels", kLuaDataMaxDepth));
        auto table = std::make_shared<LuaDataTable>();
        // Lua stores positional values in batches of 50, each when the field
        // after its last one begins (or at the end), so a keyed field before
        // that point gives way to a positional value of the same index.
        constexpr size_t kPositionalBatch = 50;
        Fields positional;
        const auto flush = [&] {
            table->fields.insert(table->fields.end(), std::make_move_iterator(positional.begin()),
                                 std::make_move_iterator(positional.end()));
            positional.clear();
        };
        int64_t position = 1;
        while (true)
        {
            SkipSpace();
            // Must come before the next field is read. After 50 positional values, a following [1]
            // = "x" is stored behind them and wins; after only 49 it is stored first, and the
            // positional value 1 flushed later replaces it.
            if (positional.size() == kPositionalBatch)
                flush();
            if (AtEnd() || Peek() == '}')
            {
                flush();
                return table;
            }
            ReadField(*table, positional, position, depth);
            SkipSpace();
            // One separator at most, so a trailing one is fine, while a second in a row reaches
            // ReadValue and fails there.
            if (Peek() == ',' || Peek() == ';')
                ++mPos;
            else if (!AtEnd() && Peek() != '}')
                Fail("',' or ';' expected between fields");
        }
    }

    using Fields = decltype(LuaDataTable::fields);

    void ReadField(LuaDataTable& table, Fields& positional, int64_t& position, int depth)
    {
        // "[[" and "[=" open a long string, which is a positional value and not a key.
        if (Peek() == '[' && Peek(1) != '[' && Peek(1) != '=')
        {
            ++mPos;
            SkipSpace();
            LuaDataValue key = ReadValue(depth);
            SkipSpace();
            Expect(']');
            SkipSpace();
            Expect('=');
            // lua_rawset raises a Lua error for a nil key, so it is refused while it can still be
            // reported as a read error.
            if (std::holds_alternative<std::monostate>(key))
                Fail("a table key is nil");
            table.fields.emplace_back(std::move(key), ReadValue(depth));
            return;
        }
        if (IsNameStart(Peek()))
        {
            const size_t start = mPos;
            std::string name = ReadName();
            SkipSpace();
            // A name is a key only before a single '='. Otherwise the cursor goes back to its
            // start and ReadValue reads the word again, accepting true, false and nil and failing
            // on other names.
            if (Peek() == '=' && Peek(1) != '=')
            {
                if (IsKeyword(name))
                    Fail("'" + name + "' cannot be a field name");
                ++mPos;
                table.fields.emplace_back(std::move(name), ReadValue(depth));
                return;
            }
            mPos = start;
        }
        // A nil value uses up its index too: in {nil, "x"} the string has key 2.
        positional.emplace_back(position++, ReadValue(depth));
    }

    void Expect(char c)
    {
        if (Peek() != c)
            Fail(std::string("'") + c + "' expected");
        ++mPos;
    }

    // Lua's reserved words, which no field name may be.
    static bool IsKeyword(const std::string& name)
    {
        static constexpr std::string_view kReserved[] = {
            "and",  "break", "do",   "else", "elseif", "end",    "false", "for",  "function", "goto", "if",
            "in",   "local", "nil",  "not",  "or",     "repeat", "return", "then", "true",    "until", "while"};
        return std::find(std::begin(kReserved), std::end(kReserved), name) != std::end(kReserved);
    }

    std::string ReadName()
    {
        const size_t start = mPos;
        while (IsNameChar(Peek()))
            ++mPos;
        return std::string(mText.substr(start, mPos - start));
    }

    // Reads one literal and leaves the cursor just behind it. The depth grows only at '{'; strings
    // and numbers do not use it.
    LuaDataValue ReadValue(int depth)
    {
        SkipSpace();
        const char c = Peek();
        if (c == '{')
        {
            ++mPos;
            auto nested = ReadFields(depth + 1);
            SkipSpace();
            // ReadFields also stops at the end of the text, and then this reports the missing
            // brace.
            Expect('}');
            return nested;
        }
        if (c == '"' || c == '\'')
            return ReadQuoted(c);
        if (c == '[')
            return ReadLongString();
        if (IsDigit(c) || (c == '.' && IsDigit(Peek(1))))
            return ReadNumber(false);
        // The minus belongs to the literal only when a digit, or a point and a digit, follows
        // directly; "- 5" is refused like any other operator.
        if (c == '-' && (IsDigit(Peek(1)) || (Peek(1) == '.' && IsDigit(Peek(2)))))
        {
            ++mPos;
            return ReadNumber(true);
        }
        if (IsNameStart(c))
        {
            const std::string name = ReadName();
            if (name == "true")
                return true;
            if (name == "false")
                return false;
            if (name == "nil")
                return std::monostate{};
            Fail("'" + name + "' is not a literal (only strings, numbers, booleans, nil and tables are read)");
        }
        if (AtEnd())
            Fail("a value expected at the end of the text");
        Fail("'" + std::string(1, c) + "' does not start a literal");
    }

    // Takes the whole run of number and name characters first and judges it afterwards, so "3x" is
    // one malformed number and not a 3 followed by a name. The cursor stands behind any '-', and
    // the sign is applied at the end.
    LuaDataValue ReadNumber(bool negative)
    {
        const size_t start = mPos;
        const bool hex = Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X');
        if (hex)
            mPos += 2;
        while (!AtEnd())
        {
            const char c = Peek();
            // In hexadecimal 'e' is a digit, so "0x1e+5" ends before the '+', which then fails as
            // a missing separator. In decimal "1e+5" is one number.
            const bool exponent = hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E');
            if (exponent && (Peek(1) == '+' || Peek(1) == '-'))
                mPos += 2;
            else if (IsNameChar(c) || c == '.')
                ++mPos;
            else
                break;
        }
        const std::string_view token = mText.substr(start, mPos - start);
        const std::string_view digits = hex ? token.substr(2) : token;
        const bool isFloat = digits.find_first_of(hex ? ".pP" : ".eE") != std::string_view::npos;
        if (digits.empty())
            Fail("malformed number '" + std::string(token) + "'");
        if (!isFloat && hex)
        {
            // Lua wraps hexadecimal integers around 2^64.
            uint64_t value = 0;
            for (const char c : digits)
            {
                if (!IsHexDigit(c))
                    Fail("malformed number '" + std::string(token) + "'");
                value = value * 16 + static_cast<uint64_t>(HexValue(c));
            }
            const auto signedValue = static_cast<int64_t>(value);
            // Negated as unsigned, where wrapping is defined, so even the lowest int64_t cannot
            // overflow. 0xffffffffffffffff reads as -1, and with a minus before it as 1.
            return negative ? static_cast<int64_t>(0 - value) : signedValue;
        }
        if (!isFloat)
        {
            // The digits carry no sign, so 9223372036854775808 is out of range even after a '-',
            // and -9223372036854775808 becomes a float.
            int64_t value = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (error == std::errc() && end == digits.data() + digits.size())
                return negative ? -value : value;
            // Trailing characters, as in "12ab", give no error code but stop short of the end, so
            // they fail here too.
            if (error != std::errc::result_out_of_range)
                Fail("malformed number '" + std::string(token) + "'");
            // A decimal integer too large for 64 bits is a float, as in Lua.
        }
        double value = 0.0;
        // The hex format of from_chars takes no "0x", which is why digits starts behind the
        // prefix.
        const auto format = hex ? std::chars_format::hex : std::chars_format::general;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, format);
        if ((error != std::errc() && error != std::errc::result_out_of_range) || end != digits.data() + digits.size())
            Fail("malformed number '" + std::string(token) + "'");
        // from_chars reports too large and too small with the same code and leaves value alone, so
        // the digits have to tell which it was.
        if (error == std::errc::result_out_of_range)
            value = BeyondDoubles(digits, hex);
        return negative ? -value : value;
    }

    std::string ReadQuoted(char quote)
    {
        ++mPos;
        std::string out;
        while (true)
        {
            if (AtEnd())
                Fail("unfinished string");
            const char c = mText[mPos++];
            if (c == quote)
                return out;
            // A raw line break ends the string with an error; only an escaped one, or one skipped
            // by '\z', may stand inside the quotes.
            if (c == '\n' || c == '\r')
                Fail("unfinished string");
            if (c != '\\')
            {
                out.push_back(c);
                continue;
            }
            ReadEscape(out);
        }
    }

    // Called with the cursor just behind the backslash. Appends what the escape stands for and
    // leaves the cursor behind it.
    void ReadEscape(std::string& out)
    {
        if (AtEnd())
            Fail("unfinished string");
        const char c = mText[mPos++];
        switch (c)
        {
        case 'a': out.push_back('\a'); return;
        case 'b': out.push_back('\b'); return;
        case 'f': out.push_back('\f'); return;
        case 'n': out.push_back('\n'); return;
        case 'r': out.push_back('\r'); return;
        case 't': out.push_back('\t'); return;
        case 'v': out.push_back('\v'); return;
        case '\\':
        case '"':
        case '\'': out.push_back(c); return;
        case '\n':
        case '\r':
            // Steps back onto the break so that SkipNewline sees both of its bytes: a backslash
            // before "\r\n" adds a single '\n'.
            --mPos;
            SkipNewline();
            out.push_back('\n');
            return;
        case 'z': SkipSpace(); return;
        case 'x':
            if (!IsHexDigit(Peek()) || !IsHexDigit(Peek(1)))
                Fail("hexadecimal digits expected after '\\x'");
            out.push_back(static_cast<char>(HexValue(Peek()) * 16 + HexValue(Peek(1))));
            mPos += 2;
            return;
        case 'u': {
            Expect('{');
            uint32_t code = 0;
            if (!IsHexDigit(Peek()))
                Fail("hexadecimal digits expected in '\\u{...}'");
            while (IsHexDigit(Peek()))
            {
                code = code * 16 + static_cast<uint32_t>(HexValue(Peek()));
                if (code >= 0x80000000u)
                    Fail("UTF-8 value too large");
                ++mPos;
            }
            Expect('}');
            AppendUtf8(out, code);
            return;
        }
        default:
            if (!IsDigit(c))
                Fail(std::string("invalid escape '\\") + c + "'");
            int value = c - '0';
            // Takes at most three digits in all, so "\0651" is the byte 65 followed by the
            // character '1'.
            for (int i = 0; i < 2 && IsDigit(Peek()); ++i)
                value = value * 10 + (mText[mPos++] - '0');
            if (value > 255)
                Fail("decimal escape too large");
            out.push_back(static_cast<char>(value));
        }
    }

    // The number of '=' signs in the opening bracket must return in the closing one, so
    // "[=[a]]b]=]" holds "a]]b". Backslashes have no meaning here.
    std::string ReadLongString()
    {
        ++mPos;
        size_t level = 0;
        while (Peek() == '=')
        {
            ++level;
            ++mPos;
        }
        Expect('[');
        // A line break directly after the opening bracket is not part of the string.
        SkipNewline();
        const std::string close = "]" + std::string(level, '=') + "]";
        const size_t end = mText.find(close, mPos);
        if (end == std::string_view::npos)
            Fail("unfinished long string");
        // Every line break, whichever bytes make it, is one '\n'.
        std::string out;
        while (mPos < end)
        {
            if (Peek() == '\r' || Peek() == '\n')
            {
                SkipNewline();
                out.push_back('\n');
            }
            else
                out.push_back(mText[mPos++]);
        }
        mPos = end + close.size();
        return out;
    }

    // One line break: '\n' or '\r', with the other one of the pair after it.
    void SkipNewline()
    {
        const char first = Peek();
        if (first != '\r' && first != '\n')
            return;
        ++mPos;
        // Two equal bytes are two breaks, so "\n\n" keeps its empty line.
        if ((Peek() == '\r' || Peek() == '\n') && Peek() != first)
            ++mPos;
    }

    std::string_view mText;
    size_t mPos = 0;
};

void PushValue(lua_State* L, const LuaDataValue& value)
{
    struct Pusher
    {
        lua_State* L;
        void operator()(std::monostate) const { lua_pushnil(L); }
        void operator()(bool b) const { lua_pushboolean(L, b ? 1 : 0); }
        void operator()(int64_t i) const { lua_pushinteger(L, static_cast<lua_Integer>(i)); }
        void operator()(double d) const { lua_pushnumber(L, d); }
        // Pushed with its length, because a string may hold zero bytes.
        void operator()(const std::string& s) const { lua_pushlstring(L, s.data(), s.size()); }
        // The pointer must not be null. This and PushLuaDataTable call each other, one round per
        // nested level.
        void operator()(const std::shared_ptr<LuaDataTable>& t) const { PushLuaDataTable(L, *t); }
    };
    std::visit(Pusher{L}, value);
}
} // namespace

// Either table is set or error is. The size is checked before anything is read, so that error
// alone has no byte offset.
LuaDataReadResult ReadLuaDataFields(std::string_view text)
{
    LuaDataReadResult result;
    if (text.size() > kLuaDataMaxBytes)
    {
        result.error = fmt::format("{} bytes, more than the {} a table text may have", text.size(), kLuaDataMaxBytes);
        return result;
    }
    try
    {
        result.table = Reader(text).ReadAll();
    }
    catch (const ReadError& error)
    {
        result.error = error.what();
    }
    return result;
}

void PushLuaDataTable(lua_State* L, const LuaDataTable& table)
{
    // One level needs three slots: the table, a key and a value. Nested tables make their own
    // check, and a stack that cannot grow raises a Lua error.
    luaL_checkstack(L, 4, "reading a table text");
    lua_createtable(L, 0, static_cast<int>(table.fields.size()));
    for (const auto& [key, value] : table.fields)
    {
        if (std::holds_alternative<std::monostate>(value))
            continue;
        PushValue(L, key);
        PushValue(L, value);
        // Pops the key and the value, which leaves the table on top for the next field. A key set
        // before is overwritten.
        lua_rawset(L, -3);
    }
}
} // namespace ke::studio
