#pragma once

// The records of the collision vocabulary that scripts read besides Hit:
// the physics collision event a rigid body hands out, an overlap, and the
// filter of objects a voxel collision query skips or tests alone. All three
// live in shared pointers (a Lua userdata or a KEAny holds one); their Lua
// classes are bound with the query object's, which sees the renderer.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Vector.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Scene/Hit.h"
#include "Scene/Shape.h"
#include "kv_t/Geometry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ke::scene
{
class Object;
class Scene;

// The scene's classes are named by their type ids (`TypeId::Script`).
namespace TypeId = ke::CoreTypeId;

enum class PhysSimEventType : int32_t
{
    Unspecified = 0,
    Impulse = 1,
    Force = 2,
};

struct PhysSimEvent
{
    TVector3<float> pos{0.0f, 0.0f, 0.0f};
    TVector3<float> impactNormal{0.0f, 0.0f, 0.0f};
    TVector3<float> cldeeNormal{0.0f, 0.0f, 0.0f};
    std::shared_ptr<Object> cldr;  // the colliding object
    std::shared_ptr<Object> cldee; // the object collided with
    float size = 0.0f;
    std::string cldeeMaterial;
    PhysSimEventType eventType = PhysSimEventType::Unspecified;
    HitType targetType = HitType::Invalid;
};

struct Overlap
{
    AABB3f bounds{1e36f, 1e36f, 1e36f, -1e36f, -1e36f, -1e36f}; // not seen by scripts
    TVector3<float> center{0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    std::shared_ptr<Object> obj;
    ShapePtr shape;
};

struct Filter
{
    Filter() = default;
    explicit Filter(Scene* owner) : scene(owner) {}

    Scene* scene = nullptr;
    bool useStatic = true;
    bool useNotStatic = true;
    bool useTmpStatic = false;
    bool useTmpNotStatic = false;
    std::vector<std::shared_ptr<Object>> ignoreList; // objects whose volumes a query skips
    std::vector<std::shared_ptr<Object>> forceList;  // when not empty, the only objects tested
};

// PhysSimEventType (1104) is registered by RegisterSceneEnum (Hit.h), the
// three records by RegisterSceneTypes.
} // namespace ke::scene

namespace ke::lua
{
// Replaces `out` with the Objects of the table's keys 1, 2, ... up to the
// first nil. Another value is logged ("Unexpected type in table: " and its
// type name) and thrown as "value of invalid type in table at key : {k}
// (lua_type : {t})"; the Objects before it stay in `out`.
void TableToVectorAny(const Table& table, std::vector<std::shared_ptr<ke::scene::Object>>& out);
} // namespace ke::lua
