// The Lua class "CommandLine": the application's command line, read by
// scripts through the instance the engine hands them.

#include "Core/Math/Vector.h"
#include "Core/Math/CommandLine.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"

#include <sstream>

namespace ke
{
// Binds most getters straight from the class's own methods and registers no constructor, so
// scripts can use an instance but not make one. The cast to TextGetter selects the GetOption
// overload that takes a string default, since the bare name of an overloaded method does not say
// which one is meant.
void CommandLine::LuaReg(lua::StateView lua)
{
    using TextGetter = std::string (CommandLine::*)(std::string_view, const std::string&) const;
    LuaRegisterTypedClass<CommandLine>(lua, "CommandLine")
        .Function("HasOption", &CommandLine::HasOption)
        .Function("GetOptionFloat", &CommandLine::GetOptionFloat)
        .Function("GetOptionInt", &CommandLine::GetOptionInt64)
        .Function("GetOption", static_cast<TextGetter>(&CommandLine::GetOption))
        .Function("GetOptionVec2", &CommandLine::GetOptionVec2)
        .Function("GetOptionVec3", &CommandLine::GetOptionVec3)
        .Function("GetOptionVec4", &CommandLine::GetOptionVec4)
        .Function("GetAll", [](const CommandLine& commandLine, lua_State* L) {
            const CommandLine::OptionMap& options = commandLine.GetOptions();
            // The count reserves named slots, since the table is keyed by option name and not
            // numbered from 1. Scripts should read it with pairs.
            lua::Table all = lua::Table::Create(L, 0, static_cast<int>(options.size()));
            for (const auto& [name, value] : options)
                all.RawSet(name, value);
            return all;
        })
        .Function("__tostring", [](const CommandLine& commandLine) {
            // Goes through the class's stream operator, so scripts see the same text as C++ code
            // that streams the command line.
            std::ostringstream text;
            text << commandLine;
            return text.str();
        });

    LuaDocClass doc("CommandLine");
    // The rows use the Lua names: GetOptionInt here is bound to GetOptionInt64 above.
    doc.AddFunctions({
        {"HasOption", {"option : string"}, {"bool"}, ""},
        {"GetOptionFloat", {"option : string", "defaultValue : float"}, {"float"}, ""},
        {"GetOptionInt", {"option : string", "defaultValue : int"}, {"int"}, ""},
        {"GetOption", {"option : string", "defaultValue : string"}, {"string"}, ""},
        {"GetOptionVec2", {"option : string", "defaultValue : Vec2"}, {"Vec2"}, ""},
        {"GetOptionVec3", {"option : string", "defaultValue : Vec3"}, {"Vec3"}, ""},
        {"GetOptionVec4", {"option : string", "defaultValue : Vec4"}, {"Vec4"}, ""},
        {"GetAll", {}, {"any[]"}, ""},
    });
    doc.PushToLua(lua);
}
} // namespace ke
