/*
 * Splits an argument text into free arguments and an option map in one pass from left to right,
 * then answers typed lookups from that map. Parser works on references to the containers of the
 * CommandLine under construction and on a view of its text, so it exists only inside the
 * constructor. Values are kept as text and converted anew on each getter call; a number that
 * cannot be read gives the caller's default. ReplaceOptionValue edits the map and the text
 * together, so that both show the same value.
 */
#include "Core/Math/CommandLine.h"

#include "Core/Math/Vector.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>

namespace ke
{
namespace
{
// Byte classes by ASCII rules: every byte of a multi-byte UTF-8 character
// is neither white space nor a letter or digit.
bool IsWhiteSpace(char c)
{
    // These are the six characters that strtoll and its relatives skip in the "C" locale.
    // ReadUnsigned relies on this to find the sign where the conversion found it.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsQuote(char c)
{
    return c == '"' || c == '\'';
}

// Used for lookups. ReadOptions makes the same replacement while it collects a name, so the two
// must change together or stored options are no longer found.
std::string OptionKey(std::string_view name)
{
    std::string key(name);
    for (char& c : key)
        if (c == '-')
            c = '_';
    return key;
}

class Parser
{
public:
    Parser(std::string_view text, CommandLine::OptionMap& options, std::vector<std::string>& positional)
        : m_text(text), m_options(options), m_positional(positional)
    {
    }

    // False from ReadPositional means the text is used up, by its plain end or by an unterminated
    // quote, so no options are left to read. True leaves the position on the first '-'.
    void Run()
    {
        if (ReadPositional())
            ReadOptions();
    }

private:
    bool AtEnd() const { return m_pos >= m_text.size(); }
    // Needs a character at the position, so callers test AtEnd first.
    char Peek() const { return m_text[m_pos]; }

    void SkipWhiteSpace()
    {
        while (!AtEnd() && IsWhiteSpace(Peek()))
            ++m_pos;
    }

    // Only white space ends a bare word; quotes, '=' and '-' inside it are kept, so x=1-2 is one
    // word.
    std::string ReadBare()
    {
        const size_t start = m_pos;
        while (!AtEnd() && !IsWhiteSpace(Peek()))
            ++m_pos;
        return std::string(m_text.substr(start, m_pos - start));
    }

    // The opening quote is at the position. Fails only at the end of the
    // text, so a failure also ends the parse.
    std::optional<std::string> ReadQuoted()
    {
        // Remembering which quote opened the value lets the other kind stand inside it unescaped:
        // "it's" reads as it's.
        const char quote = m_text[m_pos++];
        std::string value;
        while (true)
        {
            if (AtEnd())
            {
                kelogwarn(fmt::format("[CommandLine]: Quoted option value not terminated with {}", quote));
                return std::nullopt;
            }
            const char c = m_text[m_pos++];
            if (c == quote)
                return value;
            if (c != '\\')
            {
                value += c;
                continue;
            }
            if (AtEnd())
            {
                kelogwarn("[CommandLine]: Unterminated escape sequence");
                return std::nullopt;
            }
            const char escaped = m_text[m_pos++];
            if (escaped != quote && escaped != '\\')
            {
                kelogwarn(fmt::format("[CommandLine]: Unrecognized escape sequence \\{}", escaped));
                value += '\\';
            }
            value += escaped;
        }
    }

    // The arguments before the first option. False when the parse ends.
    bool ReadPositional()
    {
        while (true)
        {
            SkipWhiteSpace();
            if (AtEnd())
                return false;
            // A '-' starts the options only at the beginning of a word; in a-b it belongs to the
            // argument.
            if (Peek() == '-')
                return true;
            if (IsQuote(Peek()))
            {
                std::optional<std::string> value = ReadQuoted();
                if (!value)
                    return false;
                m_positional.push_back(std::move(*value));
            }
            else
                m_positional.push_back(ReadBare());
        }
    }

    // The value after a name that is followed by white space.
    std::optional<std::string> ReadValueAfterSpace()
    {
        SkipWhiteSpace();
        // A '-' here begins the next option: "--x -5" stores an empty x and then an option named
        // 5. A negative value needs "--x=-5" or quotes.
        if (AtEnd() || Peek() == '-')
            return std::string();
        if (IsQuote(Peek()))
            return ReadQuoted();
        return ReadBare();
    }

    // Each round finds a '-', reads a name with at most one value and stores the pair. At least
    // the dash is consumed, so a round that ends in a warning still moves forward.
    void ReadOptions()
    {
        while (true)
        {
            // Words left over after a value are passed over without a warning: in "-a 1 2 -b" the
            // 2 is dropped, since free arguments count only before the first option.
            while (!AtEnd() && Peek() != '-')
                ++m_pos;
            if (AtEnd())
                return;
            ++m_pos;
            const char* dashes = "-";
            if (!AtEnd() && Peek() == '-')
            {
                ++m_pos;
                dashes = "--";
            }
            // The third dash of "---a" fails this test. It is not consumed, so after the warning
            // the next round takes it as the dash of option a.
            if (AtEnd() || !(IsLetterOrDigit(Peek()) || Peek() == '_'))
            {
                kelogwarn(fmt::format("[CommandLine]: Invalid option {}", dashes));
                continue;
            }
            std::string name;
            while (!AtEnd() && (IsLetterOrDigit(Peek()) || Peek() == '_' || Peek() == '-'))
            {
                name += Peek() == '-' ? '_' : Peek();
                ++m_pos;
            }

            std::optional<std::string> value;
            if (AtEnd())
                value.emplace();
            else if (IsQuote(Peek()))
                value = ReadQuoted();
            else if (Peek() == '=')
            {
                // The value must follow '=' at once. In "--a= b" option a gets the empty value,
                // and the next search skips b.
                ++m_pos;
                if (!AtEnd() && IsQuote(Peek()))
                    value = ReadQuoted();
                else if (AtEnd() || IsWhiteSpace(Peek()))
                {
                    kelogwarn(fmt::format("[CommandLine]: Option {} is missing value", name));
                    value.emplace();
                }
                else
                    value = ReadBare();
            }
            else if (IsWhiteSpace(Peek()))
                value = ReadValueAfterSpace();
            else
            {
                // The byte is left for the search of the next option.
                kelogwarn(fmt::format("[CommandLine]: Invalid option {}", name));
                continue;
            }
            // The value is absent only when ReadQuoted failed. Such an option is not stored, and
            // an earlier value under the same name stays.
            if (value)
                m_options[std::move(name)] = std::move(*value);
        }
    }

    // Only a view, so the text must outlive the parser and stay unchanged while it runs.
    std::string_view m_text;
    size_t m_pos = 0;
    CommandLine::OptionMap& m_options;
    std::vector<std::string>& m_positional;
};

// Takes the text by value, so the separators change in a copy and the stored option keeps its own.
FilePath ToPath(std::string text)
{
    ToForwardSlashes(text);
    return FilePath(text);
}

// The C conversions: leading white space skipped, errno cleared first; the
// result only when nothing went out of range and the whole value was read.
template <typename T, typename Convert>
std::optional<T> ConvertWhole(const std::string& text, Convert convert)
{
    // The C functions do not clear errno on success, so an error left from earlier would reject a
    // good value.
    errno = 0;
    char* end = nullptr;
    const T value = convert(text.c_str(), &end);
    // The second test is needed for empty text: there end equals both the start and the end of the
    // value, and the last test alone would accept it as 0.
    if (errno != 0 || end == text.c_str() || end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

std::optional<long long> ReadSigned(const std::string& text)
{
    return ConvertWhole<long long>(text, [](const char* s, char** end) { return std::strtoll(s, end, 10); });
}

// Unsigned readings of `bits` bits: the magnitude must fit, and a leading
// '-' negates it modulo 2^bits.
std::optional<uint64_t> ReadUnsigned(const std::string& text, int bits)
{
    const std::optional<unsigned long long> value =
        ConvertWhole<unsigned long long>(text, [](const char* s, char** end) { return std::strtoull(s, end, 10); });
    if (!value)
        return std::nullopt;
    size_t first = 0;
    while (first < text.size() && IsWhiteSpace(text[first]))
        ++first;
    // strtoull takes the sign itself and returns 2^64 - 1 for "-1". Negating that gives back the
    // magnitude 1, which fits 32 bits, and the caller's cast then yields 4294967295. "4294967296"
    // has magnitude 2^32 and is refused.
    const bool negative = first < text.size() && text[first] == '-';
    const auto number = static_cast<uint64_t>(*value);
    const uint64_t magnitude = negative ? 0 - number : number;
    // For 64 bits strtoull has already reported any overflow, and a shift by 64 would be
    // undefined.
    if (bits < 64 && magnitude > (uint64_t{1} << bits) - 1)
        return std::nullopt;
    return number;
}

// The vector getters' "%f,%f,..." scan: white space before each number, a
// comma straight after each but the last, text after the last ignored. A
// number beyond the float range fails the scan (the numeric getters' rule;
// scanf leaves that case undefined).
template <size_t N>
bool ScanFloats(const std::string& text, float (&out)[N])
{
    const char* at = text.c_str();
    for (size_t i = 0; i < N; ++i)
    {
        // With too few numbers this reads the terminating zero, which is not a comma, so the scan
        // stops inside the string: "1,2" fails for three components. "1 ,2" fails because the
        // space stands before the comma.
        if (i > 0 && *at++ != ',')
            return false;
        errno = 0;
        char* end = nullptr;
        // A scan that fails later leaves out partly filled, so callers use it only after true.
        out[i] = std::strtof(at, &end);
        if (errno != 0 || end == at)
            return false;
        at = end;
    }
    return true;
}
} // namespace

CommandLine::CommandLine()
{
    // With a load factor of 1 and at least 8 buckets, the first 8 options go in without a rehash.
    m_options.max_load_factor(1.0f);
    m_options.rehash(8);
}

CommandLine::CommandLine(std::string argumentText, std::string_view programPath)
    : m_programPath(ToPath(std::string(programPath))), m_argumentText(std::move(argumentText))
{
    m_options.max_load_factor(1.0f);
    m_options.rehash(8);
    // Parses the member, since the parameter was moved from above.
    Parser(m_argumentText, m_options, m_positional).Run();
}

// Points at the map's own string, without a copy. Null means absent, which callers must keep apart
// from a present but empty value.
const std::string* CommandLine::FindOption(std::string_view name) const
{
    const auto found = m_options.find(OptionKey(name));
    return found == m_options.end() ? nullptr : &found->second;
}

// Also true for a bare flag, whose value is empty but present.
bool CommandLine::HasOption(std::string_view name) const
{
    return FindOption(name) != nullptr;
}

std::string CommandLine::GetOption(std::string_view name, const std::string& defaultValue) const
{
    const std::string* value = FindOption(name);
    return value ? *value : defaultValue;
}

// A string literal as default selects this overload, which builds no std::string for it. A null
// default comes back unchanged.
const char* CommandLine::GetOption(std::string_view name, const char* defaultValue) const
{
    const std::string* value = FindOption(name);
    return value ? value->c_str() : defaultValue;
}

FilePath CommandLine::GetOptionPath(std::string_view name, const FilePath& defaultPath) const
{
    const std::string* value = FindOption(name);
    return value ? ToPath(*value) : defaultPath;
}

int32_t CommandLine::GetOptionInt(std::string_view name, int32_t defaultValue) const
{
    const std::string* value = FindOption(name);
    if (!value)
        return defaultValue;
    const std::optional<long long> number = ReadSigned(*value);
    // Read as 64 bits first, then checked: 3000000000 converts but exceeds 2147483647, so the
    // default is returned instead of a wrapped number.
    if (!number || *number < std::numeric_limits<int32_t>::min() || *number > std::numeric_limits<int32_t>::max())
        return defaultValue;
    return static_cast<int32_t>(*number);
}

uint32_t CommandLine::GetOptionUInt(std::string_view name, uint32_t defaultValue) const
{
    const std::string* value = FindOption(name);
    if (!value)
        return defaultValue;
    const std::optional<uint64_t> number = ReadUnsigned(*value, 32);
    return number ? static_cast<uint32_t>(*number) : defaultValue;
}

int64_t CommandLine::GetOptionInt64(std::string_view name, int64_t defaultValue) const
{
    const std::string* value = FindOption(name);
    if (!value)
        return defaultValue;
    const std::optional<long long> number = ReadSigned(*value);
    return number ? static_cast<int64_t>(*number) : defaultValue;
}

uint64_t CommandLine::GetOptionUInt64(std::string_view name, uint64_t defaultValue) const
{
    const std::string* value = FindOption(name);
    if (!value)
        return defaultValue;
    const std::optional<uint64_t> number = ReadUnsigned(*value, 64);
    return number ? *number : defaultValue;
}

float CommandLine::GetOptionFloat(std::string_view name, float defaultValue) const
{
    const std::string* value = FindOption(name);
    if (!value)
        return defaultValue;
    // The range is that of float: 1e50 gives the default here, while GetOptionDouble reads it.
    return ConvertWhole<float>(*value, [](const char* s, char** end) { return std::strtof(s, end); })
        .value_or(defaultValue);
}

double CommandLine::GetOptionDouble(std::string_view name, double defaultValue) const
{
    const std::string* value = FindOption(name);
    if (!value)
        return defaultValue;
    return ConvertWhole<double>(*value, [](const char* s, char** end) { return std::strtod(s, end); })
        .value_or(defaultValue);
}

bool CommandLine::GetOptionBool(std::string_view name, bool defaultValue) const
{
    const std::string* value = FindOption(name);
    if (!value)
        return defaultValue;
    // Lowers a copy, and only ASCII letters, so "No" becomes "no" whatever the locale.
    std::string lower = *value;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return !(lower == "false" || lower == "no" || lower == "0");
}

TVector2<float> CommandLine::GetOptionVec2(std::string_view name, const TVector2<float>& defaultValue) const
{
    const std::string* value = FindOption(name);
    float c[2];
    if (!value || !ScanFloats(*value, c))
        return defaultValue;
    return {c[0], c[1]};
}

TVector3<float> CommandLine::GetOptionVec3(std::string_view name, const TVector3<float>& defaultValue) const
{
    const std::string* value = FindOption(name);
    float c[3];
    if (!value || !ScanFloats(*value, c))
        return defaultValue;
    return {c[0], c[1], c[2]};
}

TVector4<float> CommandLine::GetOptionVec4(std::string_view name, const TVector4<float>& defaultValue) const
{
    const std::string* value = FindOption(name);
    float c[4];
    if (!value || !ScanFloats(*value, c))
        return defaultValue;
    return {c[0], c[1], c[2], c[3]};
}

void CommandLine::ReplaceOptionValue(std::string_view name, const std::string& value)
{
    std::string key(name);
    std::replace(key.begin(), key.end(), '-', '_');
    const auto found = m_options.find(key);
    // An empty old value would be found at every position of the text, so it ends here.
    if (found == m_options.end() || found->second.empty())
        return;
    const std::string old = found->second;
    // The search resumes behind the inserted text. With old "a" and new "aa" it would otherwise
    // find its own insertion again and never end.
    for (size_t at = m_argumentText.find(old); at != std::string::npos; at = m_argumentText.find(old, at + value.size()))
        m_argumentText.replace(at, old.size(), value);
    found->second = value;
}

std::ostream& operator<<(std::ostream& stream, const CommandLine& commandLine)
{
    // Names and values are written as they are, without escaping quotes inside them.
    for (const auto& [name, value] : commandLine.m_options)
        stream << "{ \"" << name << "\", \"" << value << "\" }" << std::endl;
    return stream;
}
} // namespace ke
