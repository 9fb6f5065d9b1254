// The Lua class "Object": a thin layer over ke::scene::Object, its
// transform and the scene's operations, with the checks made on the Lua side.

#include "Core/Asset/Asset.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Quaternion.h"
#include "Core/Misc/StringUtils.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Scene/LuaScene.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <optional>
#include <stdexcept>

namespace ke::scene
{
namespace
{
using ObjectPtr = std::shared_ptr<Object>;
// AddScriptAsset compares an asset's type with this id and refuses the others.
constexpr KEType kLuaFileType = CoreTypeId::LuaFile;

// Hands the same reference back so that the check can stand inside an expression, as in
// Alive(o).IsActive(). Nothing reports a failure to the caller, so a failed check has to leave by
// an exception.
Object& Alive(Object& object)
{
    object.CheckAlive();
    return object;
}

// The voxels of the first VoxelData's own resource of the object and of
// its descendants; a descendant carrying a script of the given name (when
// one is given) is left out with its subtree.
double VolumeWithChildren(Object& object, const std::string& stopScript)
{
    double sum = 0.0;
    const auto data = std::dynamic_pointer_cast<VoxelData>(object.FindComponent(TypeId::VoxelData));
    // A static component, or one without a resource, adds nothing itself, but the children are
    // still visited.
    if (data && !data->isStatic && data->resource)
        sum += double(data->resource->GetVolume());
    // The script is looked for on children, not on the object the call began with. Take a root of
    // 10 voxels, a child of 5 that carries the script, and a grandchild of 3 below it: with the
    // script's name the sum is 10, with an empty name it is 18.
    for (const ObjectPtr& child : object.GetChildren())
        if (child && (stopScript.empty() || !child->HasScript(stopScript)))
            sum += VolumeWithChildren(*child, stopScript);
    return sum;
}

// The way in for the transform properties and functions. It checks the object first and the
// pointer second, so the lambdas can use the reference without a test of their own. The scene's
// root is the object that has no transform and raises here.
Transform& TransformOf(Object& object)
{
    Alive(object);
    Transform* transform = object.GetTransform();
    if (!transform)
        throw std::runtime_error("Object has no transform");
    return *transform;
}

// Raises for an object that belongs to no scene, so callers get a reference instead of a pointer
// to test. Code that runs after a script's Attach must not count on this, since the object may
// have left its scene by then; RegisterAddedScript asks for the scene again for that reason.
Scene& SceneOf(Object& object)
{
    if (!object.GetScene())
        throw std::runtime_error("Invalid object");
    return *object.GetScene();
}

// Builds a Lua array in the order of the vector. The size is passed at creation so that the table
// need not grow while it is filled. Components go through ComponentValue, which lets them push
// themselves, instead of being set as shared pointers.
lua::Table ComponentTable(lua_State* L, const std::vector<std::shared_ptr<Component>>& components)
{
    lua::Table table = lua::Table::Create(L, static_cast<int>(components.size()));
    // Lua arrays start at 1, so three components take the keys 1, 2 and 3. An empty vector gives
    // an empty table, not nil.
    lua_Integer next = 1;
    for (const auto& component : components)
        table.RawSet(next++, ComponentValue(L, component));
    return table;
}

// Works like ComponentTable, except that the shared pointers are handed to RawSet directly and the
// binding turns them into Lua values.
lua::Table ObjectTable(lua_State* L, const std::vector<ObjectPtr>& objects)
{
    lua::Table table = lua::Table::Create(L, static_cast<int>(objects.size()));
    lua_Integer next = 1;
    for (const auto& object : objects)
        table.RawSet(next++, object);
    return table;
}

// Compares the whole type name, case included, so "mesh" does not find a "Mesh". Matches keep the
// order of the object's component list. GetComponent and RemoveComponent by name act on the first
// match, so reordering the list with MoveComponentBefore can change which component they pick. The
// shared pointers in the result also keep the components alive while a caller removes one.
std::vector<std::shared_ptr<Component>> ComponentsOfType(const Object& object, const std::string& typeName)
{
    std::vector<std::shared_ptr<Component>> found;
    for (const auto& component : object.GetComponents())
        if (component->GetTypeName() == typeName)
            found.push_back(component);
    return found;
}

// Depth-first pre-order from the object itself; destroyed objects, and
// inactive ones unless asked, are skipped with their subtrees. The visitor
// returns true to stop.
template <typename Visit>
bool Walk(Object& object, bool includeInactive, Visit&& visit)
{
    // This tests the object's own flag, and inactive ancestors inside the walk are covered because
    // it does not go below them. Ancestors above the starting object are not looked at. The
    // starting object is tested too, so an inactive one yields nothing unless inactive objects are
    // asked for.
    if (object.IsDestroyed() || (!includeInactive && !object.IsActive()))
        return false;
    // The object is visited before its children. For A with children B and C, and D below B, the
    // order is A, B, D, C, so a search that stops at the first match prefers B's subtree to C.
    if (visit(object))
        return true;
    // Held in a local variable, so the list and the objects in it stay valid for as long as the
    // recursion below them runs.
    const auto children = object.GetChildren();
    for (const auto& child : children)
        if (Walk(*child, includeInactive, visit))
            return true;
    // False means that this subtree was finished without a stop, and the caller goes on with the
    // next sibling. True is passed up through each level, which ends the whole walk at once.
    return false;
}

// Searches the object alone or its whole subtree with the same Walk, and returns null when no
// script has the name. The match is on the script's name, not on its file.
std::shared_ptr<Script> FindScriptIn(Object& object, const std::string& name, bool recursive)
{
    std::shared_ptr<Script> found;
    const auto visit = [&](Object& o) {
        for (const auto& script : o.GetScripts())
            if (script->name == name)
            {
                found = script;
                return true;
            }
        // Without recursion this returns true after the first object, which stops Walk before it
        // reaches the children. Walk's result therefore does not tell whether a script was found,
        // and the answer is taken from found instead.
        return !recursive;
    };
    // The true includes inactive objects, so a script on a switched-off child is found as well.
    // Destroyed objects are still skipped.
    Walk(object, true, visit);
    return found;
}

// FindScript and FindScriptWithChildren give Lua the script's instance, whereas
// GetComponent("Script") gives the component. A search without a match becomes nil here instead of
// a call on a null pointer.
lua::Reference ScriptInstance(lua_State* L, const std::shared_ptr<Script>& script)
{
    if (!script)
    {
        // A Reference is made from a stack slot, so nil has to be pushed before it can be referred
        // to. The pop brings the stack back to its former height.
        lua_pushnil(L);
        lua::Reference nil(L, -1);
        lua_pop(L, 1);
        return nil;
    }
    return script->GetInstance();
}

// Adds ".lua" unless the last part of the path already ends in it: "door" becomes "door.lua",
// "door.lua" stays, and "door.txt" becomes "door.txt.lua". The comparison is case-sensitive. An
// empty name stays empty, which AddScript reads as a script without a file.
std::string WithLuaExtension(std::string name)
{
    if (name.empty())
        return name;
    // A dot counts as the start of an extension only after the last slash. In "a.b/door" the dot
    // is at 1 and the slash at 3, so the dot belongs to the folder and the result is
    // "a.b/door.lua".
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    const bool hasLua =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) && name.substr(dot + 1) == "lua";
    if (!hasLua)
        name.append(".lua");
    return name;
}

// Builds the text for GetNetworkFlow from four counters, printed as "in: a / b out: c / d" with a
// and c grouped by FormatThousands.
std::string NetworkFlowOf(Object& object)
{
    uint64_t in = 0, inN = 0, out = 0, outN = 0;
    object.CollectScriptStats(in, inN, out, outN);
    // The text is empty only when all four counters are 0; a single non-zero one gives the full
    // line, zeros included.
    if (in == 0 && inN == 0 && out == 0 && outN == 0)
        return {};
    std::string text = "in: ";
    text.append(FormatThousands(static_cast<float>(in), 0)).append(" / ").append(std::to_string(inN));
    text.append(" out: ").append(FormatThousands(static_cast<float>(out), 0)).append(" / ").append(std::to_string(outN));
    return text;
}

std::string ScriptUpdateTimeOf(Object& object)
{
    // A total of 0 gives an empty string instead of a timing text.
    const double total = object.SumScriptUpdateTime();
    return total > 0.0 ? Script::TimingText(total) : std::string();
}

// On a server scene the script takes the sync flag and, when it syncs, is
// announced to every client. Its file or its Attach may have destroyed the
// object, which then has no scene and the script nothing to announce.
void RegisterAddedScript(Object& object, Script& script, bool sync)
{
    // The scene is read directly and not through SceneOf, which would raise: after Attach, an
    // object without a scene is an expected outcome and simply ends the registration.
    const Scene* scene = object.GetScene();
    if (!scene || !scene->IsServer() || script.IsDestroyed())
        return;
    // The flag is stored for false as well as true, and before RegisterInstance, so the script
    // already carries its final setting when it is announced.
    script.syncToClients = sync;
    if (sync)
        script.RegisterInstance(0);
}

// Adds the component, loads its file, compiles it, attaches it and then registers it. The order
// matters: Attach needs the compiled script, and registration comes last so that clients are not
// told of a script whose file is absent or does not compile, since both cases raise earlier.
lua::Reference AddScript(lua_State* L, Object& object, const std::string& fileName, bool sync)
{
    Alive(object);
    const std::string file = WithLuaExtension(fileName);
    // A null result is reported as an object that is being destroyed. Alive has already run by
    // then, so this test covers what that check lets through.
    auto script = SceneOf(object).AddScriptComponent(&object);
    if (!script)
        throw std::runtime_error("Object is being destroyed.");
    script->SetFile(file);
    // An empty name skips loading, compiling and attaching, and leaves a bare Script component.
    // AddComponent("Script") relies on this.
    if (!file.empty())
    {
        if (!script->GetLuaFileAsset())
            throw std::runtime_error("Script file does not exist");
        if (!script->Compile())
            throw std::runtime_error("Script compile failed");
        // This may destroy the object or the script. The local shared pointer keeps the component
        // in memory for the two calls below, and RegisterAddedScript checks the state again before
        // it uses either.
        script->Attach();
    }
    RegisterAddedScript(object, *script, sync);
    return ComponentValue(L, script);
}

// The counterpart of AddScript for an asset that is already at hand, so there is no name to
// complete and no form without a file. Both checks on the asset come before the component is made,
// so a wrong asset leaves the object as it was.
lua::Reference AddScriptAsset(lua_State* L, Object& object, const std::shared_ptr<Asset>& asset, bool sync)
{
    Alive(object);
    if (!asset)
        throw std::runtime_error("LuaAddScript: given asset is null");
    if (asset->type != kLuaFileType)
        throw std::runtime_error("LuaAddScript: given asset is not a Lua script");
    auto script = SceneOf(object).AddScriptComponent(&object);
    if (!script)
        throw std::runtime_error("Object is being destroyed.");
    script->SetLuaFileAsset(asset);
    if (!script->Compile())
        throw std::runtime_error("Script compile failed");
    script->Attach();
    RegisterAddedScript(object, *script, sync);
    return ComponentValue(L, script);
}

// Adds a component of which Lua may give an object just one. The type id selects both the search
// for an existing component and the scene call that makes the new one; already is the error text
// for a second one.
template <typename T>
lua::Reference AddSingle(lua_State* L, Object& object, KEType type, const char* already)
{
    Alive(object);
    // Tested before the scene is asked for anything, so a refused call does not change the object.
    if (object.FindComponent(type))
        throw std::runtime_error(already);
    Scene& scene = SceneOf(object);
    std::shared_ptr<Component> added;
    switch (type)
    {
    case TypeId::Camera:
        added = scene.AddCameraComponent(&object);
        break;
    case TypeId::Sky:
        added = scene.AddSkyComponent(&object);
        // The sky is attached here as a separate step, and only if the scene returned one. If it
        // returned null, the caller gets nil.
        if (added)
            added->Attach();
        break;
    case TypeId::RigidBody:
    {
        auto body = scene.AddRigidBodyComponent(&object);
        // Attaching goes through the scene and needs the component to exist, so it follows the add
        // call.
        scene.AttachRigidBody(body.get());
        added = body;
        break;
    }
    // This branch serves VoxelData. A new type passed to AddSingle needs its own case above, or it
    // would be given a VoxelData component here.
    default:
    {
        auto data = scene.AddVoxelDataComponent(&object, false);
        scene.RefreshStaticVoxelData(data.get());
        added = data;
    }
    }
    return ComponentValue(L, added);
}

// Unlike AddSingle, this makes no search for an existing component, so Lua code may call it again
// on an object that already has a mesh. The mesh is attached through the scene after it has been
// added.
lua::Reference AddMesh(lua_State* L, Object& object)
{
    Alive(object);
    auto mesh = SceneOf(object).AddMeshComponent(&object);
    object.GetScene()->AttachMesh(mesh);
    return ComponentValue(L, mesh);
}

bool RemoveComponentOf(Object& object, Component& component)
{
    // The scene calls below get the component alone and not the object, so without this test
    // obj:RemoveComponent(c) could remove a component from some other object.
    if (component.GetObject() != &object)
        throw std::runtime_error("Specified component is not linked to this Object.");
    Scene& scene = SceneOf(object);
    // Each static_cast is valid because the case label has just established the component's type;
    // label and cast must be changed together. Types without their own removal call, such as
    // Camera and Sky, take the default branch.
    switch (component.GetType())
    {
    case TypeId::Mesh:
        return scene.RemoveMesh(static_cast<Mesh*>(&component));
    case TypeId::VoxelData:
        return scene.RemoveVoxelData(static_cast<VoxelData*>(&component));
    case TypeId::RigidBody:
        return scene.RemoveRigidBody(static_cast<RigidBody*>(&component));
    case TypeId::Script:
        return scene.RemoveScript(static_cast<Script*>(&component));
    default:
        return scene.RemoveComponent(&component);
    }
}

// Sets the parent for the Lua property, where nil means the top level. Top-level objects hang
// below the scene's root, so nil moves the object there. This matches the getter, which reports
// the root as nil: assigning the value read from a top-level object's parent leaves it at the top
// level.
void SetParent(Object& object, const ObjectPtr& parent)
{
    Alive(object);
    Scene& scene = SceneOf(object);
    if (!parent)
    {
        scene.MoveObjectKeepWorld(&object, scene.GetRoot().get());
        return;
    }
    // Alive covers just the object being moved, so the new parent needs its own test, including
    // for one whose destruction has begun.
    if (parent->IsDestroyed() || parent->IsBeingDestroyed())
        throw std::runtime_error("Cannot set specified parent object because object is destroyed");
    // The scene may refuse the move by returning false, which is turned into an error so that a
    // script does not go on with the old parent unnoticed.
    if (!scene.MoveObjectKeepWorld(&object, parent.get()))
        throw std::runtime_error("Cannot set specified parent object");
}

// Moves the object below the scene's root. It returns false only when the scene has no root; a
// move that the scene refuses raises, so true means that the move was made.
bool RemoveParent(Object& object)
{
    Alive(object);
    Scene& scene = SceneOf(object);
    if (!scene.GetRoot())
        return false;
    if (!scene.MoveObjectKeepWorld(&object, scene.GetRoot().get()))
        throw std::runtime_error("Unable to move this Object to specified Object.");
    return true;
}

// Wraps a getter and a setter that work on a Transform, so that each access from Lua first passes
// through TransformOf. Both are captured by copy because the property's lambdas are called long
// after this function has returned.
template <typename Get, typename Set>
void Vec3Property(lua::Usertype<Object>& type, const char* name, Get get, Set set)
{
    type.Property(
        name, [get](Object& o) { return get(TransformOf(o)); },
        [set](Object& o, const Vec3& v) { set(TransformOf(o), v); });
}
} // namespace

// Turns a component into a Lua value by letting it push itself, and null into nil. Both branches
// must leave exactly one value on the stack: the reference is taken from the top slot, and the
// single pop then restores the height.
lua::Reference ComponentValue(lua_State* L, const std::shared_ptr<Component>& component)
{
    if (component)
        component->PushLua(L);
    else
        lua_pushnil(L);
    lua::Reference value(L, -1);
    lua_pop(L, 1);
    return value;
}

// Answers from the type name alone, without looking at an object: "VoxelData" and "RigidBody" give
// true, "Mesh" gives false.
bool IsOnePerObjectTypeName(const std::string& typeName)
{
    const KEType id = KETypeFromName(typeName);
    return id == TypeId::VoxelData || id == TypeId::RigidBody;
}

// Registers the class in stages on one usertype: transform properties, other properties,
// functions, searches, and last the documentation. Transform access goes through TransformOf and
// most other members through Alive, which raise for a dead object. Some members, such as
// isDestroyed, name and __tostring, make no such check, so a script can still ask a destroyed
// object about them.
void LuaRegObject(lua::StateView lua)
{
    auto type = LuaRegisterTypedClass<Object>(lua, "Object");
    Vec3Property(
        type, "pos", [](Transform& t) { return t.GetWorldPosition(); },
        [](Transform& t, const Vec3& v) { t.SetWorldPosition(v); });
    // Makes one property for each coordinate from a pointer to a Vec3 member. The reference to
    // type is used only while registering; the inner lambdas, which live on, copy the member
    // pointer instead.
    const auto axis = [&type](const char* name, float Vec3::*member) {
        type.Property(
            name, [member](Object& o) { return TransformOf(o).GetWorldPosition().*member; },
            [member](Object& o, float value) {
                // The transform takes whole positions, so the setter reads the current one,
                // changes a single coordinate and writes it back. With the object at (1, 2, 3),
                // posY = 5 sets (1, 5, 3).
                Transform& t = TransformOf(o);
                Vec3 p = t.GetWorldPosition();
                p.*member = value;
                t.SetWorldPosition(p);
            });
    };
    axis("posX", &Vec3::x);
    axis("posY", &Vec3::y);
    axis("posZ", &Vec3::z);
    // Written out instead of using Vec3Property because the value is a quaternion.
    type.Property(
        "rot", [](Object& o) { return TransformOf(o).GetWorldRotation(); },
        [](Object& o, const Quatf& q) { TransformOf(o).SetWorldRotation(q); });
    Vec3Property(
        type, "eulerRot", [](Transform& t) { return t.GetWorldEulerAngles(); },
        [](Transform& t, const Vec3& v) { t.SetWorldEulerAngles(v); });
    // Scale is a single number in both directions, so Lua cannot give an object different scales
    // per axis.
    type.Property(
        "scale", [](Object& o) { return TransformOf(o).GetWorldScale(); },
        [](Object& o, float s) { TransformOf(o).SetWorldScale(s); });
    Vec3Property(
        type, "localPos", [](Transform& t) { return t.GetLocalPosition(); },
        [](Transform& t, const Vec3& v) { t.SetLocalPosition(v); });
    type.Property(
        "localRot", [](Object& o) { return TransformOf(o).GetLocalRotation(); },
        [](Object& o, const Quatf& q) { TransformOf(o).SetLocalRotation(q); });
    Vec3Property(
        type, "localEulerRot", [](Transform& t) { return t.GetLocalEulerAngles(); },
        [](Transform& t, const Vec3& v) { t.SetLocalEulerAngles(v); });
    type.Property(
        "localScale", [](Object& o) { return TransformOf(o).GetLocalScale(); },
        [](Object& o, float s) { TransformOf(o).SetLocalScale(s); });
    // These properties have no setter. The fingerprint does not use TransformOf: an object without
    // a transform gives 0.0 there, while right, up and forward raise.
    type.Property("right", [](Object& o) { return TransformOf(o).GetRight(); })
        .Property("up", [](Object& o) { return TransformOf(o).GetUp(); })
        .Property("forward", [](Object& o) { return TransformOf(o).GetForward(); })
        .Property("transformFingerprint",
                  [](Object& o) { return Alive(o).GetTransform() ? o.GetTransform()->GetFingerprint() : 0.0; })
        .Property(
            "name", [](const Object& o) { return o.GetName(); },
            [](Object& o, const std::string& name) {
                Alive(o);
                // The name is checked before it is set, so an invalid one raises and the old name
                // stays.
                if (!ke::IsNameValid(name))
                    throw std::runtime_error("Specified name is not valid. See naming restrictions in manual.");
                o.SetName(name);
            })
        .Property(
            "active", [](Object& o) { return Alive(o).IsActive(); },
            [](Object& o, bool active) { Alive(o).SetActive(active); })
        .Property("activeInHierarchy", [](Object& o) { return Alive(o).IsActiveInHierarchy(); })
        .Property(
            "save", [](Object& o) { return Alive(o).IsSaved(); }, [](Object& o, bool save) { Alive(o).SetSaved(save); })
        .Property(
            "owner", [](const Object& o) { return static_cast<lua_Integer>(o.GetOwnerId()); },
            [](Object& o, lua_Integer owner) {
                Alive(o);
                // An object without a scene is refused with the same error as one in a client's
                // scene, because neither can be shown to belong to the server.
                if (!o.GetScene() || !o.GetScene()->IsServer())
                    throw std::runtime_error("Object.owner can only be set on the server");
                o.SetOwnerId(static_cast<int32_t>(owner));
            })
        .Property("isDestroyed", [](const Object& o) { return o.IsDestroyed(); })
        .Property("id", [](Object& o) { return Alive(o).GetUidOrCreate().ToHexString(); })
        .Property(
            "parent",
            [](Object& o) -> ObjectPtr {
                // The root is the object without a parent, and it is hidden from Lua. With A below
                // the root and B below A, B.parent is A and A.parent is nil.
                Object* parent = Alive(o).GetParent();
                return parent && parent->GetParent() ? parent->GetSelf() : nullptr;
            },
            &SetParent)
        .Property("children",
                  [](Object& o, lua_State* L) { return ObjectTable(L, Alive(o).GetChildren()); })
        .Property("subtreeVersion", [](const Object& o) { return static_cast<lua_Integer>(o.GetSubtreeVersion()); })
        .Property(
            "siblingIndex", [](Object& o) { return static_cast<lua_Integer>(Alive(o).GetSiblingIndex()); },
            [](Object& o, lua_Integer index) { Alive(o).SetSiblingIndex(index); })
        .Property("isPrefabObject", [](Object& o) { return Alive(o).GetPrefab() != Guid{}; })
        .Property("components", [](Object& o, lua_State* L) { return ComponentTable(L, Alive(o).GetComponents()); })
        .Property("voxelData",
                  [](Object& o, lua_State* L) {
                      Alive(o).GetVoxelDataComponent();
                      // ComponentValue needs a shared pointer, so the component is looked up again
                      // with FindComponent. An object without one gives nil.
                      return ComponentValue(L, o.FindComponent(TypeId::VoxelData));
                  })
        .Property("rigidBody",
                  [](Object& o, lua_State* L) {
                      Alive(o).GetRigidBodyComponent();
                      return ComponentValue(L, o.FindComponent(TypeId::RigidBody));
                  })
        .Property(
            "preserveOnLuaReset", [](const Object& o) { return o.GetPreserveOnLuaReset(); },
            [](Object& o, bool keep) { o.SetPreserveOnLuaReset(keep); });

    // Where Function is given several lambdas, they are overloads chosen by the Lua arguments; a
    // trailing lua_State parameter is not one of those. AddScript("door") thus takes the form with
    // sync set to true, and AddScript("door", false) the one that passes the flag on.
    type.Function("LocalToWorld", [](Object& o, const Vec3& p) { return TransformOf(o).LocalToWorld(p); })
        .Function("WorldToLocal", [](Object& o, const Vec3& p) { return TransformOf(o).WorldToLocal(p); })
        .Function("LocalToWorldVec", [](Object& o, const Vec3& v) { return TransformOf(o).LocalToWorldVec(v); })
        .Function("WorldToLocalVec", [](Object& o, const Vec3& v) { return TransformOf(o).WorldToLocalVec(v); })
        .Function(
            "LookAt", [](Object& o, const Vec3& target) { TransformOf(o).LookAt(target); },
            [](Object& o, const Vec3& target, const Vec3& up) { TransformOf(o).LookAt(target, up); })
        .Function("GetChild",
                  [](Object& o, const std::string& name) -> ObjectPtr {
                      // The search returns a raw pointer. GetSelf turns it into a shared one, so
                      // the Lua value shares ownership of the child instead of pointing at it.
                      Object* child = Alive(o).FindChildByName(name, false);
                      return child ? child->GetSelf() : nullptr;
                  })
        .Function(
            "AddScript",
            [](Object& o, const std::string& file, lua_State* L) { return AddScript(L, o, file, true); },
            [](Object& o, const std::string& file, bool sync, lua_State* L) { return AddScript(L, o, file, sync); },
            [](Object& o, const std::shared_ptr<Asset>& asset, lua_State* L) { return AddScriptAsset(L, o, asset, true); },
            [](Object& o, const std::shared_ptr<Asset>& asset, bool sync, lua_State* L) {
                return AddScriptAsset(L, o, asset, sync);
            })
        .Function("AddMesh", [](Object& o, lua_State* L) { return AddMesh(L, o); })
        .Function("AddVoxelData",
                  [](Object& o, lua_State* L) {
                      return AddSingle<VoxelData>(L, o, TypeId::VoxelData, "Object has VoxelData already");
                  })
        .Function("AddCamera",
                  [](Object& o, lua_State* L) {
                      return AddSingle<Camera>(L, o, TypeId::Camera, "Object has camera already");
                  })
        .Function("AddSkybox",
                  [](Object& o, lua_State* L) { return AddSingle<Sky>(L, o, TypeId::Sky, "Object has skybox already"); })
        .Function("RemoveParent", &RemoveParent)
        .Function(
            "RemoveComponent",
            [](Object& o, const std::shared_ptr<Component>& component) {
                Alive(o);
                // A nil component gives false, while a component of another object raises in
                // RemoveComponentOf.
                return component ? RemoveComponentOf(o, *component) : false;
            },
            [](Object& o, const std::string& typeName) {
                // Removes the first match only, so an object with two meshes needs two calls. The
                // list stays in scope during the removal and keeps the component alive until the
                // call has returned.
                const auto found = ComponentsOfType(Alive(o), typeName);
                return found.empty() ? false : RemoveComponentOf(o, *found.front());
            },
            // Every object but the root keeps its transform for life.
            [](Object& o, const lua::Object& value) {
                // This overload accepts any Lua value and so takes what the two above do not. A
                // Transform raises, and other values give false without changing the object.
                Alive(o);
                if (lua::GetTypeFromSolObj(value) == TypeId::Transform)
                    throw std::runtime_error("Cannot remove Transform from Object.");
                return false;
            });
    // Shared by GetComponentByType and GetComponent, so the two names cannot drift apart. No match
    // gives nil.
    const auto first = [](Object& o, const std::string& typeName, lua_State* L) {
        const auto found = ComponentsOfType(Alive(o), typeName);
        return ComponentValue(L, found.empty() ? nullptr : found.front());
    };
    // Shared by GetComponentsByType and GetComponents. No match gives an empty table, so a script
    // can loop over the result without testing it.
    const auto all = [](Object& o, const std::string& typeName, lua_State* L) {
        return ComponentTable(L, ComponentsOfType(Alive(o), typeName));
    };
    type.Function("GetComponentByType", first)
        .Function("GetComponentsByType", all)
        .Function("GetComponent", first)
        .Function("GetComponents", all)
        .Function("AddComponent",
                  [](Object& o, const std::string& typeName, lua_State* L) -> lua::Reference {
                      // The names are compared exactly, and each leads to the same helper as the
                      // matching Add function, with the same limit of one per object where it
                      // applies. A name not listed here, "Transform" included, ends in the error
                      // below.
                      Alive(o);
                      if (typeName == "Mesh")
                          return AddMesh(L, o);
                      if (typeName == "VoxelData")
                          return AddSingle<VoxelData>(L, o, TypeId::VoxelData, "Object has VoxelData already");
                      if (typeName == "Camera")
                          return AddSingle<Camera>(L, o, TypeId::Camera, "Object has camera already");
                      if (typeName == "Sky")
                          return AddSingle<Sky>(L, o, TypeId::Sky, "Object has skybox already");
                      // Makes a script without a file and with sync off, so nothing is compiled,
                      // attached or announced to the clients at this point.
                      if (typeName == "Script")
                          return AddScript(L, o, "", false);
                      if (typeName == "RigidBody")
                          return AddSingle<RigidBody>(L, o, TypeId::RigidBody, "Object has RigidBody already");
                      std::string text = "Unknown component type: ";
                      text.append(typeName);
                      throw std::runtime_error(text);
                  })
        .Function("MoveComponentBefore",
                  [](Object& o, const std::shared_ptr<Component>& component, const std::shared_ptr<Component>& before) {
                      Alive(o);
                      // A nil on either side gives false before the object is asked, so the
                      // pointers passed on are not null.
                      return component && before && o.MoveComponentBefore(component.get(), before.get());
                  })
        .Function(
            "WithChildren", [](Object& o, lua_State* L) { return o.CheckAlive(), ObjectTable(L, o.WithChildren(false)); },
            [](Object& o, bool inactive, lua_State* L) { return o.CheckAlive(), ObjectTable(L, o.WithChildren(inactive)); })
        .Function("FindScript",
                  [](Object& o, const std::string& name, lua_State* L) {
                      return ScriptInstance(L, FindScriptIn(Alive(o), name, false));
                  })
        .Function("FindScriptWithChildren",
                  [](Object& o, const std::string& name, lua_State* L) {
                      return ScriptInstance(L, FindScriptIn(Alive(o), name, true));
                  });
    // Finds an object in the subtree, the starting object included, either by name or by identity.
    // A value that is neither a string nor an Object gives nil, not an error.
    const auto findObject = [](Object& o, const lua::Reference& find, bool inactive) -> ObjectPtr {
        Alive(o);
        ObjectPtr found;
        // Tests the actual Lua type, so a number is not taken for a name: searching for 5 does not
        // find an object called "5".
        if (find.Type() == LUA_TSTRING)
        {
            const std::string name = find.As<std::string>();
            // The comma expression stores the match and then yields true, which stops the walk.
            // With several objects of the same name, the first in Walk's order is returned.
            Walk(o, inactive, [&](Object& x) { return x.GetName() == name ? (found = x.GetSelf(), true) : false; });
        }
        else if (find.Is<ObjectPtr>())
        {
            // Searching for an object tells whether it lies in this subtree: the result is that
            // object, or nil when it is elsewhere or the walk skipped it.
            const ObjectPtr target = find.As<ObjectPtr>();
            if (target)
                Walk(o, inactive, [&](Object& x) { return &x == target.get() ? (found = x.GetSelf(), true) : false; });
        }
        return found;
    };
    // Serves both the single and the plural search and returns a list in either case. With
    // firstOnly it holds at most one entry, which is why the single forms test for empty and take
    // the front.
    const auto componentWalk = [](Object& o, const std::string& typeName, bool inactive, bool firstOnly) {
        Alive(o);
        std::vector<std::shared_ptr<Component>> found;
        Walk(o, inactive, [&](Object& x) {
            for (auto& c : ComponentsOfType(x, typeName))
            {
                // Matches are added in Walk's order and, within an object, in the order of its
                // component list. Returning true after the first one also ends the walk through
                // the rest of the subtree.
                found.push_back(c);
                if (firstOnly)
                    return true;
            }
            return false;
        });
        return found;
    };
    // The short forms differ in their default: FindObjectWithChildren includes inactive objects,
    // while the two component searches below leave them out. A script that needs the other
    // behaviour passes the flag.
    type.Function(
            "FindObjectWithChildren", [findObject](Object& o, const lua::Reference& f) { return findObject(o, f, true); },
            [findObject](Object& o, const lua::Reference& f, bool inactive) { return findObject(o, f, inactive); })
        .Function(
            "GetComponentWithChildren",
            [componentWalk](Object& o, const std::string& t, lua_State* L) {
                // With inactive objects left out, an object whose own active flag is off gives nil
                // even if it has the component itself, because Walk tests the starting object too.
                const auto found = componentWalk(o, t, false, true);
                return ComponentValue(L, found.empty() ? nullptr : found.front());
            },
            [componentWalk](Object& o, const std::string& t, bool inactive, lua_State* L) {
                const auto found = componentWalk(o, t, inactive, true);
                return ComponentValue(L, found.empty() ? nullptr : found.front());
            })
        .Function(
            "GetComponentsWithChildren",
            [componentWalk](Object& o, const std::string& t, lua_State* L) {
                return ComponentTable(L, componentWalk(o, t, false, false));
            },
            [componentWalk](Object& o, const std::string& t, bool inactive, lua_State* L) {
                return ComponentTable(L, componentWalk(o, t, inactive, false));
            })
        .Function("HasScript", [](Object& o, const std::string& name) { return Alive(o).HasScript(name); })
        .Function("GetVolumeWithChildren",
                  [](Object& o, const std::string& stopScript) { return VolumeWithChildren(Alive(o), stopScript); })
        .Function("GetNetworkFlow", [](Object& o) { return NetworkFlowOf(Alive(o)); })
        .Function("GetScriptUpdateTime", [](Object& o) { return ScriptUpdateTimeOf(Alive(o)); })
        .Function("GetRefCount", [](const Object& o) { return static_cast<lua_Integer>(o.GetRefCount()); })
        .Function("Destroy",
                  [](Object& o) {
                      // SceneOf comes first and returns the scene that does the destroying, so an
                      // object without a scene raises "Invalid object" before CheckAlive gets to
                      // report its state.
                      Scene& scene = SceneOf(o);
                      o.CheckAlive();
                      scene.DestroyObject(&o);
                  })
        .Function("__eq", [](const Object& a, const Object& b) { return a.GetSelf() == b.GetSelf(); })
        .Function("__tostring", [](const Object& o) { return o.ToString(); });

    // The documentation is typed by hand and is not derived from the bindings above. A changed
    // property needs its entry changed here too; "?" marks a value that may be nil and "readonly"
    // one without a setter.
    LuaDocClass doc("Object");
    doc.AddProperties({
        {"pos : Vec3", "World position of the object."},
        {"posX : float", "X component of world position of the object."},
        {"posY : float", "Y component of world position of the object."},
        {"posZ : float", "Z component of world position of the object."},
        {"rot : Quat", "World rotation of the object as quaternion."},
        {"eulerRot : Vec3", "World rotation of the object as Euler angles in degrees."},
        {"scale : float", "World uniform scale of the object."},
        {"localPos : Vec3", "Local position of the object relative to its parent."},
        {"localRot : Quat", "Local rotation of the object relative to its parent as quaternion."},
        {"localEulerRot : Vec3", "Local rotation of the object relative to its parent as Euler angles in degrees."},
        {"localScale : float", "Local uniform scale of the object relative to its parent."},
        {"right : Vec3 : readonly", "Right direction vector of the object in world space."},
        {"up : Vec3 : readonly", "Up direction vector of the object in world space."},
        {"forward : Vec3 : readonly", "Forward direction vector of the object in world space."},
        {"transformFingerprint : number : readonly",
         "64-bit value that changes when the object's world position, rotation, or scale change — including motion "
         "caused by an ancestor moving. Useful for cheap change detection."},
        {"name : string", "Name of the object."},
        {"active : boolean", "Whether the object is active."},
        {"activeInHierarchy : boolean : readonly",
         "Whether the object is active in the hierarchy (considering parent objects)."},
        {"save : boolean", "Whether the object should be saved with the scene."},
        {"owner : integer", "Transform authority of the object: 0 = server, > 0 = id of the owning client. Assignable "
                            "on the server only - the setter throws on a client (read it there)."},
        {"isDestroyed : boolean : readonly", "Whether the object has been destroyed."},
        {"id : string : readonly", "Unique identifier (UID) of the object."},
        {"parent : Object?", "Parent object in the scene hierarchy."},
        {"children : Object[] : readonly", "List of child objects in the scene hierarchy."},
        {"subtreeVersion : integer : readonly",
         "Monotonic counter bumped on this object and all of its ancestors whenever a child is added, removed, or "
         "reordered anywhere in its subtree (parent/unparent/reorder). Does NOT change for transform edits (use "
         "transformFingerprint) or component add/remove. Cheap O(1) check for invalidating caches derived from the "
         "child hierarchy, e.g. WithChildren()."},
        {"siblingIndex : integer", "Index of the object among its siblings."},
        {"isPrefabObject : boolean : readonly", "Whether the object is part of a prefab."},
        {"components : Component[] : readonly", "List of components attached to the object."},
        {"voxelData : VoxelData? : readonly",
         "VoxelData component of the object. Can be the static one (check .static) - then .data is always nil."},
        {"rigidBody : RigidBody? : readonly", "RigidBody component of the object."},
    });
    // Overloads are folded into one entry with optional arguments: "sync : boolean?" stands for
    // the two AddScript forms that take a file name.
    doc.AddFunctions({
        {"LocalToWorld", {"point : Vec3"}, {"Vec3"}, ""},
        {"WorldToLocal", {"point : Vec3"}, {"Vec3"}, ""},
        {"LocalToWorldVec", {"vec : Vec3"}, {"Vec3"}, ""},
        {"WorldToLocalVec", {"vec : Vec3"}, {"Vec3"}, ""},
        {"LookAt", {"pos : Vec3", "up : Vec3?"}, {}, ""},
        {"GetChild", {"name : string"}, {"Object?"}, ""},
        {"AddScript", {"fileName : string", "sync : boolean?"}, {"Script"}, ""},
        {"AddMesh", {}, {"Mesh"}, ""},
        {"AddVoxelData", {}, {"VoxelData?"}, ""},
        {"AddCamera", {}, {"Camera"}, ""},
        {"AddSkybox", {}, {"Sky"}, ""},
        {"RemoveParent", {}, {"boolean"}, ""},
        {"RemoveComponent", {"component : Component | string"}, {"boolean"}, ""},
        {"GetComponentByType", {"typeName : string"}, {"Component?"}, ""},
        {"GetComponentsByType", {"typeName : string"}, {"Component[]"}, ""},
        {"GetComponent", {"typeName : string"}, {"Component?"}, ""},
        {"GetComponents", {"typeName : string"}, {"Component[]"}, ""},
        {"AddComponent", {"componentType : string"}, {"Component"}, ""},
        {"MoveComponentBefore",
         {"component : Component", "before : Component"},
         {"boolean"},
         "Reorders component to sit before the 'before' component in this object's component list. Returns false if "
         "either argument is not a component of this object."},
        {"WithChildren", {"includeInactive : boolean?"}, {"Object[]"}, ""},
        {"FindScript", {"name : string"}, {"ScriptInstance"}, ""},
        {"FindScriptWithChildren",
         {"name : string"},
         {"ScriptInstance"},
         "Recursively search this object and all descendants; return the first script with the given name."},
        {"FindObjectWithChildren",
         {"find : string | Object", "includeInactive : boolean?"},
         {"Object?"},
         "Recursively search this object and all descendants; return the first object matching by name (string) or by "
         "identity (Object). Defaults to includeInactive=true."},
        {"GetComponentWithChildren",
         {"typeName : string", "includeInactive : boolean?"},
         {"Component?"},
         "Recursively search this object and all descendants; return the first component of the given type."},
        {"GetComponentsWithChildren",
         {"typeName : string", "includeInactive : boolean?"},
         {"Component[]"},
         "Recursively collect all components of the given type from this object and all descendants."},
        {"HasScript", {"name : string"}, {"boolean"}, ""},
        {"GetVolumeWithChildren", {"stopIfChildObjHasScript : string"}, {"float"}, ""},
        {"GetNetworkFlow", {}, {"string"}, ""},
        {"GetScriptUpdateTime", {}, {"string"}, ""},
        {"GetRefCount", {}, {"integer"}, ""},
        {"Destroy",
         {},
         {},
         "Destroys this object including all its children and components - shorthand for Scene:DestroyObject(obj). "
         "Errors if the object is nil, already destroyed, or currently being destroyed."},
    });
    doc.AddOperators({{"__eq", {"a: Object", "b: Object"}, {"bool"}, "True if both reference the same instance."}});
    // Comes last, once the properties, functions and operators have all been added to the entry.
    doc.PushToLua(lua);
}
} // namespace ke::scene
