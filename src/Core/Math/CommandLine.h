#pragma once

// The program's parsed command line: options given with one or two dashes,
// a name and a value ("--render-device vulkan", "--a=1", "-p 'x y'"), the
// free arguments before the first option, the whole argument text and the
// program's own path. Every subsystem reads the options it understands by
// name through typed getters with defaults; scripts reach the application's
// copy through the Lua class "CommandLine".
//
// Parsing never fails: what cannot be read is logged as a warning and
// skipped. Every '-' in an option name is stored as '_', and lookups turn
// '-' into '_' as well, so "render-device" and "render_device" are one
// option. A repeated option keeps its last value. Built once at start-up
// and only read afterwards, so concurrent reads need no lock.

#include "Core/File/FilePath.h"
#include "Core/Math/MathFwd.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ke
{
namespace lua
{
class StateView;
}

class CommandLine
{
public:
    using OptionMap = std::unordered_map<std::string, std::string>;

    // No options, no arguments.
    CommandLine();
    // Both texts UTF-8; the program path's backslashes become '/'.
    CommandLine(std::string argumentText, std::string_view programPath);

    // The stored value text, or null.
    const std::string* FindOption(std::string_view name) const;
    bool HasOption(std::string_view name) const;
    std::string GetOption(std::string_view name, const std::string& defaultValue) const;
    // The value's characters (valid while the command line lives), or the
    // default pointer.
    const char* GetOption(std::string_view name, const char* defaultValue) const;
    // The value as a path with '/' separators, or the default.
    FilePath GetOptionPath(std::string_view name, const FilePath& defaultPath) const;

    // Base-10 numbers with an optional sign and leading white space; the
    // default when the option is absent, the value is out of range, or the
    // reading does not end exactly at the end of the value ("12abc", "0x10",
    // "7 " and the empty value all give the default). The unsigned getters
    // negate a leading '-' modulo 2^32 or 2^64.
    int32_t GetOptionInt(std::string_view name, int32_t defaultValue) const;
    uint32_t GetOptionUInt(std::string_view name, uint32_t defaultValue) const;
    int64_t GetOptionInt64(std::string_view name, int64_t defaultValue) const;
    uint64_t GetOptionUInt64(std::string_view name, uint64_t defaultValue) const;
    // Decimal or exponent form, in the process's current locale.
    float GetOptionFloat(std::string_view name, float defaultValue) const;
    double GetOptionDouble(std::string_view name, double defaultValue) const;
    // "false" and "no" in any case and the single character 0 are false;
    // every other value, also the empty value of a bare flag, is true.
    bool GetOptionBool(std::string_view name, bool defaultValue) const;
    // Numbers separated by commas ("1,2" or "1, 2"); the default unless every
    // component was read. Text after the last number is ignored.
    TVector2<float> GetOptionVec2(std::string_view name, const TVector2<float>& defaultValue) const;
    TVector3<float> GetOptionVec3(std::string_view name, const TVector3<float>& defaultValue) const;
    TVector4<float> GetOptionVec4(std::string_view name, const TVector4<float>& defaultValue) const;

    const FilePath& GetProgramPath() const { return m_programPath; }
    const OptionMap& GetOptions() const { return m_options; }
    const std::vector<std::string>& GetPositionalArguments() const { return m_positional; }
    const std::string& GetArgumentText() const { return m_argumentText; }

    // Gives a present option another value, and shows that value in place
    // of the old one in the argument text (a secret kept out of a copy that
    // scripts see). Nothing when the option is absent or empty.
    void ReplaceOptionValue(std::string_view name, const std::string& value);

    // The Lua class "CommandLine" (no constructor; scripts use the instance
    // the engine hands them) with its documentation record.
    static void LuaReg(lua::StateView lua);

    // One line per option, in map order: { "name", "value" }
    friend std::ostream& operator<<(std::ostream& stream, const CommandLine& commandLine);

private:
    FilePath m_programPath;
    OptionMap m_options;
    std::vector<std::string> m_positional;
    std::string m_argumentText;
};
} // namespace ke
