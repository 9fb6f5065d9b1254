#pragma once

// The result of a collision query against the voxel world.
//
// ke::scene::Hit is a plain value: a point and distance in metres, the object
// hit as a link, the kind of thing hit, and a normal, colour and material
// that are held only when their flag says so. Binary form: u16 602, u16
// version (2 written, 0 to 2 read), pos, distance, the object link, the kind
// and the three flags as bytes, then normal, colour (RGB only below version
// 2, alpha 1) and material for the flags that are set. Tree form: "Pos",
// "Distance", "Object", "HitType", "HasNormal", "HasColor", "HasMaterial",
// then "Normal", "Color" and "Material" for the flags that are set; a
// missing child keeps its field.

#include "Core/KEType/KEType.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector.h"
#include "Scene/Prefab.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ke::scene
{
enum class HitType : uint8_t
{
    Invalid = 0,
    StaticCommon = 1,
    StaticTmp = 2,
    ObjectVoxel = 3,
};

// Registers HitType (1105) or PhysSimEventType (1104, Collision.h) with its
// value names; false for any other id.
// The program's own enum registration calls it id by id in its order.
bool RegisterSceneEnum(KEType id);

struct Hit
{
    static constexpr uint16_t kTag = 602;
    static constexpr uint16_t kVersion = 2;

    void XSave(XFile& file) const;
    // Fields change only once the whole record has been read.
    void XLoad(XFile& file);
    void XSer(XNode& node);
    // Links the object (nil clears the link); a destroyed object is refused
    // with "Hit::LuaSetObject - can't set destroyed object".
    void LuaSetObject(const std::shared_ptr<Object>& object);

    TVector3<float> pos{0.0f, 0.0f, 0.0f};
    TVector3<float> normal{0.0f, 0.0f, 0.0f};
    Colorf color{1.0f, 1.0f, 1.0f, 1.0f};
    ObjectLink obj;
    float distance = 0.0f;
    std::string material;
    HitType type = HitType::Invalid;
    bool hasNormal = false;
    bool hasColor = false;
    bool hasMaterial = false;
};
} // namespace ke::scene
