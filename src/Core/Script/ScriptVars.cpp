/*
 * Turns Lua tables into typed variables, merges saved values with freshly declared ones, and
 * stores them in a binary and a tree form. A table with string keys becomes a VarTable and one
 * with only an element 1 a VarList; both recurse through AnyVar. Thread-local state guards that
 * recursion: a nesting depth, the stack of Lua tables being converted, and the load allowance in
 * force. Binary loading fills locals and swaps them in last, so a load that throws leaves the
 * object as it was.
 */
#include "Core/Script/ScriptVars.h"

#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/XNode/XNode.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

namespace
{
using ke::AnyVar;
using ke::scene::VarEnum;
using ke::scene::VarList;
using ke::scene::VarLoadAllowance;
using ke::scene::VarTable;

constexpr const char* kNotInteger =
    "not a numeric type that fits exactly an integer (number maybe has significant decimals)";
constexpr const char* kContainsItself = "VarTable: table contains itself";

// The number of VarNestingScope objects alive on this thread. Converting, merging, cloning, saving
// and loading share it, so a chain that passes from one to another is still counted as a whole.
thread_local int g_nesting = 0;
// The items that the allowance in force still holds; null without one.
thread_local uint32_t* g_loadItems = nullptr;
// The Lua tables being converted right now, innermost last.
thread_local std::vector<const void*> g_openTables;

// The address that identifies a Lua table, which two references to the same table share. The value
// has to go on the stack to be asked for it; the guard takes it off again.
const void* PointerOf(const ke::lua::Reference& value)
{
    lua_State* L = value.Lua();
    if (!L)
        return nullptr;
    ke::lua::StackGuard top(L);
    value.Push(L);
    return lua_topointer(L, -1);
}

// Marks a Lua table as being converted; meeting it again inside itself is
// refused.
class OpenTable
{
public:
    // The search comes before the push: when it throws, the destructor does not run, and the stack
    // must not hold an entry that nobody pops. Only tables still open count, so {a = t, b = t}
    // converts t twice, while a t that holds itself is refused.
    explicit OpenTable(const ke::lua::Reference& table)
    {
        const void* pointer = PointerOf(table);
        if (std::find(g_openTables.begin(), g_openTables.end(), pointer) != g_openTables.end())
            throw std::runtime_error(kContainsItself);
        g_openTables.push_back(pointer);
    }
    ~OpenTable() { g_openTables.pop_back(); }
    OpenTable(const OpenTable&) = delete;
    OpenTable& operator=(const OpenTable&) = delete;
};

// One string key among many others is enough. ForEach has no early stop here, so the whole table
// is walked.
bool HasStringKey(const ke::lua::Table& table)
{
    bool found = false;
    table.ForEach([&found](const ke::lua::Reference& key, const ke::lua::Reference&) {
        found = found || key.Type() == LUA_TSTRING;
    });
    return found;
}

bool IsTableLike(const ke::lua::Reference& value)
{
    return value.Type() == LUA_TTABLE || (value.Type() == LUA_TUSERDATA && value.Is<ke::lua::Table>());
}

// The shared_ptr inside a value, or null when the value is of another type. The id and the flag
// are tested before the cast, which nothing else checks. The result points into the value and
// lasts only as long as its content; the shared_ptr found may itself be empty, so callers test
// both.
template <typename T>
const std::shared_ptr<T>* SharedOf(const AnyVar& value, KEType id)
{
    const KETypeInfo* record = value.GetInfo();
    if (!record || record->id != id || (record->flags & 1) == 0)
        return nullptr;
    return static_cast<const std::shared_ptr<T>*>(value.GetObject());
}

const std::shared_ptr<VarTable>* TableOf(const AnyVar& value)
{
    return SharedOf<VarTable>(value, ke::CoreTypeId::VarTable);
}
const std::shared_ptr<VarList>* ListOf(const AnyVar& value)
{
    return SharedOf<VarList>(value, ke::CoreTypeId::VarList);
}
const std::shared_ptr<VarEnum>* EnumOf(const AnyVar& value)
{
    return SharedOf<VarEnum>(value, ke::CoreTypeId::VarEnum);
}

using VarMap = std::map<std::string, std::shared_ptr<AnyVar>>;

// A stored variable value. Values are plain values, enums or the three
// containers: a variable that holds another shared object (a scene object, a
// component, the scene itself) keeps it only while the script runs. Its
// saved form would be that object's whole record, the scene's holding the
// variable again, so it is saved as a value without type, and bytes that
// claim one are refused before its loader builds such an object from them.
bool IsForeignShared(KEType id)
{
    // The id may come straight from a file, so its range is tested before the registry is asked.
    // Shared types with enum values pass as plain enums.
    const KETypeInfo* record = id != 0 && id < kKETypeCount ? KETypeTryGetInfo(id) : nullptr;
    const bool container =
        id == ke::CoreTypeId::VarTable || id == ke::CoreTypeId::VarList || id == ke::CoreTypeId::VarEnum;
    return record && record->id == id && (record->flags & 1) != 0 && record->enumValues.empty() && !container;
}

// Whether a variable's value goes into the saved forms.
bool IsStored(const AnyVar& variable)
{
    const KEType id = variable.GetType();
    return id != 0 && !IsForeignShared(id);
}

// An unstored value is written as type id 0 rather than left out. In a list this keeps the count
// and the position of every other element right.
void SaveVarValue(const AnyVar& variable, ke::XFile& file)
{
    if (IsStored(variable))
        variable.SaveXFile(file);
    else
        file.WriteUInt16(0);
}

void LoadVarValue(AnyVar& out, ke::XFile& file)
{
    // Looks at the type id without moving the read position, since LoadXFile reads it again. With
    // fewer than two bytes left there is nothing to judge, and the short read is left to
    // LoadXFile.
    if (file.Remaining() >= 2)
    {
        uint16_t id = 0;
        std::memcpy(&id, file.data.data() + file.pos, sizeof id);
        if (IsForeignShared(id))
        {
            std::string text = "Script variables: no stored values of type ";
            text.append(KETypeTryGetInfo(id)->name);
            throw std::runtime_error(text);
        }
    }
    out.LoadXFile(file);
}

// Has to apply the same test as the loop in SavePairs, or the count written would not match the
// pairs that follow it.
uint32_t CountStored(const VarMap& map)
{
    uint32_t count = 0;
    for (const auto& [name, variable] : map)
        count += IsStored(*variable) ? 1 : 0;
    return count;
}

// Unlike list elements, unstored variables are left out with their names: a pair is found by name,
// so no position has to be kept.
void SavePairs(const VarMap& map, ke::XFile& file)
{
    file.WriteUInt32(CountStored(map));
    for (const auto& [name, variable] : map)
        if (IsStored(*variable))
        {
            file.WritePackedString(name);
            variable->SaveXFile(file);
        }
}

void LoadPairs(VarMap& map, ke::XFile& file)
{
    // The count is judged before anything is built from it: with 30 bytes left at most 10 pairs
    // pass. Dividing the bytes, not multiplying the count, keeps a huge count from overflowing.
    const uint32_t count = file.ReadUInt32();
    // A pair takes at least a name byte and a type id.
    if (count > file.Remaining() / 3)
        throw std::runtime_error("XFile: File data load failed.");
    VarLoadAllowance::Take(count);
    VarMap loaded;
    for (uint32_t i = 0; i < count; ++i)
    {
        std::string name;
        file.ReadPackedString(name);
        auto variable = std::make_shared<AnyVar>();
        LoadVarValue(*variable, file);
        // A name that occurs twice keeps its last value.
        loaded[std::move(name)] = std::move(variable);
    }
    // Reached only when every pair was read; an error before this leaves the caller's map
    // unchanged.
    map.swap(loaded);
}

// A string list, its count taken from the allowance in force before any
// string is made.
void ReadNameList(ke::XFile& file, std::vector<std::string>& out)
{
    if (g_loadItems)
        file.ReadPackedStringVector(out, *g_loadItems);
    else
        file.ReadPackedStringVector(out);
}

// Keeps the given order and adds the rest in the map's sorted order: values a, b, c with the order
// {c} give c, a, b. Names in the order that have no value stay there.
void AppendMissingNames(const VarMap& values, std::vector<std::string>& order)
{
    for (const auto& [name, variable] : values)
        if (std::find(order.begin(), order.end(), name) == order.end())
            order.push_back(name);
}

// A string list as the tree form's list node.
void SaveTextList(XNode& node, const std::vector<std::string>& texts)
{
    node.value.SetArray();
    for (const std::string& text : texts)
        node.AddArrayItem().value.SetText(text);
}

std::vector<std::string> LoadTextList(const XNode& node)
{
    std::vector<std::string> texts;
    texts.reserve(node.children.size());
    for (const auto& child : node.children)
        texts.push_back(child->value.GetText());
    return texts;
}

// The tree form of a variable value; values of types LoadVarValue refuses
// are dropped.
void LoadValueNode(XNode& node, bool loading, AnyVar& out)
{
    // The containers' XSer chooses between reading and writing by this flag of the node it is
    // given, so it is set on each child before the call.
    node.loading = loading;
    const KEType id = KETypeFromName(node.GetTypeAttribute());
    if (IsForeignShared(id))
    {
        out.Destroy();
        return;
    }
    out.XSer(node);
}
} // namespace

namespace ke
{
// The order of the tests decides the type. A table with an integer "ketype" goes to the plain
// conversion even though it has a string key; then any string key makes a VarTable, so {5, x = 1}
// is one and its 5 is not taken as a variable. Only then does element 1 make a list. What is left,
// such as an empty table, is again for the plain conversion.
bool KEAny::FromLuaObjNested(const ke::lua::Object& value)
{
    if (value.Type() != LUA_TTABLE)
        return FromLuaObj(value);
    const ke::lua::Table table = value.As<ke::lua::Table>();
    if (table.Get<std::optional<int64_t>>("ketype"))
        return FromLuaObj(value);
    if (HasStringKey(table))
    {
        // The table is not opened here, because the VarTable constructor opens it itself: a second
        // OpenTable for the same table would report that it contains itself.
        Set(std::make_shared<scene::VarTable>(table));
        return true;
    }
    ke::lua::Reference first = table.Get(1);
    if (first.Valid())
    {
        // The VarList constructor sees only the first element and not the table around it, so
        // depth and table are registered here, and stay so while the element converts. The element
        // becomes the list's template: {5, 6} declares a list of 5's type that has no elements
        // yet.
        scene::VarNestingScope depth;
        OpenTable open(table);
        Set(std::make_shared<scene::VarList>(first));
        return true;
    }
    return FromLuaObj(value);
}
} // namespace ke

namespace ke::scene
{
VarNestingScope::VarNestingScope()
{
    // Throws before counting. A constructor that throws gets no destructor call, so counting first
    // would leave the depth one too high for good.
    if (g_nesting >= kMaxVarNesting)
        throw std::runtime_error(kVarNestingError);
    ++g_nesting;
}

VarNestingScope::~VarNestingScope()
{
    --g_nesting;
}

// Puts the caller's counter in force and remembers the one before it, so allowances may nest;
// while the inner one lives, only it is charged. The counter is held by address and must outlive
// this object, and the caller can read from it what is left.
VarLoadAllowance::VarLoadAllowance(uint32_t& items) : m_outer(std::exchange(g_loadItems, &items)) {}

VarLoadAllowance::~VarLoadAllowance()
{
    g_loadItems = m_outer;
}

// Without an allowance in force there is no limit. Otherwise the count is compared before it is
// subtracted, so the unsigned counter cannot wrap, and a refused count takes nothing.
void VarLoadAllowance::Take(uint32_t count)
{
    if (!g_loadItems)
        return;
    if (count > *g_loadItems)
        ke::XFile::ThrowLoadFailed();
    *g_loadItems -= count;
}

int64_t LuaLengthChecked(lua_State* L, const ke::lua::Reference& value)
{
    int64_t length = 0;
    // lua_len may run a __len metamethod, which can raise a Lua error or return any value; hence
    // the guarded call and the check of the result.
    ke::lua::Guarded(L, [&](lua_State* S) {
        ke::lua::StackGuard top(S);
        value.Push(S);
        lua_len(S, -1);
        int isInteger = 0;
        // The type is tested first because lua_tointegerx also accepts strings such as "3". A
        // float with an integer value passes, so 3.0 gives 3, while 3.5 is refused.
        const lua_Integer n = lua_type(S, -1) == LUA_TNUMBER ? lua_tointegerx(S, -1, &isInteger) : 0;
        if (!isInteger)
            throw std::runtime_error(kNotInteger);
        length = n;
    });
    return length;
}

namespace
{
// The length of a list being walked, taken anew before each element.
int64_t ListLength(lua_State* L, const ke::lua::Reference& list)
{
    // A __len metamethod can report any number, so the cap bounds the callers' loops. Zero or a
    // negative length passes, and their loops from 1 do not run.
    const int64_t length = LuaLengthChecked(L, list);
    if (length > kMaxVarListLength)
        throw std::runtime_error(kVarListLengthError);
    return length;
}
} // namespace

// ---------------------------------------------------------------------------
// VarTable

VarTable::VarTable(const ke::lua::Table& table)
{
    VarNestingScope depth;
    OpenTable open(table);
    lua_State* L = table.Lua();
    const ke::lua::Reference serialize = table.Get("_serialize");
    // With a _serialize list, its names alone choose the variables and their order. Names without
    // a field, or whose field does not convert, are skipped in both values and editOrder.
    if (IsTableLike(serialize))
    {
        const auto names = serialize.As<ke::lua::Table>();
        for (int64_t i = 1; i <= ListLength(L, serialize); ++i)
        {
            const ke::lua::Reference name = names.Get(i);
            if (name.Type() != LUA_TSTRING)
                continue;
            const std::string key = name.As<std::string>();
            const ke::lua::Reference field = table.Get(key);
            if (!field.Valid())
                continue;
            auto variable = std::make_shared<AnyVar>();
            if (!variable->FromLuaObjNested(field))
                continue;
            values[key] = std::move(variable);
            editOrder.push_back(key);
        }
    }
    else
    {
        // Without the list every string key is a candidate. Lua walks a table in no fixed order,
        // so _editOrder may turn up before or after the variables it names; that is why missing
        // names are appended only after the walk.
        table.ForEach([&](const ke::lua::Reference& key, const ke::lua::Reference& field) {
            if (key.Type() != LUA_TSTRING)
                return;
            const std::string name = key.As<std::string>();
            if (name == "_editOrder")
            {
                if (field.Type() != LUA_TTABLE)
                    return;
                editOrder.clear();
                const auto order = field.As<ke::lua::Table>();
                for (int64_t i = 1; i <= ListLength(L, field); ++i)
                    if (const ke::lua::Reference item = order.Get(i); item.Type() == LUA_TSTRING)
                        editOrder.push_back(item.As<std::string>());
                return;
            }
            // The other reserved keys describe the variables; they are none.
            if (name == "_tooltip" || name == "_serialize")
                return;
            auto variable = std::make_shared<AnyVar>();
            if (variable->FromLuaObjNested(field))
                values[name] = std::move(variable);
        });
        AppendMissingNames(values, editOrder);
    }
    // Tooltips are read the same way in both cases. They are kept for any string key, whether or
    // not a variable has that name.
    const ke::lua::Reference tips = table.Get("_tooltip");
    if (tips.Type() == LUA_TTABLE)
        tips.As<ke::lua::Table>().ForEach([this](const ke::lua::Reference& key, const ke::lua::Reference& text) {
            if (key.Type() == LUA_TSTRING && text.Type() == LUA_TSTRING)
                tooltips[key.As<std::string>()] = text.As<std::string>();
        });
}

std::shared_ptr<VarTable> VarTable::FromLua(const ke::lua::Object& value)
{
    if (value.Type() != LUA_TTABLE)
        throw std::runtime_error("VarTable: argument must be a table");
    return std::make_shared<VarTable>(value.As<ke::lua::Table>());
}

// This table holds the saved values and `declared` what the script states now. A saved value
// survives if its type still matches: a saved number speed stays when speed is declared as a
// number, and is replaced when it is declared as text.
void VarTable::Merge(const std::shared_ptr<VarTable>& declared)
{
    if (!declared || declared.get() == this)
        return;
    VarNestingScope depth;
    for (const auto& [name, fresh] : declared->values)
    {
        const KEType type = fresh->GetType();
        if (type == 0)
            continue;
        auto saved = values.find(name);
        if (saved == values.end())
        {
            auto removed = removedValues.find(name);
            // A variable that was dropped earlier and is declared again with the same type gets
            // its old value back. With another type the fresh value is used and the old one stays
            // set aside.
            if (removed != removedValues.end() && removed->second->GetType() == type)
            {
                values[name] = removed->second;
                removedValues.erase(removed);
            }
            else
                values[name] = std::make_shared<AnyVar>(KEAny(*fresh));
        }
        else if (saved->second->GetType() != type)
            saved->second = std::make_shared<AnyVar>(KEAny(*fresh));
    }
    for (auto it = values.begin(); it != values.end();)
    {
        if (declared->values.contains(it->first))
        {
            ++it;
            continue;
        }
        // Variables no longer declared are set aside, not lost; a later one of the same name
        // replaces the one kept before.
        removedValues[it->first] = it->second;
        it = values.erase(it);
    }
    // Order and tooltips belong to the declaration, so they are replaced even where the saved
    // value is kept.
    editOrder = declared->editOrder;
    tooltips = declared->tooltips;
    for (const auto& [name, saved] : values)
    {
        // The loop above removed every name that is not declared, so at() finds each one.
        const AnyVar& fresh = *declared->values.at(name);
        if (const auto* mine = TableOf(*saved); mine && *mine)
        {
            // The types can still differ for a name declared without a value, which the first loop
            // skipped; the null test covers that. When both sides hold the same table, Merge
            // returns at once.
            if (const auto* theirs = TableOf(fresh))
                (*mine)->Merge(*theirs);
        }
        else if (const auto* list = ListOf(*saved); list && *list)
        {
            if (const auto* theirs = ListOf(fresh); theirs && *theirs && theirs->get() != list->get())
                (*list)->Merge(*theirs);
        }
        else if (const auto* choice = EnumOf(*saved); choice && *choice)
        {
            if (const auto* theirs = EnumOf(fresh); theirs && *theirs && theirs->get() != choice->get())
                (*choice)->Merge(*theirs);
        }
    }
}

// Builds a new Lua table on each call; setting a field in it does not replace the stored variable.
ke::lua::Reference VarTable::GetPlainLua(lua_State* L) const
{
    VarNestingScope depth;
    ke::lua::Table plain = ke::lua::Table::Create(L, 0, static_cast<int>(values.size()));
    for (const auto& [name, variable] : values)
        plain.RawSet(name, variable->GetValueLua(L));
    return plain;
}

void VarTable::SaveXFile(XFile& file) const
{
    VarNestingScope depth;
    // LoadXFile reads these parts in the same order. Tooltips are not written; Merge takes them
    // from the declaration. The set-aside values are, so they outlast a save.
    file.SaveTypeVer(CoreTypeId::VarTable, 1);
    SavePairs(values, file);
    SavePairs(removedValues, file);
    file.WritePackedStringVector(editOrder);
}

void VarTable::LoadXFile(XFile& file)
{
    VarNestingScope depth;
    file.LoadTypeVer(CoreTypeId::VarTable, 1);
    VarMap loadedValues;
    VarMap loadedRemoved;
    std::vector<std::string> loadedOrder;
    LoadPairs(loadedValues, file);
    LoadPairs(loadedRemoved, file);
    // The last read that can throw. The swaps after it cannot fail, so the three members change
    // together or not at all.
    ReadNameList(file, loadedOrder);
    values.swap(loadedValues);
    removedValues.swap(loadedRemoved);
    editOrder.swap(loadedOrder);
}

void VarTable::XSer(XNode& node)
{
    VarNestingScope depth;
    // The tree form is written in editOrder, so a value needs its name there to be written. Names
    // without a stored value are passed over, and removedValues is not part of this form.
    if (!node.loading)
    {
        XNode& vars = node.AddChild("Vars");
        for (const std::string& name : editOrder)
            if (auto found = values.find(name); found != values.end() && IsStored(*found->second))
                found->second->XSer(vars.AddChild(name));
        SaveTextList(vars.AddChild("EditOrder"), editOrder);
        return;
    }
    XNode* vars = node.FindChild("Vars");
    // A node without variables leaves the table as it is, instead of emptying it.
    if (!vars)
        return;
    VarMap loaded;
    std::vector<std::string> order;
    for (const auto& child : vars->children)
    {
        if (child->name == "EditOrder")
        {
            order = LoadTextList(*child);
            continue;
        }
        auto variable = std::make_shared<AnyVar>();
        LoadValueNode(*child, true, *variable);
        if (variable->GetType() != 0)
            loaded[child->name] = std::move(variable);
    }
    // Variables that the order list does not name are added at its end, so the next save in this
    // form writes them too.
    AppendMissingNames(loaded, order);
    values.swap(loaded);
    editOrder.swap(order);
}

size_t VarTable::GetMemorySize() const
{
    VarNestingScope depth;
    // An estimate: map nodes, variable names and the text buffers of editOrder are not counted.
    size_t bytes = sizeof(*this);
    for (const VarMap* map : {&values, &removedValues})
        for (const auto& [name, variable] : *map)
            bytes += variable->GetTotalMemorySize();
    bytes += editOrder.size() * sizeof(std::string);
    for (const auto& [name, text] : tooltips)
        bytes += name.capacity() + text.capacity();
    return bytes;
}

void VarTable::GetReferencedAssets(AssetLinkSet& links) const
{
    VarNestingScope depth;
    // Set-aside values are not asked, so assets that only a removed variable uses are not
    // reported.
    for (const auto& [name, variable] : values)
        variable->GetReferencedAssets(links);
}

// ---------------------------------------------------------------------------
// VarList

VarList::VarList(const ke::lua::Object& element)
{
    // A failed conversion leaves the template without value.
    byVar.FromLuaObjNested(element);
}

void VarList::Add(const ke::lua::Object& value)
{
    KEAny converted;
    // A value that does not convert is ignored, while one that converts to another type than the
    // template's throws. This is the plain conversion, not the nested one that builds the
    // template.
    if (!converted.FromLuaObj(value))
        return;
    if (converted.GetType() != byVar.GetType())
        throw std::runtime_error("VarList.Add: type mismatch with element type");
    values.push_back(std::make_shared<AnyVar>(std::move(converted)));
}

void VarList::Remove(uint64_t index)
{
    // Indices count from 1 as in Lua: 1 erases the first element, and 0 or one past the size does
    // nothing.
    if (index == 0 || index > values.size())
        return;
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(index - 1));
}

void VarList::Merge(const std::shared_ptr<VarList>& declared)
{
    if (!declared || declared.get() == this)
        return;
    // The template comes from the declaration and the elements are then fitted to it. An element
    // of another type is reset to the template; one of the same type keeps its value, and a table
    // element takes over only the template's tooltips.
    byVar.Assign(declared->byVar);
    const auto* templateTable = TableOf(byVar);
    for (auto& element : values)
    {
        if (element->GetType() != byVar.GetType())
            element->Assign(byVar);
        else if (const auto* table = TableOf(*element); table && *table && templateTable && *templateTable)
            (*table)->tooltips = (*templateTable)->tooltips;
    }
}

ke::lua::Reference VarList::GetPlainLua(lua_State* L) const
{
    VarNestingScope depth;
    ke::lua::Table plain = ke::lua::Table::Create(L, static_cast<int>(values.size()));
    lua_Integer index = 0;
    // The index is raised before use, so the first element lands at 1.
    for (const auto& element : values)
        plain.RawSet(++index, element->GetValueLua(L));
    return plain;
}

void VarList::SaveXFile(XFile& file) const
{
    VarNestingScope depth;
    file.SaveTypeVer(CoreTypeId::VarList, 1);
    SaveVarValue(byVar, file);
    // The full size is right here because SaveVarValue writes something for every element, if only
    // the id 0.
    file.WriteUInt32(static_cast<uint32_t>(values.size()));
    for (const auto& element : values)
        SaveVarValue(*element, file);
}

void VarList::LoadXFile(XFile& file)
{
    VarNestingScope depth;
    file.LoadTypeVer(CoreTypeId::VarList, 1);
    AnyVar loadedTemplate;
    LoadVarValue(loadedTemplate, file);
    const uint32_t count = file.ReadUInt32();
    // Every element takes at least its type id.
    if (count > file.Remaining() / 2)
        throw std::runtime_error("XFile: File data load failed.");
    // Charged before the loop, so a count that exceeds the allowance fails before an element is
    // made.
    VarLoadAllowance::Take(count);
    std::vector<std::shared_ptr<AnyVar>> loaded;
    for (uint32_t i = 0; i < count; ++i)
    {
        auto element = std::make_shared<AnyVar>();
        LoadVarValue(*element, file);
        loaded.push_back(std::move(element));
    }
    // Template and elements are replaced only after the whole list was read.
    byVar = std::move(loadedTemplate);
    values.swap(loaded);
}

void VarList::XSer(XNode& node)
{
    VarNestingScope depth;
    if (!node.loading)
    {
        // A template that is not stored leaves the node empty, as one
        // without value writes it.
        XNode& templateNode = node.AddChild("ByVar");
        if (!IsForeignShared(byVar.GetType()))
            byVar.XSer(templateNode);
        XNode& items = node.AddChild("Items");
        items.value.SetArray();
        // Unstored elements are left out here, so those after them move up; the binary form keeps
        // their places.
        for (const auto& element : values)
            if (IsStored(*element))
                element->XSer(items.AddArrayItem());
        return;
    }
    // A missing ByVar node keeps the present template, whereas a missing Items node leaves the
    // list empty. Elements that load without a value are dropped.
    if (XNode* by = node.FindChild("ByVar"))
        LoadValueNode(*by, true, byVar);
    values.clear();
    if (XNode* items = node.FindChild("Items"))
        for (const auto& child : items->children)
        {
            auto element = std::make_shared<AnyVar>();
            LoadValueNode(*child, true, *element);
            if (element->GetType() != 0)
                values.push_back(std::move(element));
        }
}

void VarList::GetReferencedAssets(AssetLinkSet& links) const
{
    VarNestingScope depth;
    for (const auto& element : values)
        element->GetReferencedAssets(links);
}

// ---------------------------------------------------------------------------
// VarEnum

VarEnum::VarEnum(const ke::lua::Object& options, const std::string& selection)
{
    if (options.Type() != LUA_TTABLE)
        throw std::runtime_error("VarEnum: first argument must be a table of strings");
    const auto list = options.As<ke::lua::Table>();
    for (int64_t i = 1; i <= ListLength(options.Lua(), options); ++i)
        if (const ke::lua::Reference item = list.Get(i); item.Type() == LUA_TSTRING)
            values.push_back(item.As<std::string>());
    // An unknown selection falls back to the first option: "c" among {"a", "b"} selects "a".
    // Without options no selection is made.
    if (std::find(values.begin(), values.end(), selection) != values.end())
        value = selection;
    else if (!values.empty())
        value = values.front();
}

void VarEnum::SetValue(const std::string& text)
{
    // A text that is not among the options is ignored and the current selection stays.
    if (std::find(values.begin(), values.end(), text) != values.end())
        value = text;
}

void VarEnum::Merge(const std::shared_ptr<VarEnum>& declared)
{
    if (!declared || declared.get() == this)
        return;
    values = declared->values;
    // The saved selection survives if the declaration still offers it; otherwise the first option
    // is taken, or an empty text when there is none.
    if (std::find(values.begin(), values.end(), value) == values.end())
        value = values.empty() ? std::string() : values.front();
}

void VarEnum::SaveXFile(XFile& file) const
{
    file.SaveTypeVer(CoreTypeId::VarEnum, 1);
    file.WritePackedString(value);
    file.WritePackedStringVector(values);
}

void VarEnum::LoadXFile(XFile& file)
{
    file.LoadTypeVer(CoreTypeId::VarEnum, 1);
    std::string selected;
    std::vector<std::string> options;
    file.ReadPackedString(selected);
    // Both parts are read into locals first, so a short list does not leave a new selection beside
    // the old options.
    ReadNameList(file, options);
    value = std::move(selected);
    values = std::move(options);
}

void VarEnum::XSer(XNode& node)
{
    if (!node.loading)
    {
        node.AddChild("Value").value.SetText(value);
        SaveTextList(node.AddChild("Values"), values);
        return;
    }
    // Without a Value node the selection stays, but without a Values node the options end up
    // empty.
    if (XNode* selected = node.FindChild("Value"))
        value = selected->value.GetText();
    values.clear();
    if (XNode* options = node.FindChild("Values"))
        values = LoadTextList(*options);
}

// ---------------------------------------------------------------------------

std::shared_ptr<AnyVar> CloneVar(const AnyVar& source)
{
    // Copies containers level by level, so that changing a variable or an element of the copy
    // leaves the source alone. Each level counts towards the nesting limit. A container value
    // whose pointer is empty falls through to the plain copy at the end.
    VarNestingScope depth;
    if (const auto* table = TableOf(source); table && *table)
    {
        auto copy = std::make_shared<VarTable>();
        copy->editOrder = (*table)->editOrder;
        copy->tooltips = (*table)->tooltips;
        // Only current values are cloned; the set-aside ones stay with the source.
        for (const auto& [name, variable] : (*table)->values)
            copy->values[name] = CloneVar(*variable);
        auto out = std::make_shared<AnyVar>();
        out->Set(std::move(copy));
        return out;
    }
    if (const auto* list = ListOf(source); list && *list)
    {
        auto copy = std::make_shared<VarList>();
        copy->byVar.Assign((*list)->byVar);
        for (const auto& element : (*list)->values)
            copy->values.push_back(CloneVar(*element));
        auto out = std::make_shared<AnyVar>();
        out->Set(std::move(copy));
        return out;
    }
    if (const auto* choice = EnumOf(source); choice && *choice)
    {
        auto out = std::make_shared<AnyVar>();
        out->Set(std::make_shared<VarEnum>(**choice));
        return out;
    }
    return std::make_shared<AnyVar>(KEAny(source));
}
} // namespace ke::scene
