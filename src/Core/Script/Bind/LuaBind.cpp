/*
 * Binds native classes and functions into a Lua 5.4 state and lets native code hold Lua values and
 * run Lua code. The StateData of a state maps type indices and metatable addresses to ClassInfo,
 * and userdata is recognised by its metatable's address. CreateClass has to come first for a
 * class, since functions, constructors, properties and fields are then written into the tables it
 * registers. Calls from Lua enter small closures that find their set or class in upvalues and go
 * through Boundary to FunctionSet::Invoke or a Property. In the other direction lua_pcall is
 * wrapped, so that a Lua error becomes a native exception or an error string. References hold
 * registry slots and share the state's life record, which State's destructor marks dead before
 * closing.
 */
#include "Core/Script/Bind/LuaBind.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

// The jump record of Lua's ldo.c. The C++ build of Lua raises an error by
// throwing a pointer to it; only its type is needed to recognise one.
struct lua_longjmp;

namespace ke::lua
{
namespace detail
{
namespace
{
// Registry keys of this layer (their addresses are the keys).
char g_boxMetatableKey;

// The null state is harmless here: lua_typename looks the name up in a constant table and does not
// use its state.
const char* TypeName(int type)
{
    return type == LUA_TNONE ? "no value" : lua_typename(nullptr, type);
}

// The userdata holds a pointer to the set, not the set itself, hence the double indirection. The
// index may be an upvalue pseudo-index, as in the two call entries below.
FunctionSet* BoxedSet(lua_State* L, int index)
{
    return *static_cast<FunctionSet**>(lua_touserdata(L, index));
}

// The __gc of a box. The slot is cleared after the delete, so a second run on the same box finds
// nothing to free.
int CollectBox(lua_State* L)
{
    auto** slot = static_cast<FunctionSet**>(lua_touserdata(L, 1));
    if (slot && *slot)
    {
        delete *slot;
        *slot = nullptr;
    }
    return 0;
}

int CallSet(lua_State* L)
{
    // The box is an upvalue of the running closure, so the set cannot be collected during the
    // call.
    FunctionSet* set = BoxedSet(L, lua_upvalueindex(1));
    return Boundary(L, [&] { return set->Invoke(L, 1); });
}

int CallSetSkippingFirst(lua_State* L)
{
    // For `Vec(1, 2)` the stack holds the class table, 1 and 2; starting at 2, Invoke counts 3 - 2
    // + 1 = 2 arguments.
    FunctionSet* set = BoxedSet(L, lua_upvalueindex(1));
    return Boundary(L, [&] { return set->Invoke(L, 2); });
}

// The pointer is borrowed: StateData::classes owns the ClassInfo, which therefore has to outlive
// the closures that carry it.
ClassInfo* UpvalueClass(lua_State* L, int upvalue)
{
    return static_cast<ClassInfo*>(lua_touserdata(L, lua_upvalueindex(upvalue)));
}

// The property of a key, from the properties table at upvalue 2.
Property* FindProperty(lua_State* L, int key)
{
    // lua_rawget replaces the key it is given, so a copy is looked up and the caller's key stays
    // where it was. The stack ends as it began.
    lua_pushvalue(L, key);
    Property* property = nullptr;
    if (lua_rawget(L, lua_upvalueindex(2)) == LUA_TLIGHTUSERDATA)
        property = static_cast<Property*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return property;
}

// Makes a key printable for an error text: the string "x" gives x, the integer 3 gives 3, while
// 2.5 gives (number) and true gives (boolean).
std::string KeyText(lua_State* L, int key)
{
    if (lua_type(L, key) == LUA_TSTRING)
        return lua_tostring(L, key);
    if (lua_isinteger(L, key))
        return std::to_string(lua_tointeger(L, key));
    return std::string("(") + luaL_typename(L, key) + ")";
}

// Instance __index (self, key); upvalues: class table, properties, class.
// Every read of a member runs this, so it moves no more values than it
// must: a miss stays on the stack (whatever the function returns is pushed
// above it), and the property is taken from the lookup's result in place.
int InstanceIndex(lua_State* L)
{
    // The class table is read raw, so its own __index does not run and a method hides a property
    // of the same name. The test is against nil, so a stored false is returned as a value.
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL)
        return 1;
    lua_pushvalue(L, 2);
    Property* property = lua_rawget(L, lua_upvalueindex(2)) == LUA_TLIGHTUSERDATA
                             ? static_cast<Property*>(lua_touserdata(L, -1))
                             : nullptr;
    return Boundary(L, [&] {
        if (property)
            return property->Get(L, 1);
        ClassInfo* info = UpvalueClass(L, 3);
        if (info->indexFallbackRef == LUA_NOREF)
        {
            lua_pushnil(L);
            return 1;
        }
        // The fallback bound as __index runs last, after methods and properties have both missed,
        // and gets the same self and key.
        PushRef(L, info->indexFallbackRef);
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_call(L, 2, 1);
        return 1;
    });
}

// Instance __newindex (self, key, value).
int InstanceNewIndex(lua_State* L)
{
    // Unlike a read, a write does not look in the class table: assigning to the name of a method
    // goes to the fallback, or raises if there is none, and leaves the method alone.
    return Boundary(L, [&] {
        ClassInfo* info = UpvalueClass(L, 3);
        if (Property* property = FindProperty(L, 2))
        {
            if (property->readOnly)
                throw std::runtime_error("sol: cannot write to a readonly property");
            property->Set(L, 1, 3);
            return 0;
        }
        if (info->newIndexFallbackRef == LUA_NOREF)
            throw std::runtime_error(info->name + ": no writable member named " + KeyText(L, 2));
        PushRef(L, info->newIndexFallbackRef);
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_call(L, 3, 0);
        return 0;
    });
}

// Class table __index (class table, key): properties of the class.
int ClassIndex(lua_State* L)
{
    // Lua calls this for keys absent from the class table itself. A property that belongs to
    // instances reads as nil here, since there is no object to read it from.
    return Boundary(L, [&] {
        Property* property = FindProperty(L, 2);
        if (property && property->ofClass)
            return property->Get(L, 1);
        lua_pushnil(L);
        return 1;
    });
}

// Class table __newindex: properties of the class; other new keys are
// stored in the class table, where instances find them too.
int ClassNewIndex(lua_State* L)
{
    return Boundary(L, [&] {
        if (Property* property = FindProperty(L, 2))
        {
            // A property of instances is refused as well. Stored in the class table, the value
            // would be found by InstanceIndex before the property and hide it on all instances.
            if (property->readOnly || !property->ofClass)
                throw std::runtime_error("sol: cannot write to a readonly property");
            property->Set(L, 1, 3);
            return 0;
        }
        // lua_rawset takes the key and value from the top, so extra arguments are cut off first.
        // The raw write also keeps this metamethod from calling itself.
        lua_settop(L, 3);
        lua_rawset(L, lua_upvalueindex(1));
        return 0;
    });
}

// Stands in the class table as `new` until SetConstructors replaces it, so a call on such a class
// gets a clear error instead of an attempt to call nil.
int RefuseConstruction(lua_State* L)
{
    ClassInfo* info = UpvalueClass(L, 1);
    // The return type is spelled out because a body that just throws would be deduced as void,
    // while a call result is expected.
    return Boundary(L, [&]() -> int { throw std::runtime_error(info->name + ".new: the class has no constructor"); });
}

// The __gc of instances. The metatable is compared by address before the block is touched, because
// the cast to UserdataBlock holds just for userdata of this class.
int CollectUserdata(lua_State* L)
{
    ClassInfo* info = UpvalueClass(L, 1);
    if (lua_type(L, 1) != LUA_TUSERDATA || !lua_getmetatable(L, 1))
        return 0;
    const bool ours = lua_topointer(L, -1) == info->metatable;
    lua_pop(L, 1);
    if (!ours)
        return 0;
    auto* block = static_cast<UserdataBlock*>(lua_touserdata(L, 1));
    if (!block->destroy)
    {
        // A block without a destroy function does not free its object. Clearing the pointer makes
        // later checks refuse the userdata, for instance when another finaliser still reaches it.
        block->object = nullptr;
        return 0;
    }
    try
    {
        block->destroy(block);
    }
    catch (...)
    {
        // A destructor that throws loses its object; the state goes on.
        block->object = nullptr;
    }
    return 0;
}

// Pops the value on top of the stack into table[key]. The table index is made absolute first,
// since pushing the key would shift a relative one. The write is raw, so a class table's
// __newindex is bypassed.
void RawSetField(lua_State* L, int table, const char* key)
{
    table = lua_absindex(L, table);
    lua_pushstring(L, key);
    lua_insert(L, -2);
    lua_rawset(L, table);
}

// Shared by all states of the process and atomic, so types can be numbered from several threads.
// Counting starts at 1.
std::atomic<size_t> g_nextTypeIndex{1};
} // namespace

// Attaches a StateData to a fresh state. State's destructor deletes it. Lua copies the main
// thread's extra space into each new coroutine, so the pointer is found from there too.
void InitState(lua_State* L)
{
    auto* data = new StateData();
    data->main = L;
    *static_cast<StateData**>(lua_getextraspace(L)) = data;
    // The __gc field has to be in this metatable before a box receives it: Lua marks a userdata
    // for finalisation at the moment the metatable is set.
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, &CollectBox);
    lua_setfield(L, -2, "__gc");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &g_boxMetatableKey);
}

// The index is a position in every state's classByType, so a type bound in one state can leave a
// null gap in another.
size_t NextTypeIndex()
{
    return g_nextTypeIndex.fetch_add(1);
}

StateData& RequireData(lua_State* L)
{
    StateData* data = L ? Data(L) : nullptr;
    if (!data)
        throw std::runtime_error("Lua: the state was not made by ke::lua::State");
    return *data;
}

// Looks the class up and throws ClassNotBound if this state lacks it. The message carries the
// readable type name: `N2ke4Vec2E` becomes ke::Vec2, and a name that cannot be demangled is shown
// as it is.
ClassInfo& RequireClass(lua_State* L, size_t type, const char* typeName)
{
    ClassInfo* info = RequireData(L).Find(type);
    if (!info)
    {
        int status = 0;
        char* readable = abi::__cxa_demangle(typeName, nullptr, nullptr, &status);
        std::string name = readable && status == 0 ? readable : typeName;
        // The demangled text is allocated with malloc, so it is released with free, after the copy
        // above. Free accepts the null of a failed demangling.
        std::free(readable);
        throw ClassNotBound("Lua: class not bound in this state: " + name);
    }
    return *info;
}

// Returns null for anything but a live instance of a class bound in this state, and then leaves
// *block unwritten, so callers set it beforehand. The stack is left as it was.
ClassInfo* ClassOf(lua_State* L, int index, UserdataBlock** block)
{
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index))
        return nullptr;
    const void* metatable = lua_topointer(L, -1);
    lua_pop(L, 1);
    StateData* data = Data(L);
    auto found = data->classByMetatable.find(metatable);
    if (found == data->classByMetatable.end())
        return nullptr;
    auto* head = static_cast<UserdataBlock*>(lua_touserdata(L, index));
    if (!head->object)
        return nullptr;
    *block = head;
    return found->second;
}

// Accepts an instance of the wanted class or of a class derived from it. For an exact match *base
// stays null; for a derived one it is the cast leading to the wanted type. Both outputs are meant
// to be read after a true result.
bool MatchUserdataSlow(lua_State* L, int index, size_t type, UserdataBlock** block, const BaseCast** base,
                       CheckFailure* failure)
{
    *base = nullptr;
    if (lua_type(L, index) != LUA_TUSERDATA)
        return Fail(failure, L, index, LUA_TUSERDATA, kNotUserdata);
    StateData* data = Data(L);
    if (!lua_getmetatable(L, index))
        return Fail(failure, L, index, LUA_TUSERDATA, kWrongUserdata);
    const void* metatable = lua_topointer(L, -1);
    lua_pop(L, 1);
    // This is null if the wanted type is not bound in this state. An instance can still match
    // then, because FindBase searches the actual class by type index.
    const ClassInfo* wanted = data->Find(type);
    const ClassInfo* actual = nullptr;
    if (wanted && wanted->metatable == metatable)
        actual = wanted;
    else
    {
        auto found = data->classByMetatable.find(metatable);
        if (found == data->classByMetatable.end())
            return Fail(failure, L, index, LUA_TUSERDATA, kWrongUserdata);
        actual = found->second;
        *base = actual->FindBase(type);
        if (!*base)
            return Fail(failure, L, index, LUA_TUSERDATA, kWrongUserdata);
    }
    auto* head = static_cast<UserdataBlock*>(lua_touserdata(L, index));
    // The metatable alone is not enough: a userdata whose object pointer was cleared still carries
    // it.
    if (!head->object)
        return Fail(failure, L, index, LUA_TUSERDATA, kWrongUserdata);
    *block = head;
    return true;
}

// To be called inside a catch handler, where the current exception is the one being handled. With
// none the type is null and the answer is false.
bool IsLuaErrorInFlight()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type && *type == typeid(lua_longjmp*);
}

void RaiseMessage(lua_State* L, const std::string& message)
{
    // Lua copies the text before the error is thrown, so the message may be a temporary that the
    // unwinding destroys. The explicit size keeps embedded zero bytes.
    lua_pushlstring(L, message.data(), message.size());
    lua_error(L);
    // lua_error does not return; this keeps the compiler convinced.
    throw std::logic_error("lua_error returned");
}

void RunGuarded(lua_State* L, const std::function<void(lua_State*)>& body)
{
    RunProtected(L, body);
}


std::unique_ptr<FunctionSet> NewFunctionSet(std::string name)
{
    auto set = std::make_unique<FunctionSet>();
    set->name = std::move(name);
    return set;
}

// With no heap callable the inline bytes are still unset here; the caller constructs the callable
// there next, as AddForm does.
Form::Form(const FormEntries& entries, void* heapCallable) : m_entries(&entries), m_heap(heapCallable) {}

Form::Form(Form&& other) noexcept : m_entries(other.m_entries), m_heap(other.m_heap)
{
    // Copying bytes is a valid move because callables kept inline are trivially copyable. For a
    // heap callable they mean nothing, and the pointer moves instead; clearing it in the source
    // leaves one owner. A growing vector of forms relies on this.
    std::memcpy(m_inline, other.m_inline, sizeof m_inline);
    other.m_heap = nullptr;
}

Form::~Form()
{
    // An inline callable is trivially copyable and so needs no destructor call; a moved-from form
    // has no heap pointer left.
    if (m_heap && m_entries->destroy)
        m_entries->destroy(m_heap);
}

// With a single form the argument count is not compared, so surplus arguments are ignored and a
// failed check names its parameter. With several, Matches refuses a count above the form's
// maximum, and the first form that fits wins.
int FunctionSet::Invoke(lua_State* L, int first)
{
    // The call of one form, the common case, asks Lua nothing before its
    // checks.
    if (forms.size() == 1 && !alwaysMatch)
        return forms.front().CallChecked(L, first, name, method);
    if (method && lua_isnoneornil(L, first))
        throw std::runtime_error(kMissingSelf);
    const int count = lua_gettop(L) - first + 1;
    // Call does no checks of its own, so it must follow a successful Matches with the same
    // `first`. With exactCount, a form taking one to three arguments is tried just for a call with
    // three.
    for (Form& form : forms)
        if ((!exactCount || form.MaxArgs() == count) && form.Matches(L, first, count))
            return form.Call(L, first);
    throw std::runtime_error("sol: no matching function call takes this number of arguments and the specified types");
}

void PushFunctionSetBox(lua_State* L, std::unique_ptr<FunctionSet> set)
{
    // Ownership moves after the allocation: if that raises, the unique_ptr still frees the set.
    // The slot is filled before the metatable is set, so CollectBox cannot meet an unset pointer.
    auto** slot = static_cast<FunctionSet**>(lua_newuserdatauv(L, sizeof(FunctionSet*), 0));
    *slot = set.release();
    lua_rawgetp(L, LUA_REGISTRYINDEX, &g_boxMetatableKey);
    lua_setmetatable(L, -2);
}

void PushFunctionSetClosure(lua_State* L, int boxIndex, bool skipFirst)
{
    // The box is copied into the upvalue and stays on the stack, so one box can serve several
    // closures, as it does in SetConstructors.
    lua_pushvalue(L, boxIndex);
    lua_pushcclosure(L, skipFirst ? &CallSetSkippingFirst : &CallSet, 1);
}

ClassInfo& CreateClass(lua_State* L, size_t type, const std::string& name, bool published)
{
    StateData& data = RequireData(L);
    // Refused before any table is made, so the earlier binding stays intact.
    if (data.Find(type))
        throw std::runtime_error("Lua: native class bound twice in one state: " + name);
    StackGuard top(L);
    // The closures below keep the address of this object. It lives on the heap, so moving the
    // unique_ptr into data.classes later does not change that address.
    auto owned = std::make_unique<ClassInfo>();
    ClassInfo& info = *owned;
    info.name = name;
    info.type = type;

    lua_createtable(L, 0, 8); // class table
    const int classTable = lua_gettop(L);
    lua_createtable(L, 0, 4); // properties
    const int properties = lua_gettop(L);
    lua_createtable(L, 0, 8); // instance metatable
    const int metatable = lua_gettop(L);
    lua_createtable(L, 0, 3); // class table metatable
    const int classMetatable = lua_gettop(L);

    // tostring() shows this name for an instance that has no __tostring of its own.
    lua_pushstring(L, name.c_str());
    RawSetField(L, metatable, "__name");
    // getmetatable() on an instance gives the class table, never the
    // metatable itself, so scripts cannot change how instances behave.
    lua_pushvalue(L, classTable);
    RawSetField(L, metatable, "__metatable");
    // The upvalue order is fixed: class table, properties, class. FindProperty reads the
    // properties at 2, and the metamethods read the class at 3.
    for (auto [key, function] : {std::pair{"__index", &InstanceIndex}, std::pair{"__newindex", &InstanceNewIndex}})
    {
        lua_pushvalue(L, classTable);
        lua_pushvalue(L, properties);
        lua_pushlightuserdata(L, &info);
        lua_pushcclosure(L, function, 3);
        RawSetField(L, metatable, key);
    }
    // Here the class is the first upvalue, where CollectUserdata looks for it.
    lua_pushlightuserdata(L, &info);
    lua_pushcclosure(L, &CollectUserdata, 1);
    RawSetField(L, metatable, "__gc");

    for (auto [key, function] : {std::pair{"__index", &ClassIndex}, std::pair{"__newindex", &ClassNewIndex}})
    {
        lua_pushvalue(L, classTable);
        lua_pushvalue(L, properties);
        lua_pushlightuserdata(L, &info);
        lua_pushcclosure(L, function, 3);
        RawSetField(L, classMetatable, key);
    }
    // With this field set, getmetatable() on the class table gives false and setmetatable() raises
    // an error.
    lua_pushboolean(L, 0);
    RawSetField(L, classMetatable, "__metatable");
    lua_pushvalue(L, classMetatable);
    lua_setmetatable(L, classTable);

    lua_pushlightuserdata(L, &info);
    lua_pushcclosure(L, &RefuseConstruction, 1);
    RawSetField(L, classTable, "new");

    // The address serves as the identity of the class. The registry reference taken next keeps the
    // metatable alive, so no other table can get the same address while the state is open.
    info.metatable = lua_topointer(L, metatable);
    lua_pushvalue(L, metatable);
    info.metatableRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, classTable);
    info.classTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, properties);
    info.propertiesRef = luaL_ref(L, LUA_REGISTRYINDEX);

    if (published)
    {
        PushGlobals(L);
        // The name is one key, so a name with a dot in it is not split into nested tables.
        lua_pushstring(L, name.c_str());
        lua_pushvalue(L, classTable);
        lua_rawset(L, -3);
    }

    // For type 5 and a vector of size 3 this grows it to 6 and fills the new places with null,
    // which Find's callers take as not bound.
    if (data.classByType.size() <= type)
        data.classByType.resize(type + 1, nullptr);
    data.classByType[type] = &info;
    data.classByMetatable[info.metatable] = &info;
    data.classes.push_back(std::move(owned));
    return info;
}

void AddClassFunction(lua_State* L, ClassInfo& info, std::string_view nameView, std::unique_ptr<FunctionSet> set)
{
    // A string_view need not end in a zero byte, while the C API below takes C strings.
    const std::string name(nameView);
    set->name = info.name + "::" + name;
    StackGuard top(L);
    PushFunctionSetBox(L, std::move(set));
    PushFunctionSetClosure(L, -1, false);
    // These two become fallbacks instead of replacing InstanceIndex and InstanceNewIndex, which
    // run the property lookups. Binding one again releases the earlier registry slot.
    if (name == "__index" || name == "__newindex")
    {
        int& slot = name == "__index" ? info.indexFallbackRef : info.newIndexFallbackRef;
        if (slot != LUA_NOREF)
            luaL_unref(L, LUA_REGISTRYINDEX, slot);
        slot = luaL_ref(L, LUA_REGISTRYINDEX);
        return;
    }
    // These fields belong to the binding itself: replacing __gc, for example, would leave
    // instances without the call that destroys their objects.
    if (name == "__gc" || name == "__metatable" || name == "__name")
        throw std::runtime_error("Lua: " + info.name + " cannot bind " + name);
    // Operators such as __add go into the instance metatable, where Lua looks for them; a name
    // such as Length goes into the class table, where InstanceIndex finds it.
    PushRef(L, name.starts_with("__") ? info.metatableRef : info.classTableRef);
    lua_insert(L, -2);
    RawSetField(L, -2, name.c_str());
}

// The two callbacks each push exactly one value, so that the table sits at -3 below key and value.
void WriteFieldErased(const Reference& table, void (*pushKey)(lua_State*, void*), void* key,
                      void (*pushValue)(lua_State*, void*), void* value, bool raw)
{
    lua_State* L = table.Lua();
    if (!L)
        throw std::runtime_error("Lua: reference to a closed state");
    Guarded(L, [&](lua_State* S) {
        StackGuard top(S);
        table.Push(S);
        // lua_rawset works on tables alone, so a raw write insists on one. An ordinary write also
        // takes a userdata, whose __newindex can handle it.
        if (lua_type(S, -1) != LUA_TTABLE && (raw || lua_type(S, -1) != LUA_TUSERDATA))
            throw std::runtime_error(kNotTable);
        pushKey(S, key);
        pushValue(S, value);
        if (raw)
            lua_rawset(S, -3);
        else
            lua_settable(S, -3);
    });
}

// Takes the function on top of the stack and makes it the table's __call. An existing metatable is
// changed in place, so other tables that share it become callable too.
void SetCallOf(lua_State* L, const Reference& table)
{
    const int function = lua_gettop(L);
    table.Push(L);
    if (!lua_getmetatable(L, -1))
    {
        lua_createtable(L, 0, 1);
        lua_pushvalue(L, -1);
        lua_setmetatable(L, -3);
    }
    lua_pushliteral(L, "__call");
    lua_pushvalue(L, function);
    lua_rawset(L, -3);
    lua_settop(L, function - 1);
}

// `Class.new(...)` and `Class(...)` share one box and differ in skipFirst, as the second form
// passes the class table as its first argument.
void SetConstructors(lua_State* L, ClassInfo& info, std::unique_ptr<FunctionSet> set)
{
    StackGuard top(L);
    PushFunctionSetBox(L, std::move(set));
    const int box = lua_gettop(L);
    PushRef(L, info.classTableRef);
    PushFunctionSetClosure(L, box, false);
    RawSetField(L, -2, "new");
    // lua_getmetatable ignores the __metatable field, so this is the real metatable made by
    // CreateClass.
    lua_getmetatable(L, -1);
    PushFunctionSetClosure(L, box, true);
    RawSetField(L, -2, "__call");
}

// The properties table stores a bare pointer and info.properties owns the object. Adding a name
// again redirects the lookup to the new property, while the old one stays owned.
void AddProperty(lua_State* L, ClassInfo& info, std::unique_ptr<Property> property)
{
    StackGuard top(L);
    PushRef(L, info.propertiesRef);
    lua_pushstring(L, property->name.c_str());
    lua_pushlightuserdata(L, property.get());
    lua_rawset(L, -3);
    info.properties.push_back(std::move(property));
}

// Pops the value on top of the stack into the class table. Being raw, the write does not pass
// through ClassNewIndex.
void SetClassField(lua_State* L, ClassInfo& info, std::string_view nameView)
{
    const std::string name(nameView);
    PushRef(L, info.classTableRef);
    lua_insert(L, -2);
    RawSetField(L, -2, name.c_str());
    lua_pop(L, 1);
}
} // namespace detail

// ---------------------------------------------------------------------------

void RunProtected(lua_State* L, const std::function<void(lua_State*)>& body)
{
    // The body runs in a call frame of its own with an empty stack: it cannot reach the caller's
    // stack slots by index, and what it leaves there is discarded.
    lua_CFunction runner = [](lua_State* S) -> int {
        const auto* work = static_cast<const std::function<void(lua_State*)>*>(lua_touserdata(S, 1));
        lua_settop(S, 0);
        return detail::Boundary(S, [&] {
            (*work)(S);
            return 0;
        });
    };
    // lua_checkstack reports failure by its result, so a full stack becomes a native exception
    // instead of a Lua error raised outside protection.
    if (!lua_checkstack(L, 3))
        throw std::runtime_error("Lua: stack overflow");
    lua_pushcfunction(L, runner);
    lua_pushlightuserdata(L, const_cast<std::function<void(lua_State*)>*>(&body));
    if (lua_pcall(L, 1, 0, 0) != LUA_OK)
    {
        // The text is copied before the pop, after which Lua may free the string. An error value
        // that is not a string, such as a table, gets the fixed text.
        std::string message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "Lua: error without message";
        lua_pop(L, 1);
        throw std::runtime_error(message);
    }
}

// For index 2 with a string where a number was expected, the text starts with "stack index 2,
// expected number, received string: " and ends with the failure's own message.
std::string DescribeFailure(lua_State*, int index, const CheckFailure& failure)
{
    return "stack index " + std::to_string(index) + ", expected " + detail::TypeName(failure.expected) +
           ", received " + detail::TypeName(failure.actual) + ": " + failure.message;
}

// Has the same parameters as RaiseArgError, but returns without raising anything.
void NoPanic(lua_State*, int, int, int, const char*) {}

void RaiseArgError(lua_State* L, int index, int expected, int actual, const char* message)
{
    CheckFailure failure{expected, actual, message};
    detail::RaiseMessage(L, DescribeFailure(L, index, failure));
}

// True for a function and for any value with a __call metafield; an empty reference or one to a
// closed state gives false.
bool IsCallable(const Reference& value)
{
    lua_State* L = value.Lua();
    if (!L)
        return false;
    if (value.Type() == LUA_TFUNCTION)
        return true;
    const StackGuard top(L);
    value.Push(L);
    return luaL_getmetafield(L, -1, "__call") != LUA_TNIL;
}

int ProtectedCall(lua_State* L, int nargs, int nresults, std::string* error)
{
    // Expects the function and its arguments on top. With the function at 5 and two arguments the
    // top is 7, so 7 - 2 = 5. The handler goes in at 5 and the function moves to 6; on success the
    // handler is removed and the results start at 5, on failure the top drops to 4.
    const int functionIndex = lua_gettop(L) - nargs;
    lua_pushcfunction(L, &TracebackMessage);
    lua_insert(L, functionIndex);
    const int status = ProtectedCallWith(L, functionIndex, nargs, nresults, error);
    if (status != LUA_OK)
    {
        lua_settop(L, functionIndex - 1);
        return status;
    }
    lua_remove(L, functionIndex);
    return status;
}

// Runs as the message handler, at the point of the error and before the stack unwinds, so the
// failing calls can still be listed.
int TracebackMessage(lua_State* L)
{
    const char* message = lua_tostring(L, 1);
    if (!message)
    {
        // A __tostring that gives something other than a string is passed over, and the type of
        // the error value is named instead.
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
            message = lua_tostring(L, -1);
        else
            message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    // Level 1 leaves this handler itself out of the traceback.
    luaL_traceback(L, L, message, 1);
    return 1;
}

// On success the results are on the stack; on failure nothing of the call remains there and the
// text goes to `error`, which may be null. The handler itself is left for the caller to remove.
int ProtectedCallWith(lua_State* L, int handler, int nargs, int nresults, std::string* error)
{
    const int status = lua_pcall(L, nargs, nresults, handler);
    if (status != LUA_OK)
    {
        if (error)
            *error = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(error in the error handler)";
        // A failed call leaves its error in the function's place: below it
        // is where the stack stood before the function was pushed.
        lua_settop(L, -2);
    }
    return status;
}

// References ----------------------------------------------------------------

Reference::Reference(lua_State* L, int index)
{
    detail::StateData& data = detail::RequireData(L);
    lua_pushvalue(L, index);
    m_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    // The main thread is kept rather than L, which may be a coroutine that is collected before
    // this reference goes.
    m_main = data.main;
    m_life = data.life;
}

Reference::Reference(const Reference& other)
{
    *this = other;
}

Reference::Reference(Reference&& other) noexcept
    : m_main(other.m_main), m_ref(other.m_ref), m_life(std::move(other.m_life))
{
    // The registry slot changes hands without any Lua call. The source has to forget it, or both
    // would release the same slot.
    other.m_main = nullptr;
    other.m_ref = LUA_NOREF;
}

Reference& Reference::operator=(const Reference& other)
{
    // Without this test Reset would release the slot that is about to be copied.
    if (this == &other)
        return *this;
    Reset();
    if (lua_State* L = other.Lua())
    {
        // The copy takes a registry slot of its own, so each reference can release its slot
        // independently. An empty source, or one whose state is closed, leaves this reference
        // empty.
        lua_rawgeti(L, LUA_REGISTRYINDEX, other.m_ref);
        m_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        m_main = other.m_main;
        m_life = other.m_life;
    }
    return *this;
}

Reference& Reference::operator=(Reference&& other) noexcept
{
    if (this == &other)
        return *this;
    Reset();
    m_main = other.m_main;
    m_ref = other.m_ref;
    m_life = std::move(other.m_life);
    other.m_main = nullptr;
    other.m_ref = LUA_NOREF;
    return *this;
}

Reference::~Reference()
{
    Reset();
}

lua_State* Reference::Lua() const
{
    // The life record is tested before m_main is used, because that pointer dangles once the state
    // is closed.
    return m_life && m_life->alive && m_ref != LUA_NOREF ? detail::Data(m_main)->Active() : nullptr;
}

bool Reference::HasValue() const
{
    return Lua() != nullptr;
}

bool Reference::Valid() const
{
    // luaL_ref gives LUA_REFNIL for nil without using a slot, so a reference to nil has a value
    // but is not valid.
    return Lua() && m_ref != LUA_REFNIL;
}

// An empty reference gives LUA_TNONE, which keeps it apart from a reference to nil, LUA_TNIL.
int Reference::Type() const
{
    lua_State* L = Lua();
    if (!L)
        return LUA_TNONE;
    const int type = lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
    lua_pop(L, 1);
    return type;
}

void Reference::Reset()
{
    // For a closed state Lua() is null and nothing is released, as the registry went with it.
    // luaL_unref ignores negative references such as LUA_REFNIL.
    if (lua_State* L = Lua())
        luaL_unref(L, LUA_REGISTRYINDEX, m_ref);
    m_main = nullptr;
    m_ref = LUA_NOREF;
    m_life.reset();
}

namespace
{
// A userdata counts if its metatable has __index, which CreateClass gives to the instances of
// bound classes. luaL_getmetafield pushes nothing on a miss, hence the conditional pop.
bool IsTableLike(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    if (type == LUA_TTABLE)
        return true;
    if (type != LUA_TUSERDATA)
        return false;
    const bool indexable = luaL_getmetafield(L, index, "__index") != LUA_TNIL;
    if (indexable)
        lua_pop(L, 1);
    return indexable;
}
} // namespace

Table::Table(lua_State* L, int index)
{
    if (!IsTableLike(L, index))
        throw std::runtime_error(detail::kNotTable);
    static_cast<Reference&>(*this) = Reference(L, index);
}

Table Table::Create(lua_State* L, int arrayHint, int fieldHint)
{
    lua_createtable(L, arrayHint, fieldHint);
    Table table(L, -1);
    lua_pop(L, 1);
    return table;
}

Table Table::CreateArray(lua_State* L, const std::vector<std::string>& texts)
{
    Table table = Create(L, static_cast<int>(texts.size()));
    // Lua sequences start at 1, so {"a", "b"} becomes t[1] = "a" and t[2] = "b".
    lua_Integer index = 1;
    for (const std::string& text : texts)
        table.RawSet(index++, text);
    return table;
}

size_t Table::Length() const
{
    lua_State* L = Lua();
    if (!L)
        return 0;
    Push(L);
    // The raw length ignores __len. For a userdata lua_rawlen would give the size of its memory
    // block, so anything but a table counts as 0.
    const size_t length = lua_type(L, -1) == LUA_TTABLE ? static_cast<size_t>(lua_rawlen(L, -1)) : 0;
    lua_pop(L, 1);
    return length;
}

Function::Function(lua_State* L, int index)
{
    // A value that is merely callable through __call is refused here, although IsCallable accepts
    // it.
    if (lua_type(L, index) != LUA_TFUNCTION)
        throw std::runtime_error(detail::kNotFunction);
    static_cast<Reference&>(*this) = Reference(L, index);
}

bool Stack<Table>::Check(lua_State* L, int index, CheckFailure* failure)
{
    // The same test as in the constructor of Table, so a value that passes it is not refused by
    // Get.
    return IsTableLike(L, index) || detail::Fail(failure, L, index, LUA_TTABLE, detail::kNotTable);
}

Table Stack<Table>::Get(lua_State* L, int index)
{
    return Table(L, index);
}

void Stack<Table>::Push(lua_State* L, const Table& value)
{
    value.Push(L);
}

Function Stack<Function>::Get(lua_State* L, int index)
{
    return Function(L, index);
}

void Stack<Function>::Push(lua_State* L, const Function& value)
{
    value.Push(L);
}

// States --------------------------------------------------------------------

StateView::StateView(lua_State* L) : m_L(L)
{
    // Throws for a null state or one without StateData, so the methods below need not test again.
    detail::RequireData(L);
}

Table StateView::Globals() const
{
    StackGuard top(m_L);
    detail::PushGlobals(m_L);
    // The returned Table takes its registry reference before the guard is destroyed.
    return Table(m_L, -1);
}

Table StateView::CreateTable(int arrayHint, int fieldHint) const
{
    return Table::Create(m_L, arrayHint, fieldHint);
}

ProtectedResult StateView::Run(std::string_view code, const std::string& chunkName) const
{
    ProtectedResult result;
    StackGuard top(m_L);
    const int base = lua_gettop(m_L);
    // Mode "t" accepts source text and refuses precompiled chunks. A syntax error ends here,
    // before any of the code has run.
    if (luaL_loadbufferx(m_L, code.data(), code.size(), chunkName.c_str(), "t") != LUA_OK)
    {
        result.ok = false;
        result.error = lua_type(m_L, -1) == LUA_TSTRING ? lua_tostring(m_L, -1) : "(load failed)";
        return result;
    }
    if (ProtectedCall(m_L, 0, LUA_MULTRET, &result.error) != LUA_OK)
    {
        result.ok = false;
        return result;
    }
    // The results lie above the old top: with base 3 and two results they are at 4 and 5. They are
    // collected before the guard drops them.
    for (int i = base + 1; i <= lua_gettop(m_L); ++i)
        result.values.emplace_back(m_L, i);
    return result;
}

namespace
{
lua_State* NewLuaState()
{
    lua_State* L = luaL_newstate();
    if (!L)
        throw std::bad_alloc();
    return L;
}
} // namespace

State::State()
{
    lua_State* L = NewLuaState();
    detail::InitState(L);
    m_L = L;
}

State::~State()
{
    if (!m_L)
        return;
    detail::StateData* data = detail::Data(m_L);
    // References that outlive the state, or die while it closes, release
    // nothing from here on.
    data->life->alive = false;
    // Closing runs the remaining finalisers, and CollectUserdata still reads the ClassInfo objects
    // that StateData owns, so the data may be deleted only afterwards.
    lua_close(m_L);
    delete data;
}
} // namespace ke::lua
