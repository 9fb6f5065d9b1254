#pragma once

// Documentation of every Lua binding. Each class registration fills a
// LuaDocClass record and registers it in the process-wide registry between
// LuaDocBegin and LuaDocEnd; LuaDocEnd checks every documented type against
// the type words, the documented classes and the bound enums, so a mistyped
// binding stops the registration. Scripts read the whole documentation as
// one table (GetBindingsTable). The registry describes the state registered
// last and belongs to the main thread.
//
// A definition is a sequence of parts separated by colons, with free
// spacing: "zero : Vec3 : readonly", "v : float?", "onFocus : fun(w : Widget)".

#include "Core/KEType/KEType.h"
#include "Core/Script/Bind/LuaFwd.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace ke
{
struct LuaDocProperty
{
    std::string definition;
    std::string description;
};

// A function, a constructor (named after its class) or an operator.
struct LuaDocFunction
{
    std::string name;
    std::vector<std::string> params;
    std::vector<std::string> returns;
    std::string description;
    bool isDeprecated = false;
};

// The same entries as literal text. A registration that lists its entries
// as literals gets these overloads, which keep the table as data instead of
// building every string in its own code (far less code in the large
// registration functions, so they compile much faster).
struct LuaDocPropertyText
{
    const char* definition;
    const char* description;
};
struct LuaDocFunctionText
{
    const char* name;
    std::initializer_list<const char*> params;
    std::initializer_list<const char*> returns;
    const char* description;
    bool isDeprecated = false;
};

class LuaDocClass
{
public:
    explicit LuaDocClass(std::string name, bool onServer = true, bool onClient = true, bool isDeprecated = false);
    LuaDocClass(const LuaDocClass&) = default;
    LuaDocClass& operator=(const LuaDocClass&) = default;
    // A record moved from counts as registered: its contents live on.
    LuaDocClass(LuaDocClass&& other) noexcept;
    LuaDocClass& operator=(LuaDocClass&& other) noexcept;
    // Logs "LuaDocClass - <name> - documentation was not registered!" for a
    // record that was never registered.
    ~LuaDocClass();

    LuaDocClass& AddProperties(std::vector<LuaDocProperty> entries);
    LuaDocClass& AddFunctions(std::vector<LuaDocFunction> entries);
    LuaDocClass& AddConstructors(std::vector<LuaDocFunction> entries);
    LuaDocClass& AddOperators(std::vector<LuaDocFunction> entries);
    LuaDocClass& AddProperties(std::initializer_list<LuaDocPropertyText> entries);
    LuaDocClass& AddFunctions(std::initializer_list<LuaDocFunctionText> entries);
    LuaDocClass& AddConstructors(std::initializer_list<LuaDocFunctionText> entries);
    LuaDocClass& AddOperators(std::initializer_list<LuaDocFunctionText> entries);

    // Marks the record registered and appends a copy to the registry.
    void PushToLua(ke::lua::StateView state);

    // Empties the registry before a state's registration.
    static void LuaDocBegin();
    // Checks every registered record; throws std::runtime_error on the
    // first fault ("Property has no type", "Property has invalid type", ...).
    static void LuaDocEnd();
    // A new table of the state: "Classes" (name to class entry) and "Enums"
    // (enum name to a table of value names and values).
    static ke::lua::Table GetBindingsTable(ke::lua::StateView state);

    // The parts of a definition, spacing removed, the type part normalised.
    static std::vector<std::string> CompileDefinition(const std::string& definition);
    // Entry tables; each throws "LuaDocClass - Invalid definition." after
    // logging the fault.
    static ke::lua::Table CheckPropertyDefinition(const LuaDocClass& record, const LuaDocProperty& property,
                                                  ke::lua::StateView state);
    static ke::lua::Table ParameterToTable(const LuaDocClass& record, const std::string& definition,
                                           ke::lua::StateView state);
    static ke::lua::Table ReturnToTable(const LuaDocClass& record, const std::string& definition,
                                        ke::lua::StateView state);
    static ke::lua::Table FunctionToTable(const LuaDocClass& record, const LuaDocFunction& function,
                                          ke::lua::StateView state);
    static ke::lua::Table PropertiesToTable(const LuaDocClass& record, ke::lua::StateView state);
    static ke::lua::Table FunctionsToTable(const LuaDocClass& record, ke::lua::StateView state);
    static ke::lua::Table ConstructorsToTable(const LuaDocClass& record, ke::lua::StateView state);
    static ke::lua::Table OperatorsToTable(const LuaDocClass& record, ke::lua::StateView state);

    std::string name;
    bool onServer = true;
    bool onClient = true;
    bool isDeprecated = false;
    std::vector<LuaDocProperty> properties;
    std::vector<LuaDocFunction> functions;
    std::vector<LuaDocFunction> constructors;
    std::vector<LuaDocFunction> operators;
    // Set by PushToLua; builders of shared base documentation set it on the
    // record they hand out, whose receiver registers it.
    bool registered = false;
};

// Rewrites a whole type text ("float" to "number", "int[]" to
// "integer[]", ...), keeping a final "?".
void NormalizeBoundType(std::string& type);
// Returns when every piece of the type is a type word, a documented class
// or a bound enum; otherwise logs the piece and throws "Property has
// invalid type".
void CheckBoundType(const std::string& type, const LuaDocClass& record);
} // namespace ke

// Binds a registered enum type as the global table of its value names and
// records it for the documentation and the type check. Throws the text of
// LuaBindClass when the name is taken.
void LuaBindEnum(ke::lua::StateView state, KEType id);
