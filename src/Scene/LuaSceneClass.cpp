// The Lua class "Scene": time, lookups, creation, destruction, cloning and
// moves of objects, names, the active camera and statistics.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Misc/StringUtils.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Time/Clock.h"
#include "Core/Time/FrameBudget.h"
#include "Scene/LuaScene.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/VoxelInspectData.h"

#include <fmt/format.h>

#include <stdexcept>

namespace ke::scene
{
namespace
{
using ObjectPtr = std::shared_ptr<Object>;

// Turns an object argument into a reference, raising for nil here and for a destroyed object in
// CheckAlive. The reference does not own anything: it is good only while the caller's pointer
// keeps the object.
Object& Checked(const ObjectPtr& object)
{
    if (!object)
        throw std::runtime_error("Nil Object passed.");
    object->CheckAlive();
    return *object;
}

// Guards ResetPrefab and UnpackPrefab: it returns the object only when it is alive, has a parent
// and carries a prefab id.
Object& PrefabInstance(const ObjectPtr& object)
{
    // A living object without a parent, such as the scene's root, is refused here. A destroyed one
    // is let through on purpose of the second test, so that CheckAlive raises its more exact
    // message.
    if (!object || (!object->GetParent() && !object->IsDestroyed()))
        throw std::runtime_error("Invalid object");
    object->CheckAlive();
    // The empty Guid means no prefab link. UnpackPrefab writes this value, so unpacking the same
    // object a second time ends in this error.
    if (object->GetPrefab() == Guid{})
        throw std::runtime_error("Object is not a prefab");
    return *object;
}

// Shared by the CreateObject overloads. A null parent is allowed and passed on as null; a given
// one is checked before the name, so a destroyed parent is reported even when the name is invalid
// too.
ObjectPtr Create(Scene& scene, const std::string& name, const ObjectPtr& parent)
{
    if (parent)
        parent->CheckAlive();
    if (!ke::IsNameValid(name))
        throw std::runtime_error("Failed to create object. Given name was invalid.");
    // A scene without a root is treated like a failed creation, so scripts get an error and never
    // a nil object.
    ObjectPtr object = scene.GetRoot() ? scene.CreateObject(parent.get(), name) : nullptr;
    if (!object)
        throw std::runtime_error("Failed to create object.");
    return object;
}

// The flags are set after creation, so the object already exists in the scene when SetActive and
// SetSaved run. If Create raises, neither is called.
ObjectPtr CreateWithFlags(Scene& scene, const std::string& name, const ObjectPtr& parent, bool active, bool save)
{
    ObjectPtr object = Create(scene, name, parent);
    object->SetActive(active);
    object->SetSaved(save);
    return object;
}

// Makes a Lua array with keys 1 to n in the order of the vector. An empty vector gives an empty
// table, so scripts can loop over the result without a nil check.
lua::Table Objects(lua_State* L, const std::vector<ObjectPtr>& objects)
{
    lua::Table table = lua::Table::Create(L, static_cast<int>(objects.size()));
    lua_Integer next = 1;
    for (const auto& object : objects)
        table.RawSet(next++, object);
    return table;
}

// Makes an array with one row per reference found by the scene; when nothing is missing the array
// is empty.
lua::Table MissingAssetRefs(lua_State* L, Scene& scene)
{
    const std::vector<MissingAssetRef> refs = scene.CollectMissingAssetRefs();
    lua::Table table = lua::Table::Create(L, static_cast<int>(refs.size()));
    lua_Integer next = 1;
    for (const MissingAssetRef& ref : refs)
    {
        // Sized for the five named fields and no array part. Scripts read these keys by name and
        // the documentation text below lists them, so a renamed or added field needs a change in
        // both places.
        lua::Table row = lua::Table::Create(L, 0, 5);
        row.RawSet("object", ref.object);
        row.RawSet("objectId", ref.objectId);
        row.RawSet("component", ref.component);
        row.RawSet("assetType", ref.assetType);
        row.RawSet("assetId", ref.assetId);
        table.RawSet(next++, row);
    }
    return table;
}

// Without a root the vector stays empty, so GetAllObjects answers an empty table, whereas
// GetRootObjects answers nil in that case.
std::vector<ObjectPtr> AllObjects(const Scene& scene)
{
    std::vector<ObjectPtr> all;
    if (scene.GetRoot())
        scene.GetRoot()->GetAllDescendants(all);
    return all;
}

// Used by the overloads that take no target object. keepSave is the opposite of the script's
// setSaveToFalse, so the callers negate the flag before passing it.
ObjectPtr Clone(Scene& scene, const ObjectPtr& source, const std::string& name, bool keepSave)
{
    Object& object = Checked(source);
    return scene.CloneObject(&object, nullptr, name, keepSave, true);
}

// Serves MoveObject and MoveObjectToRoot. The parent is taken by value so that a nil one can be
// replaced by the root without touching the caller's pointer.
bool Move(Scene& scene, const ObjectPtr& obj, ObjectPtr parent)
{
    // Comes first because the fallback below needs a root. As a result a scene without one answers
    // false even for a nil object, which would otherwise raise.
    if (!scene.GetRoot())
        return false;
    // A nil parent means the root, so MoveObject(obj, nil) does the same as MoveObjectToRoot(obj).
    if (!parent)
        parent = scene.GetRoot();
    Object& object = Checked(obj);
    parent->CheckAlive();
    // Prevents a cycle: if B lies below A, moving A into B would make A its own ancestor and cut
    // both off from the root.
    if (parent->IsDescendantOf(&object))
        throw std::runtime_error("Unable to move this Object to specified Object, parenting mismatch.");
    // A refusal by the scene becomes an error, so the only false a script can get from a move to a
    // parent is the one for a missing root.
    if (!scene.MoveObjectKeepWorld(&object, parent.get()))
        throw std::runtime_error("Unable to move this Object to specified Object.");
    return true;
}

// Places obj beside sibling, after or before it. Unlike Move it has no fallback for nil: both
// objects must be given and alive. It returns true or raises.
bool MoveNextTo(Scene& scene, const ObjectPtr& obj, const ObjectPtr& sibling, bool after)
{
    if (!obj || !sibling)
        throw std::runtime_error("Nil Object passed.");
    obj->CheckAlive();
    sibling->CheckAlive();
    // Only words the error texts; the flag itself goes on to the scene.
    const char* where = after ? "after" : "before";
    // If sibling lies below obj, then obj would have to become a child of its own subtree.
    if (sibling->IsDescendantOf(obj.get()))
        throw std::runtime_error(fmt::format("Unable to move this Object {} specified Object, parenting mismatch.", where));
    // The new place is in the child list of sibling's parent, so an object without a parent, such
    // as the root, cannot serve as the neighbour.
    if (!sibling->GetParent())
        throw std::runtime_error(fmt::format("Unable to move this Object {} specified Object, parent is null.", where));
    if (!scene.MoveObjectNextTo(obj.get(), sibling.get(), after))
        throw std::runtime_error(fmt::format("Unable to move this Object {} specified Object.", where));
    return true;
}
} // namespace

// Binds the members first and then hands over a separate documentation record. The two are not
// linked by code here, so a member that is added, renamed or given another signature needs its
// entry below changed by hand.
void LuaRegScene(lua::StateView lua)
{
    auto type = LuaRegisterTypedClass<Scene>(lua, "Scene");
    // The three properties ignore the scene they are called on and go to GetSimulationSettings, so
    // a change made through one Scene value is seen through another.
    type.Property(
            "simulationPaused", [](const Scene&) { return GetSimulationSettings().IsPaused(); },
            [](Scene&, bool paused) { GetSimulationSettings().SetPaused(paused); })
        .Property(
            "simulationSpeed", [](const Scene&) { return GetSimulationSettings().GetSpeed(); },
            [](Scene&, float speed) {
                // Speeds outside 0 to 5 are clamped without an error: 7.5 is stored as 5 and -1 as
                // 0.
                GetSimulationSettings().SetSpeed(speed > 5.0f ? 5.0f : (speed < 0.0f ? 0.0f : speed));
            })
        .Property(
            "gravity",
            [](const Scene&) {
                // Without gravity 0, not -0.
                const float y = GetSimulationSettings().GetGravity().y;
                // The settings hold a vector, while scripts see one number that is positive
                // downward: a y of -9.81 reads as 9.81, and assigning 9.81 stores {0, -9.81, 0}.
                // An assignment therefore also resets x and z to 0.
                return y == 0.0f ? 0.0f : -y;
            },
            [](Scene&, float g) { GetSimulationSettings().SetGravity({0.0f, -g, 0.0f}); });
    // Time, delta time and frame number come from the one FrameBudget and not from the scene.
    // GetDebugTime asks the clock for the seconds since startup instead.
    type.Function("GetTime", [](const Scene&) { return FrameBudget::Get().time; })
        .Function("GetDeltaTime", [](const Scene&) { return FrameBudget::Get().deltaTime; })
        .Function("GetDebugTime", [](const Scene&) { return SecondsSinceStartup(); })
        .Function("GetCurrentFrame", [](const Scene&) { return static_cast<lua_Integer>(FrameBudget::Get().frame); })
        .Function("GetProcessState", [](const Scene& s) { return s.GetProcessState(); })
        .Function(
            "CreateObject", [](Scene& s) { return Create(s, "New", nullptr); },
            [](Scene& s, const std::string& name) { return Create(s, name, nullptr); },
            [](Scene& s, const ObjectPtr& parent) { return Create(s, "New", parent); },
            [](Scene& s, const std::string& name, const ObjectPtr& parent) { return Create(s, name, parent); },
            [](Scene& s, const std::string& name, const ObjectPtr& parent, bool active, bool save) {
                // The two flags come as a pair; there is no overload that takes only one of them.
                return CreateWithFlags(s, name, parent, active, save);
            },
            [](Scene& s, const std::string& name, bool active, bool save) {
                // Here the second argument is a boolean instead of an object, which tells this
                // overload from the one above; the parent is then null.
                return CreateWithFlags(s, name, nullptr, active, save);
            })
        .Function("DestroyObject", [](Scene& s, const ObjectPtr& obj) { s.DestroyObject(&Checked(obj)); })
        .Function("GetObjectsByName",
                  [](const Scene& s, const std::string& name, lua_State* L) {
                      // Stays empty without a root or a match, so the script gets an empty table
                      // and not nil.
                      std::vector<ObjectPtr> found;
                      if (s.GetRoot())
                          s.GetRoot()->FindDescendantsByName(found, name);
                      return Objects(L, found);
                  })
        .Function("GetObjectByName",
                  [](const Scene& s, const std::string& name) -> ObjectPtr {
                      // The search gives a raw pointer; GetSelf turns it into the shared pointer
                      // that the Lua value holds. No root and no match both answer nil.
                      Object* found = s.GetRoot() ? s.GetRoot()->FindChildByName(name, true) : nullptr;
                      return found ? found->GetSelf() : nullptr;
                  })
        .Function("GetObjectById",
                  [](const Scene& s, const std::string& id) {
                      // An id that yields the empty Guid raises an error, while a usable id that
                      // belongs to no object answers nil. Scripts can thus tell a malformed id
                      // from an unknown one.
                      const Guid guid = Guid::FromHexString(id);
                      if (guid == Guid{})
                          throw std::runtime_error("invalid id");
                      return s.FindObjectSharedByUid(guid);
                  })
        .Function("GetComponentById",
                  [](const Scene& s, const std::string& id, lua_State* L) {
                      // More lenient than GetObjectById: an id that yields the empty Guid is not
                      // looked up and answers nil, just as an unknown id does.
                      const Guid guid = Guid::FromHexString(id);
                      return ComponentValue(L, guid == Guid{} ? nullptr : s.FindComponentByUid(guid));
                  })
        .Function("IsComponentOnePerObject",
                  [](const Scene&, const std::string& typeName) { return IsOnePerObjectTypeName(typeName); })
        .Function("GetStaticVoxelData",
                  [](const Scene& s, lua_State* L) {
                      // May be null, so it is tested before GetSelf is called on it;
                      // ComponentValue then turns the null pointer into nil.
                      VoxelData* data = s.GetStaticVoxelData();
                      return ComponentValue(L, data ? data->GetSelf() : nullptr);
                  })
        .Function("GetRootObjects",
                  [](const Scene& s, lua_State* L) -> lua::Reference {
                      // The two returns have different types, a nil reference and a table, which
                      // is why the lambda names lua::Reference as its result.
                      if (!s.GetRoot())
                          return lua::MakeReference(L, lua::Nil{});
                      // Root objects are the children of the scene's root; the root itself is not
                      // in the list.
                      return Objects(L, s.GetRoot()->GetChildren());
                  })
        .Function("GetAllObjects", [](const Scene& s, lua_State* L) { return Objects(L, AllObjects(s)); })
        .Function(
            "CloneObject", [](Scene& s, const ObjectPtr& obj) { return Clone(s, obj, "", false); },
            [](Scene& s, const ObjectPtr& obj, const ObjectPtr& into) -> ObjectPtr {
                // This overload answers nil for a nil or destroyed source, where the others raise
                // through Checked.
                if (!obj || obj->IsDestroyed())
                    return nullptr;
                // A nil target gives a null pointer, which is also what Clone passes for the
                // overloads without a target.
                return s.CloneObject(obj.get(), into.get(), "", false, true);
            },
            [](Scene& s, const ObjectPtr& obj, const std::string& name) { return Clone(s, obj, name, false); },
            // As annotated: true leaves the clone unsaved.
            [](Scene& s, const ObjectPtr& obj, bool setSaveToFalse) { return Clone(s, obj, "", !setSaveToFalse); },
            [](Scene& s, const ObjectPtr& obj, const std::string& name, bool setSaveToFalse) {
                // With false from the script the scene receives keepSave as true. The overloads
                // without the flag pass keepSave as false, the same as setSaveToFalse set to true.
                return Clone(s, obj, name, !setSaveToFalse);
            })
        .Function("MoveObject",
                  [](Scene& s, const ObjectPtr& obj, const ObjectPtr& parent) { return Move(s, obj, parent); })
        .Function("MoveObjectAfter",
                  [](Scene& s, const ObjectPtr& obj, const ObjectPtr& sibling) { return MoveNextTo(s, obj, sibling, true); })
        .Function("MoveObjectBefore", [](Scene& s, const ObjectPtr& obj,
                                         const ObjectPtr& sibling) { return MoveNextTo(s, obj, sibling, false); })
        .Function("MoveObjectToRoot", [](Scene& s, const ObjectPtr& obj) { return Move(s, obj, s.GetRoot()); })
        .Function("CanMoveObject",
                  [](const Scene&, const ObjectPtr& obj, const ObjectPtr& parent) {
                      // Answers false where a move would raise, and the null tests must stay first
                      // because the later ones dereference both pointers. It is also stricter than
                      // MoveObject: a nil parent, the current parent or the object itself gives
                      // false, as does an object without a parent.
                      return obj && parent && obj != parent && !parent->IsDescendantOf(obj.get()) && obj->GetParent() &&
                             obj->GetParent() != parent.get() && !obj->IsBeingDestroyed() &&
                             !parent->IsBeingDestroyed();
                  })
        .Function("GetActiveCamera", [](Scene& s, lua_State* L) { return ComponentValue(L, s.GetActiveCamera()); })
        .Function("SetActiveCamera", [](Scene& s, const std::shared_ptr<Camera>& camera) { s.SetActiveCamera(camera); })
        .Function("IsNameValid", [](const Scene&, const std::string& name) { return ke::IsNameValid(name); })
        .Function("MakeNameValid", [](const Scene&, const std::string& name) { return ke::MakeNameValid(name); })
        .Function("GetLogCounters", [](const Scene& s, lua_State* L) { return s.GetLogCounters(L); })
        .Function("ResetLogCountersDif", [](Scene& s) { s.ResetLogCountersDif(); })
        .Function("ResetPrefab", [](Scene& s, const ObjectPtr& obj) { return s.ResetPrefab(&PrefabInstance(obj)); })
        .Function("UnpackPrefab", [](Scene&, const ObjectPtr& obj) { PrefabInstance(obj).SetPrefab(Guid{}); })
        .Function("RebuildLighting", [](Scene& s) { s.RebuildLighting(); })
        .Function("CreateLighting",
                  [](Scene& s, const std::string& type, const std::string& algo) { s.CreateLighting(type, algo); })
        .Function("GetVDRStats", [](const Scene&, lua_State* L) { return lua::Table::Create(L); })
        .Function("GetMissingAssetRefs", [](Scene& s, lua_State* L) { return MissingAssetRefs(L, s); })
        .Function("GetProfileScriptsUpdate", [](const Scene&) { return Scene::ScriptProfiling(); })
        .Function("SetProfileScriptsUpdate", [](Scene& s, bool on) { s.SetScriptProfiling(on); })
        .Function("GetScriptsProfiling",
                  [](Scene& s, lua_State* L) {
                      // The profiles are gathered once, and both the table's size and its rows
                      // come from this one result.
                      const auto profiles = s.GetScriptsProfiling();
                      lua::Table list = lua::Table::Create(L, static_cast<int>(profiles.size()));
                      lua_Integer index = 0;
                      for (const Scene::ScriptProfile& p : profiles)
                      {
                          // Sized for the twelve named fields set below; a new field should raise
                          // this number too.
                          lua::Table entry = lua::Table::Create(L, 0, 12);
                          entry.RawSet("name", p.name);
                          // This value and the ones below are cast so that Lua receives integers;
                          // a fractional part would be dropped.
                          entry.RawSet("time", static_cast<lua_Integer>(p.time));
                          entry.RawSet("fixed", static_cast<lua_Integer>(p.fixed));
                          entry.RawSet("avg", static_cast<lua_Integer>(p.avg));
                          entry.RawSet("max", static_cast<lua_Integer>(p.max));
                          entry.RawSet("fixedAvg", static_cast<lua_Integer>(p.fixedAvg));
                          entry.RawSet("fixedMax", static_cast<lua_Integer>(p.fixedMax));
                          entry.RawSet("netInB", static_cast<lua_Integer>(p.netInB));
                          entry.RawSet("netInN", static_cast<lua_Integer>(p.netInN));
                          entry.RawSet("netOutB", static_cast<lua_Integer>(p.netOutB));
                          entry.RawSet("netOutN", static_cast<lua_Integer>(p.netOutN));
                          entry.RawSet("cnt", static_cast<lua_Integer>(p.cnt));
                          // The index is raised before use, so the first profile lands at key 1
                          // and the list has no holes.
                          list.RawSet(++index, entry);
                      }
                      return list;
                  })
        .Function("GetSimpleStats", [](const Scene& s, lua_State* L) {
            lua::Table stats = lua::Table::Create(L, 0, 7);
            // Borrowed for this call only and null when the scene has no root, which the two
            // counts below turn into 0.
            const Object* root = s.GetRoot().get();
            stats.RawSet("Objects Cnt", static_cast<lua_Integer>(root ? root->CountObjectsRecursive() : 0));
            stats.RawSet("Components", static_cast<lua_Integer>(root ? root->CountComponentsRecursive() : 0));
            // Comes from the registry and not from a walk below the root like the counts above, so
            // the two kinds of numbers can differ; a scene without a root still reports its
            // registry sizes.
            stats.RawSet("Objects Registered", static_cast<lua_Integer>(s.ObjectRegistrySize()));
            stats.RawSet("Components Registered", static_cast<lua_Integer>(s.ComponentRegistrySize()));
            stats.RawSet("UsedVoxelDBs", lua_Integer{0});
            stats.RawSet("InvalidatedMeshes", static_cast<lua_Integer>(s.GetInvalidatedMeshes().size()));
            stats.RawSet("ClientElmLists", lua_Integer{0});
            return stats;
        });

    // Collects text only and binds nothing; it reaches Lua with PushToLua at the end.
    LuaDocClass doc("Scene");
    doc.AddProperties({
        {"simulationPaused : boolean", "Whether physics simulation is paused."},
        {"simulationSpeed : float", "Multiplier on physics simulation speed (1.0 = realtime)."},
        {"gravity : float", "Downward gravity magnitude applied to physics simulation. Positive values pull along -Y."},
    });
    // An entry holds the name, the parameters, the results and a description, with "?" marking a
    // value that may be nil or left out. Overloads repeat the name: CloneObject has five entries
    // for its five lambdas, while three entries cover the six of CreateObject.
    doc.AddFunctions({
        {"GetTime", {}, {"float"}, "Returns current scene time in seconds."},
        {"GetDeltaTime", {}, {"float"}, "Returns delta time from last frame in seconds."},
        {"GetDebugTime", {}, {"float"}, "Returns current scene debug time in seconds."},
        {"GetCurrentFrame", {}, {"int"}, "Returns current frame number."},
        {"GetProcessState", {}, {"string"}, "Returns current process state string."},
        {"CreateObject",
         {"name : string?", "parentObj : Object?"},
         {"Object"},
         "Creates new object in the scene, as child of parentObj when given. Name defaults to 'New'."},
        {"CreateObject",
         {"name : string", "parentObj : Object?", "active : boolean", "save : boolean"},
         {"Object"},
         "Creates new object in the scene as child of parentObj, setting its active and save flags. Both flags must "
         "be given together."},
        {"CreateObject",
         {"name : string", "active : boolean", "save : boolean"},
         {"Object"},
         "Creates new root object in the scene, setting its active and save flags. Both flags must be given "
         "together."},
        {"DestroyObject", {"obj : Object"}, {}, "Destroys object from the scene."},
        {"GetObjectsByName", {"name : string"}, {"Object[]"}, "Returns all objects with given name."},
        {"GetObjectByName",
         {"name : string"},
         {"Object?"},
         "Returns first object with given name, or nil when there is none."},
        {"GetObjectById",
         {"id : string"},
         {"Object?"},
         "Returns object by its unique id, or nil when there is none. Throws when id is not a valid guid string."},
        {"GetComponentById",
         {"id : string"},
         {"Component?"},
         "Returns component by its unique id, or nil when the id is invalid or unknown."},
        {"IsComponentOnePerObject",
         {"typeName : string"},
         {"boolean"},
         "Whether a component type (e.g. 'VoxelData', 'Script') is limited to a single instance per object. Unknown "
         "types return false."},
        {"GetStaticVoxelData",
         {},
         {"VoxelData?"},
         "Returns the static-flagged VoxelData component, first in hierarchy tree and active, or nil when there is "
         "none."},
        {"GetRootObjects", {}, {"Object[]"}, "Returns all root objects in the scene."},
        {"GetAllObjects", {}, {"Object[]"}, "Returns all objects in the scene."},
        {"CloneObject", {"obj : Object"}, {"Object"}, "Clones given object as a sibling, keeping its name."},
        {"CloneObject", {"obj : Object", "intoObj : Object"}, {"Object"}, "Clones given object as child of intoObj."},
        {"CloneObject", {"obj : Object", "name : string"}, {"Object"}, "Clones given object with new name."},
        {"CloneObject",
         {"obj : Object", "setSaveToFalse : boolean"},
         {"Object"},
         "Clones given object, keeping its name. When setSaveToFalse is true the clone is not persisted with the "
         "scene."},
        {"CloneObject",
         {"obj : Object", "name : string", "setSaveToFalse : boolean"},
         {"Object"},
         "Clones given object with new name. When setSaveToFalse is true the clone is not persisted with the scene."},
        {"MoveObject",
         {"obj : Object", "newParentObj : Object"},
         {"boolean"},
         "Moves object to be child of newParentObj. Returns whether the move happened."},
        {"MoveObjectAfter",
         {"obj : Object", "siblingObj : Object"},
         {"boolean"},
         "Moves object to be after siblingObj in the hierarchy. Returns whether the move happened."},
        {"MoveObjectBefore",
         {"obj : Object", "siblingObj : Object"},
         {"boolean"},
         "Moves object to be before siblingObj in the hierarchy. Returns whether the move happened."},
        {"MoveObjectToRoot",
         {"obj : Object"},
         {"boolean"},
         "Moves object to be root object. Returns whether the move happened."},
        {"CanMoveObject",
         {"obj : Object", "newParentObj : Object"},
         {"boolean"},
         "Checks if object can be moved to be child of newParentObj."},
        {"GetActiveCamera",
         {},
         {"Camera?"},
         "Returns currently active camera, falling back to the first active camera found in the hierarchy. Nil when "
         "the scene has none."},
        {"SetActiveCamera", {"cam : Camera"}, {}, "Sets active camera."},
        {"IsNameValid", {"name : string"}, {"boolean"}, "Checks if given name is valid for an object."},
        {"MakeNameValid", {"name : string"}, {"string"}, "Makes given name valid for an object."},
        {"GetLogCounters",
         {},
         {"table"},
         "Returns the legacy-code memory measurement (one row per TCont/geometry/misc class: name, group, cnt, all, "
         "typeSize, usedBytes, allocBytes, dif) followed by the plain log counters (name, group, cnt, dif); plus "
         "triggerTimestampS, measurementTimestampS, totalAllocatedBytes."},
        {"ResetLogCountersDif", {}, {}, "Resets log counters difference tracking."},
        {"ResetPrefab", {"obj : Object"}, {"boolean"}, "Resets given prefab object to its prefab data."},
        {"UnpackPrefab", {"obj : Object"}, {}, "Unpacks given prefab object, removing its prefab link."},
        {"RebuildLighting", {}, {}, "Rebuilds scene lighting."},
        {"CreateLighting",
         {"type : string", "algo : string"},
         {},
         "Creates scene lighting of the given type and algorithm, for both the common and atlas voxel collections. "
         "The returned LightingUpdate is not exposed to Lua."},
        {"GetVDRStats", {}, {"table"}, "Returns voxel data resource statistics."},
        {"GetMissingAssetRefs",
         {},
         {"table[]"},
         "Returns an array of { object, objectId, component, assetType, assetId } for every broken (unresolvable) "
         "component asset reference in the scene. Pure query - no logging."},
        {"GetProfileScriptsUpdate", {}, {"boolean"}, "Returns whether script update profiling is enabled."},
        {"SetProfileScriptsUpdate", {"value : boolean"}, {}, "Enables or disables script update profiling."},
        {"GetScriptsProfiling", {}, {"table"}, "Returns scripts profiling information."},
        {"GetSimpleStats", {}, {"table"}, "Returns simple scene statistics."},
    });
    // Must stay behind AddProperties and AddFunctions, so that the record is complete when it is
    // handed over.
    doc.PushToLua(lua);
}

void LuaRegSceneClasses(lua::StateView lua)
{
    // Without the program's enum tables the type the sky's documentation
    // names is bound first, so the binding check finds it; the renderer's
    // registration has made the type by then.
    constexpr KEType kSkyTextureType = CoreTypeId::SkyTextureType;
    // An id of 0 means that the type has not been registered in this process; the enum table is
    // then left out and the classes are still bound.
    if (KETypeGetInfo(kSkyTextureType)->id != 0)
        LuaBindEnum(lua, kSkyTextureType);
    LuaRegComponents(lua);
    LuaRegObject(lua);
    LuaRegScene(lua);
    LuaRegVoxelDataResource(lua);
    LuaRegVoxelInspectData(lua);
}
} // namespace ke::scene
