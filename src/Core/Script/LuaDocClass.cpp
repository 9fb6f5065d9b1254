/*
 * Collects documentation records of bound classes and enums in one process-wide registry, checks
 * the type names they use and turns them into Lua tables. A round starts with LuaDocBegin, which
 * empties the registry; PushToLua and LuaBindEnum then fill it, LuaDocEnd checks it, and
 * GetBindingsTable reads the records and enum ids that remain. Definitions are texts such as
 * "name:type:readonly", and both the check and the table builders cut them up with
 * CompileDefinition. The registry has no lock, so calls that touch it must not overlap between
 * threads.
 */
#include "Core/Script/LuaDocClass.h"

#include "Core/Script/LuaUsertype.h"
#include "Core/System/Log.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

namespace ke
{
namespace
{
struct DocRegistry
{
    // Records and enum ids stay after LuaDocEnd for GetBindingsTable, while the two name sets
    // serve the type check alone and are emptied after it.
    std::vector<LuaDocClass> records;
    std::vector<KEType> enums;
    std::set<std::string> classNames;
    std::set<std::string> enumNames;
};

DocRegistry& Registry()
{
    // Built on the first call, so it is ready even for code that runs during static
    // initialisation.
    static DocRegistry registry;
    return registry;
}

constexpr const char* kInvalidDefinition = "LuaDocClass - Invalid definition.";

[[noreturn]] void ThrowInvalidDefinition()
{
    throw std::runtime_error(kInvalidDefinition);
}

bool IsSpace(char c)
{
    // Without the cast, a negative char, such as a UTF-8 byte where char is signed, would be
    // undefined behaviour in isspace.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Removes spacing: every blank outside brackets, and blanks next to a colon
// inside them. Angle brackets do not count as brackets.
std::string RemoveSpacing(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Blanks between words inside brackets survive: "fun(a : int, b) : bool" becomes "fun(a:int,
    // b):bool".
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '(' || c == '[' || c == '{')
        {
            ++depth;
            out += c;
        }
        else if (c == ')' || c == ']' || c == '}')
        {
            --depth;
            out += c;
        }
        else if (IsSpace(c))
        {
            if (depth <= 0)
                continue;
            const bool afterColon = !out.empty() && out.back() == ':';
            const bool beforeColon = i + 1 < text.size() && text[i + 1] == ':';
            if (!afterColon && !beforeColon)
                out += c;
        }
        else if (c == ':')
        {
            // Of two blanks before a colon inside brackets, the first was kept because its
            // neighbour was a blank, not a colon. It is taken back here.
            if (!out.empty() && IsSpace(out.back()))
                out.pop_back();
            out += c;
        }
        else
            out += c;
    }
    return out;
}

ke::lua::Table NewTable(ke::lua::StateView state)
{
    return state.CreateTable();
}

ke::lua::Table EntriesToTable(const LuaDocClass& record, const std::vector<LuaDocFunction>& entries,
                              ke::lua::StateView state)
{
    ke::lua::Table list = NewTable(state);
    // Lua lists count from 1.
    int index = 1;
    for (const LuaDocFunction& entry : entries)
        list.RawSet(index++, LuaDocClass::FunctionToTable(record, entry, state));
    return list;
}

// A type piece after its marks: one final "?", one final "[]", and
// everything from the first "<" on removed.
std::string StripTypeMarks(std::string type)
{
    // The order matters, because each mark is looked for at the end of what the step before left:
    // "Map<string,int>[]?" loses "?", then "[]", then "<string,int>", and "Map" remains.
    if (!type.empty() && type.back() == '?')
        type.pop_back();
    if (type.size() >= 2 && type.compare(type.size() - 2, 2, "[]") == 0)
        type.resize(type.size() - 2);
    if (const size_t angle = type.find('<'); angle != std::string::npos)
        type.resize(angle);
    return type;
}

void CheckTypePiece(std::string piece, const LuaDocClass& record)
{
    // Spellings such as "int" and "bool" are absent because callers pass the piece through
    // NormalizeBoundType first.
    static const std::set<std::string> kTypeWords = {"number", "integer", "boolean", "string", "any",
                                                     "fun",    "table",   "...",     "keyCode"};
    const std::string bare = StripTypeMarks(std::move(piece));
    const DocRegistry& registry = Registry();
    // A function type passes by its opening alone; the types of its parameters are not looked up.
    // Class names are known only while LuaDocEnd runs, so a class type checked at another time is
    // rejected.
    if (kTypeWords.count(bare) || bare.starts_with("fun(") || registry.classNames.count(bare) ||
        registry.enumNames.count(bare))
        return;
    KE_LOG_INFO("{}", "Lua reg. invalid type: " + bare + " in class " + record.name);
    throw std::runtime_error("Property has invalid type");
}
} // namespace

// Replaces C++ type names by the Lua ones, but only where the whole text matches: "int[]?" becomes
// "integer[]?". A union such as "int|bool" matches nothing here and stays as it is, which is why
// CheckBoundType normalizes each piece again.
void NormalizeBoundType(std::string& type)
{
    // The mark is taken off for the comparison and put back at the end, so the names below need no
    // optional variants.
    const bool optional = !type.empty() && type.back() == '?';
    if (optional)
        type.pop_back();
    if (type == "float" || type == "double")
        type = "number";
    else if (type == "int")
        type = "integer";
    else if (type == "bool")
        type = "boolean";
    else if (type == "float[]" || type == "double[]")
        type = "number[]";
    else if (type == "int[]")
        type = "integer[]";
    else if (type == "bool[]")
        type = "boolean[]";
    if (optional)
        type += '?';
}

// Checks a type, or each alternative of a union, and throws on the first unknown one. For
// "int|Foo[]?" the pieces looked up are "integer" and "Foo".
void CheckBoundType(const std::string& type, const LuaDocClass& record)
{
    if (type.find('|') == std::string::npos)
    {
        CheckTypePiece(type, record);
        return;
    }
    size_t start = 0;
    while (true)
    {
        const size_t bar = type.find('|', start);
        std::string piece = type.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        NormalizeBoundType(piece);
        CheckTypePiece(piece, record);
        // Tested after the check, so that the piece behind the last bar is checked too.
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
}

LuaDocClass::LuaDocClass(std::string className, bool availableOnServer, bool availableOnClient, bool deprecated)
    : name(std::move(className)), onServer(availableOnServer), onClient(availableOnClient), isDeprecated(deprecated)
{
}

// Goes through the assignment so that the handover of the registered flag is written in one place.
LuaDocClass::LuaDocClass(LuaDocClass&& other) noexcept
{
    *this = std::move(other);
}

LuaDocClass& LuaDocClass::operator=(LuaDocClass&& other) noexcept
{
    // On self-assignment the last step would mark this record as registered and silence the
    // destructor's report.
    if (this == &other)
        return *this;
    name = std::move(other.name);
    onServer = other.onServer;
    onClient = other.onClient;
    isDeprecated = other.isDeprecated;
    properties = std::move(other.properties);
    functions = std::move(other.functions);
    constructors = std::move(other.constructors);
    operators = std::move(other.operators);
    registered = other.registered;
    // The duty to register moves along with the contents; the emptied source must not report
    // itself when it is destroyed.
    other.registered = true;
    return *this;
}

LuaDocClass::~LuaDocClass()
{
    // A registration that forgot to register its documentation. It is
    // reported, not fatal: the bindings themselves work without it.
    if (!registered)
        KE_LOG_ERROR("LuaDocClass - {} - documentation was not registered!", name);
}

LuaDocClass& LuaDocClass::AddProperties(std::vector<LuaDocProperty> entries)
{
    // Appends, so several calls add up. The vector is the function's own parameter, which lets its
    // strings be moved out.
    properties.insert(properties.end(), std::make_move_iterator(entries.begin()),
                      std::make_move_iterator(entries.end()));
    return *this;
}

LuaDocClass& LuaDocClass::AddFunctions(std::vector<LuaDocFunction> entries)
{
    functions.insert(functions.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    return *this;
}

LuaDocClass& LuaDocClass::AddConstructors(std::vector<LuaDocFunction> entries)
{
    constructors.insert(constructors.end(), std::make_move_iterator(entries.begin()),
                        std::make_move_iterator(entries.end()));
    return *this;
}

LuaDocClass& LuaDocClass::AddOperators(std::vector<LuaDocFunction> entries)
{
    operators.insert(operators.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    return *this;
}

namespace
{
// Builds owned strings and vectors from the brace-list form. The result is a vector, so the
// overloads below that pass it on reach the vector overloads and do not call themselves.
std::vector<LuaDocFunction> FromText(std::initializer_list<LuaDocFunctionText> entries)
{
    std::vector<LuaDocFunction> out;
    out.reserve(entries.size());
    for (const LuaDocFunctionText& entry : entries)
        out.push_back({entry.name, std::vector<std::string>(entry.params.begin(), entry.params.end()),
                       std::vector<std::string>(entry.returns.begin(), entry.returns.end()), entry.description,
                       entry.isDeprecated});
    return out;
}
} // namespace

LuaDocClass& LuaDocClass::AddProperties(std::initializer_list<LuaDocPropertyText> entries)
{
    for (const LuaDocPropertyText& entry : entries)
        properties.push_back({entry.definition, entry.description});
    return *this;
}

LuaDocClass& LuaDocClass::AddFunctions(std::initializer_list<LuaDocFunctionText> entries)
{
    return AddFunctions(FromText(entries));
}

LuaDocClass& LuaDocClass::AddConstructors(std::initializer_list<LuaDocFunctionText> entries)
{
    return AddConstructors(FromText(entries));
}

LuaDocClass& LuaDocClass::AddOperators(std::initializer_list<LuaDocFunctionText> entries)
{
    return AddOperators(FromText(entries));
}

// Stores a copy in the registry and leaves the Lua state alone. Entries added to this object
// afterwards do not reach the stored copy, so this call comes last.
void LuaDocClass::PushToLua(ke::lua::StateView)
{
    // Set before the copy is taken: a stored record without the flag would log an error when the
    // registry drops it.
    registered = true;
    Registry().records.push_back(*this);
}

// Must run before the first record or enum of a round, since whatever was collected earlier is
// dropped, including the enum names LuaDocEnd relies on.
void LuaDocClass::LuaDocBegin()
{
    DocRegistry& registry = Registry();
    registry.records.clear();
    registry.enums.clear();
    registry.classNames.clear();
    registry.enumNames.clear();
}

// Checks the types of properties, function parameters and return values, and throws on the first
// bad one. After a throw the name sets stay filled until the next LuaDocBegin or LuaDocEnd clears
// them.
void LuaDocClass::LuaDocEnd()
{
    KE_LOG_INFO("Checking all lua bindings");
    DocRegistry& registry = Registry();
    registry.classNames.clear();
    // All names are gathered before any type is checked, because a record may refer to a class
    // that was pushed after it.
    for (const LuaDocClass& record : registry.records)
        registry.classNames.insert(record.name);

    for (const LuaDocClass& record : registry.records)
    {
        for (const LuaDocProperty& property : record.properties)
        {
            const std::vector<std::string> parts = CompileDefinition(property.definition);
            // A lone word such as "health" gives one part, a name without a type.
            if (parts.size() < 2)
                throw std::runtime_error("Property has no type");
            CheckBoundType(parts[1], record);
        }
        for (const LuaDocFunction& function : record.functions)
        {
            for (const std::string& param : function.params)
            {
                const std::vector<std::string> parts = CompileDefinition(param);
                if (parts.size() < 2)
                    throw std::runtime_error("Function parameter has no type");
                CheckBoundType(parts[1], record);
            }
            for (const std::string& result : function.returns)
            {
                const std::vector<std::string> parts = CompileDefinition(result);
                if (parts.empty())
                    throw std::runtime_error("Function return value has no type");
                // A return value may be a bare type, so a single part is read as the type, not as
                // a name. With several return values this only earns a log line.
                if (parts.size() == 1)
                {
                    CheckBoundType(parts[0], record);
                    if (function.returns.size() >= 2)
                        KE_LOG_INFO("Function {}, class {} has more than one return value, all have to be named",
                                    function.name, record.name);
                }
                else
                    CheckBoundType(parts[1], record);
            }
        }
    }
    KE_LOG_INFO("Lua bindings checked OK.");
    registry.classNames.clear();
    registry.enumNames.clear();
}

// Cuts a definition at its colons and normalizes its type. "onHit : fun(a : int) : bool" gives
// "onHit", "fun(a:int)" and "bool"; "hp:int:readonly" gives "hp", "integer" and "readonly". Blank
// text gives no parts, so callers test the count before indexing.
std::vector<std::string> LuaDocClass::CompileDefinition(const std::string& definition)
{
    std::string rest = RemoveSpacing(definition);
    std::vector<std::string> parts;
    while (true)
    {
        const size_t colon = rest.find(':');
        if (colon == std::string::npos)
            break;
        std::string part = rest.substr(0, colon);
        size_t consumed = colon + 1;
        // The colon found may separate a parameter's name from its type, so the piece is extended
        // to the next closing parenthesis instead of ending there.
        if (part.size() >= 4 && part.starts_with("fun("))
        {
            const size_t close = rest.find(')', colon + 1);
            if (close == std::string::npos)
            {
                KE_LOG_ERROR("LuaDocClass - Invalid function definition: {}", rest);
                ThrowInvalidDefinition();
            }
            part = rest.substr(0, close + 1);
            // Skips the parenthesis and the colon behind it. When the text ends at the
            // parenthesis, as in "fun(a:int)" with 10 characters, close + 2 is 11 and is cut to
            // 10.
            consumed = std::min(close + 2, rest.size());
        }
        parts.push_back(std::move(part));
        rest.erase(0, consumed);
    }
    // The text behind the last colon. A trailing colon adds no part, while empty parts further
    // forward are kept for the caller to judge.
    if (!rest.empty())
        parts.push_back(std::move(rest));
    // The type is the second part when a name precedes it, otherwise the only one.
    if (parts.size() >= 2)
        NormalizeBoundType(parts[1]);
    else if (parts.size() == 1)
        NormalizeBoundType(parts[0]);
    return parts;
}

// Builds the Lua table of one property, logging and throwing when the definition lacks a type or
// has an empty part.
ke::lua::Table LuaDocClass::CheckPropertyDefinition(const LuaDocClass& record, const LuaDocProperty& property,
                                                    ke::lua::StateView state)
{
    const std::vector<std::string> parts = CompileDefinition(property.definition);
    if (parts.size() < 2)
    {
        KE_LOG_ERROR("LuaBindClass - Invalid property definition. Class {} - property definition: {}", record.name,
                     property.definition);
        ThrowInvalidDefinition();
    }
    // Catches doubled or leading colons: "hp::int" is cut into "hp", an empty part and "int".
    for (const std::string& part : parts)
        if (part.empty())
        {
            KE_LOG_ERROR("LuaBindClass - Invalid property definition, empty string. Class {} - property definition: {}",
                         record.name, property.definition);
            ThrowInvalidDefinition();
        }
    std::string type = parts[1];
    bool readOnly = false;
    bool deprecated = false;
    // Marks may come in any order. For a function type, other parts are its return type, cut off
    // by CompileDefinition and joined again here: "onHit:fun(a:int):bool:readonly" gets the type
    // "fun(a:int):bool" and is read-only.
    for (size_t i = 2; i < parts.size(); ++i)
    {
        if (parts[i] == "readonly")
            readOnly = true;
        else if (parts[i] == "deprecated")
            deprecated = true;
        else if (type.starts_with("fun("))
            type += ":" + parts[i];
    }
    ke::lua::Table entry = NewTable(state);
    entry.RawSet("name", parts[0]);
    entry.RawSet("type", type);
    entry.RawSet("readonly", readOnly);
    entry.RawSet("isDeprecated", deprecated);
    entry.RawSet("description", property.description);
    return entry;
}

ke::lua::Table LuaDocClass::ParameterToTable(const LuaDocClass& record, const std::string& definition,
                                             ke::lua::StateView state)
{
    const std::vector<std::string> parts = CompileDefinition(definition);
    if (parts.size() < 2)
    {
        KE_LOG_ERROR("LuaBindClass - Invalid parameter definition. Class {} - parameter definition: {}", record.name,
                     definition);
        ThrowInvalidDefinition();
    }
    ke::lua::Table entry = NewTable(state);
    entry.RawSet("name", parts[0]);
    entry.RawSet("type", parts[1]);
    return entry;
}

ke::lua::Table LuaDocClass::ReturnToTable(const LuaDocClass& record, const std::string& definition,
                                          ke::lua::StateView state)
{
    const std::vector<std::string> parts = CompileDefinition(definition);
    // One part is a bare type and two are a name and a type; in both cases the type is the last
    // part, which the code below uses.
    if (parts.empty() || parts.size() > 2)
    {
        KE_LOG_ERROR("LuaBindClass - Invalid return value definition. Class {} - return definition: {}", record.name,
                     definition);
        ThrowInvalidDefinition();
    }
    ke::lua::Table entry = NewTable(state);
    if (parts.size() == 2)
        entry.RawSet("name", parts[0]);
    entry.RawSet("type", parts.back());
    return entry;
}

// Serves functions, constructors and operators alike through EntriesToTable. A bad parameter or
// return definition throws out of the whole build.
ke::lua::Table LuaDocClass::FunctionToTable(const LuaDocClass& record, const LuaDocFunction& function,
                                            ke::lua::StateView state)
{
    ke::lua::Table entry = NewTable(state);
    entry.RawSet("name", function.name);
    ke::lua::Table params = NewTable(state);
    int index = 1;
    for (const std::string& param : function.params)
        params.RawSet(index++, ParameterToTable(record, param, state));
    entry.RawSet("params", params);
    ke::lua::Table returns = NewTable(state);
    index = 1;
    for (const std::string& result : function.returns)
        returns.RawSet(index++, ReturnToTable(record, result, state));
    entry.RawSet("returns", returns);
    entry.RawSet("description", function.description);
    entry.RawSet("isDeprecated", function.isDeprecated);
    return entry;
}

ke::lua::Table LuaDocClass::PropertiesToTable(const LuaDocClass& record, ke::lua::StateView state)
{
    ke::lua::Table list = NewTable(state);
    int index = 1;
    for (const LuaDocProperty& property : record.properties)
        list.RawSet(index++, CheckPropertyDefinition(record, property, state));
    return list;
}

ke::lua::Table LuaDocClass::FunctionsToTable(const LuaDocClass& record, ke::lua::StateView state)
{
    return EntriesToTable(record, record.functions, state);
}

ke::lua::Table LuaDocClass::ConstructorsToTable(const LuaDocClass& record, ke::lua::StateView state)
{
    return EntriesToTable(record, record.constructors, state);
}

ke::lua::Table LuaDocClass::OperatorsToTable(const LuaDocClass& record, ke::lua::StateView state)
{
    return EntriesToTable(record, record.operators, state);
}

// Builds the documentation from what the registry holds at the time of the call; a malformed
// definition throws and no table is returned.
ke::lua::Table LuaDocClass::GetBindingsTable(ke::lua::StateView state)
{
    const DocRegistry& registry = Registry();
    ke::lua::Table result = NewTable(state);
    ke::lua::Table classes = NewTable(state);
    // Lua tables are references, so entries added to classes later show up in the result.
    result.RawSet("Classes", classes);
    for (const LuaDocClass& record : registry.records)
    {
        ke::lua::Table entry = NewTable(state);
        entry.RawSet("name", record.name);
        entry.RawSet("onServer", record.onServer);
        entry.RawSet("onClient", record.onClient);
        entry.RawSet("isDeprecated", record.isDeprecated);
        entry.RawSet("properties", PropertiesToTable(record, state));
        entry.RawSet("functions", FunctionsToTable(record, state));
        entry.RawSet("constructors", ConstructorsToTable(record, state));
        entry.RawSet("operators", OperatorsToTable(record, state));
        // Keyed by class name: of two records with the same name, the later one replaces the
        // earlier.
        classes.RawSet(record.name, entry);
    }
    ke::lua::Table enums = NewTable(state);
    result.RawSet("Enums", enums);
    for (KEType id : registry.enums)
    {
        const KETypeInfo* info = KETypeTryGetInfo(id);
        // An id without a usable type record is left out here, whereas LuaBindEnum throws for it.
        if (!info || info->id == 0)
            continue;
        ke::lua::Table values = NewTable(state);
        for (const auto& [valueName, value] : info->enumValueByName)
            values.RawSet(valueName, value);
        enums.RawSet(info->name, values);
    }
    return result;
}
} // namespace ke

// Makes an enum's values available to Lua by name and notes it for the documentation. Call it
// between LuaDocBegin and LuaDocEnd, or the type check will not know the enum's name.
void LuaBindEnum(ke::lua::StateView state, KEType id)
{
    const KETypeInfo* info = KETypeGetInfo(id);
    if (!info || info->id == 0)
        throw std::runtime_error("LuaBindEnum: enum type not registered: " + std::to_string(id));
    LuaBindClass(state, info->name);
    ke::lua::Table values = state.CreateTable(0, static_cast<int>(info->enumValueByName.size()));
    for (const auto& [valueName, value] : info->enumValueByName)
        values.RawSet(valueName, value);
    state.Set(info->name, values);
    ke::DocRegistry& registry = ke::Registry();
    // Noted only after the Lua side succeeded, so a throw above leaves no trace here. The id feeds
    // GetBindingsTable, the name feeds the type check.
    registry.enums.push_back(id);
    registry.enumNames.insert(info->name);
}
