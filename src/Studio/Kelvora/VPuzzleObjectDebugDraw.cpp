// The debug views of the legacy physics objects: their collision
// primitives, a one-line description with the object's axes, its joints or
// wheels, the same for every vehicle; and the LOD counts of a terrain layer.

#include "Studio/Kelvora/VPuzzleObject.h"

#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Database/Layer.h"
#include "Database/VLod.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/LegacyObjects.h"
#include "Studio/Kelvora/SettingsExchange.h"
#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "game_demo/VehicleMan.h"
#include "kvPhys/CarProps.h"
#include "kvPhys/Joint.h"
#include "kvPhys/LegacyObjectSetup.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvJoint.h"
#include "kvPhys/QvObj2.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/CapsuleQuad.h"
#include "kv_t/PhysBodyProps.h"
#include "kv_t/PhysSleepState.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace ke::studio
{
namespace
{
using KERendVolume::_KEVVRenderer;

// Bit 15 of an object's flags word, the value 32768; DescribeLegacyObject turns it into dyn=Y or
// dyn=N.
constexpr uint32_t kDynamicFlag = 1u << 15;
// The lifetimes are handed to the renderer with each shape. Spheres from the exported records get
// 50 ms, while capsules, contact spheres and boxes get 1 ms.
constexpr int32_t kSphereLifetimeMs = 50;
constexpr int32_t kCapsuleLifetimeMs = 1;
// Size of the caller's array as well as the limit in CollectJoints, so the two must stay one
// constant.
constexpr int32_t kMaxJoints = 64;
constexpr float kYellow[4] = {1.0f, 1.0f, 0.0f, 1.0f};
constexpr float kBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
constexpr float kMagenta[4] = {1.0f, 0.0f, 1.0f, 1.0f};
// The negative alpha is a marker: DebugDrawAccumulatedPrimitives then takes the colour stored in
// each primitive instead of the one passed in.
constexpr float kPrimitiveRed[4] = {1.0f, 0.0f, 0.0f, -1.0f};

std::string Vec3Text(const float v[3]) { return fmt::format("({:.2f},{:.2f},{:.2f})", v[0], v[1], v[2]); }

// Rows 0-2 the object's axes, row 3 its position (DC).
TMatrix4<float> ObjectTransform(const _QvObj2_& object)
{
    // An object without a frame still gets its position in row 3; its axes stay as the default
    // constructor of the matrix leaves them.
    TMatrix4<float> transform;
    if (object.frame)
        transform = object.frame->matrix;
    // Row 3 of the frame's matrix is overwritten, so the position comes from the object even where
    // the frame holds another one.
    for (int i = 0; i < 3; ++i)
        transform(3, i) = static_cast<float>(object.position[i]);
    return transform;
}

void Position(const TMatrix4<float>& m, float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = m(3, i);
}

// The joints of the groups the object names (at most four groups), in
// group and chain order.
int32_t CollectJoints(const _QvObj2_& object, _KvPhysJoint* out[kMaxJoints])
{
    const KvPhysWorld& world = KvPhysWorld::Get();
    int32_t count = 0;
    int32_t groups = 0;
    // A group counts towards the four as soon as its link is met, even when its index no longer
    // resolves. GroupSlotOf numbers the groups the same way.
    for (auto* link = object.specialProps; link && groups < 4; link = link->next)
    {
        if (link->value.tag != int32_t(kQvSpecialJointGroup))
            continue;
        ++groups;
        const _KvPhysJointGroup* group = QvObjArray::GetValid(world.jointGroups, link->value.value);
        // An unresolved group gives an empty chain. Once 64 joints are collected, this condition
        // also ends the chains of the remaining groups, so out is not overrun.
        for (auto* joint = group ? group->joints : nullptr; joint && count < kMaxJoints; joint = joint->next)
            if (joint->value)
                out[count++] = joint->value;
    }
    return count;
}

// Finds the n-th joint-group link and returns the owner stored in that group, or -1 when the slot
// does not exist or the group does not resolve. The slot must come from the same counting as in
// GroupSlotOf.
int32_t GroupOwner(const _QvObj2_& object, int32_t groupSlot)
{
    int32_t seen = 0;
    // The order of the two tests matters: seen grows only at joint-group links. With links (group
    // 7, another tag, group 9), slot 1 stops at the third link and gives the owner of group 9. A
    // slot of -1 matches nothing, because seen starts at 0.
    for (auto* link = object.specialProps; link; link = link->next)
        if (link->value.tag == int32_t(kQvSpecialJointGroup) && seen++ == groupSlot)
        {
            const auto* group = QvObjArray::GetValid(KvPhysWorld::Get().jointGroups, link->value.value);
            return group ? group->ownerIdx : -1;
        }
    return -1;
}

// The group slot (0 .. 3) that holds the joint, -1 when none does.
int32_t GroupSlotOf(const _QvObj2_& object, const _KvPhysJoint* joint, int32_t& groupIndex)
{
    int32_t slot = 0;
    for (auto* link = object.specialProps; link && slot < 4; link = link->next)
    {
        if (link->value.tag != int32_t(kQvSpecialJointGroup))
            continue;
        const auto* group = QvObjArray::GetValid(KvPhysWorld::Get().jointGroups, link->value.value);
        // The joint is recognised by its address, so it must be one of the pointers that
        // CollectJoints took from these chains.
        for (auto* j = group ? group->joints : nullptr; j; j = j->next)
            if (j->value == joint)
            {
                groupIndex = link->value.value;
                return slot;
            }
        // Groups that do not resolve or do not hold the joint use up a slot too, which keeps the
        // number valid for GroupOwner.
        ++slot;
    }
    groupIndex = -1;
    return -1;
}

// The i-th WHEEL joint whose parent is the object, over every joint group of
// the physics world in index and chain order; null when there is none.
const _KvPhysJoint* FindWheelJoint(int32_t parent, int32_t i)
{
    KvPhysWorld& world = KvPhysWorld::Get();
    // Held while the groups and their chains are walked; it is released on both returns.
    const std::lock_guard lock(world.jointGroupsLock);
    int32_t seen = 0;
    for (int32_t g = 0; g < world.jointGroups.GetHighWaterMark(); ++g)
    {
        const _KvPhysJointGroup* group = QvObjArray::GetValid(world.jointGroups, g);
        // seen is counted up last, after the type and parent tests, so other joints do not shift
        // the numbering. For i = 1 the first matching wheel raises seen to 1 and the second one is
        // returned. Each call starts again from group 0.
        for (auto* link = group ? group->joints : nullptr; link; link = link->next)
            if (link->value && link->value->type == _KvPhysJoint::kWheel && link->value->objIdxA == parent &&
                seen++ == i)
                return link->value;
    }
    return nullptr;
}

// Each wheel of the object's car properties: its axes labelled with its
// name and a magenta line from the object to it.
void DrawObjectWheels(int32_t legacyObject, const float from[3])
{
    const KvPhysCarProps* car = LegacyPhysics::GetLegacyCarProps(legacyObject);
    // No car properties means no wheels, and a count outside 0 to kMaxWheels is clamped before it
    // bounds the loop.
    const int32_t wheels = car ? std::clamp(car->wheelCount, 0, KvPhysCarProps::kMaxWheels) : 0;
    for (int32_t i = 0; i < wheels; ++i)
    {
        const _KvPhysJoint* joint = FindWheelJoint(legacyObject, i);
        const _QvObj2_* wheel = joint ? LegacyObject(joint->objIdxB) : nullptr;
        // A wheel whose joint or object is missing is passed over, and the loop goes on with the
        // next number.
        if (!wheel)
            continue;
        const TMatrix4<float> wheelTransform = ObjectTransform(*wheel);
        const char* name = wheel->name.CStr();
        // Axes of half a metre; a null or empty name is replaced, so every drawn wheel carries a
        // label.
        DrawTransformAxes(wheelTransform, kDcPerMetre / 2.0f, name && *name ? name : "no-wheel-name");
        float to[3];
        Position(wheelTransform, to);
        DrawDebugLine(from, to, kMagenta, kMagenta, 1.0f);
    }
}

// While the physics world shows collidees: the bounding sphere of each
// object the given one touched in the last two frames, printed and drawn
// raised by the world's vertical debug offset.
void DrawObjectContacts(const _QvObj2_& object)
{
    const KvPhysWorld& world = KvPhysWorld::Get();
    const auto* kinetic = static_cast<const KvPhysKineticProps*>(object.kineticProps);
    if (!world.debugShowCldeeCDRep || !kinetic)
        return;
    // Signed 64-bit arithmetic, so in frame 1 the limit is -1 instead of a huge unsigned number.
    const int64_t oldest = int64_t(FrameBudget::Get().appFrame) - 2;
    for (const KvPhysKineticProps::RefPair& contact : kinetic->slots)
    {
        const _QvObj2_* other = LegacyObject(contact.index);
        // The contact's id is compared as a frame number. In frame 100 the limit is 98: contacts
        // with 98, 99 or 100 are shown, one with 97 is not.
        if (!other || contact.id < oldest)
            continue;
        float centre[3];
        for (int i = 0; i < 3; ++i)
            centre[i] = float(other->position[i]) / kDcPerMetre;
        // Printed in metres and without the vertical offset, so the text gives the real place
        // while the drawn sphere may stand higher. The doubled braces print as single ones.
        kvOut.WriteStr(
            fmt::format("{{cldee {},{:.2f}}} ", Vec3Text(centre), float(other->radius) / kDcPerMetre).c_str());
        KvCapsule sphere{};
        // The offset is held in metres and the position in dc, hence the factor; X and Z stay as
        // they are.
        sphere.origin = {float(other->position[0]), float(other->position[1]) + world.debugShowCDYOffsM * kDcPerMetre,
                         float(other->position[2])};
        sphere.direction = {0.0f, 1.0f, 0.0f};
        sphere.radius = float(other->radius);
        _KEVVRenderer::Get().DebugDrawCapsule(sphere, 1.0f, kYellow, kCapsuleLifetimeMs);
    }
}

// Works on the child objects of the joints. The start of each line comes from the transform passed
// in, which already holds the caller's offset, while the children are drawn at their own
// positions.
void DrawObjectJoints(int32_t legacyObject, const _QvObj2_& object, const TMatrix4<float>& transform, bool draw,
                      bool print)
{
    _KvPhysJoint* joints[kMaxJoints];
    const int32_t n = CollectJoints(object, joints);
    float from[3];
    Position(transform, from);
    // The wheel view is the fallback for an object whose own groups yield no joints. It has no
    // printed form, so print alone does nothing here.
    if (n < 1)
    {
        if (draw)
            DrawObjectWheels(legacyObject, from);
        return;
    }
    for (int32_t j = 0; j < n; ++j)
    {
        const _QvObj2_* child = LegacyObject(joints[j]->objIdxB);
        // A child without a frame has no axes to show; the joint is skipped but keeps its number
        // in the count j/n.
        if (!child || !child->frame)
            continue;
        int32_t group = -1;
        // Fills in group as well as the slot, so it has to run before the line is formatted. If
        // the joint were not found, both would be -1 and GroupOwner would answer -1.
        const int32_t slot = GroupSlotOf(object, joints[j], group);
        const std::string line = fmt::format("j#{}/{}({},p{}:ch{}) in jg#{} (p{})", j, n,
                                             joints[j]->GetTypeName(), joints[j]->objIdxA, joints[j]->objIdxB,
                                             group, GroupOwner(object, slot));
        // Three parts on separate lines: the child's description, the joint's place in its group,
        // and the joint's own text. The same string serves as label and as printout.
        const std::string text =
            DescribeLegacyObject(joints[j]->objIdxB) + "\n" + line + "\n" + joints[j]->Describe(true);
        const TMatrix4<float> childTransform = ObjectTransform(*child);
        if (draw)
        {
            float to[3];
            Position(childTransform, to);
            DrawDebugLine(from, to, kYellow, kYellow, 1.0f);
            DrawTransformAxes(childTransform, 2048.0f, text.c_str());
        }
        if (print)
        {
            kvOut.WriteStr("\n").WriteStr(text.c_str()).WriteStr("\n\n");
            KE_LOG_INFO("{}", text);
        }
    }
}
} // namespace

// Builds the text in steps and marks absent parts by words, so it can be called with any index
// LegacyObject accepts: a missing object 7 gives "id7: no-object". Labels and log lines both use
// it.
std::string DescribeLegacyObject(int32_t index)
{
    const _QvObj2_* object = LegacyObject(index);
    if (!object)
        return fmt::format("id{}: no-object", index);
    const char* name = object->name.CStr();
    std::string text = fmt::format("id{}: {}", index, name && *name ? name : "no-name");
    const uint32_t flags = object->flags;
    // The low four bits of the flags are the type. For flags 0x8052 this prints type=2 and dyn=Y.
    text += fmt::format("  type={}, dyn={}, dyn#={}, phcls#={}", flags & 15u, (flags & kDynamicFlag) ? "Y" : "N",
                        object->dynamicPropsIndex, object->classIndex);
    // Bits 4 and 5. For flags 0x8052 the shape is 1, and bits 6 to 8, printed after the colon
    // below, also give 1.
    const uint32_t shape = (flags >> 4) & 3u;
    float position[3] = {};
    // For shape 1 the position is not read, and the text shows (0.00,0.00,0.00) instead.
    if (shape != 1)
        for (int i = 0; i < 3; ++i)
            position[i] = static_cast<float>(object->position[i]) / kDcPerMetre;
    text += fmt::format("  {} v={}:{}", Vec3Text(position), shape, (flags >> 6) & 7u);
    if (const auto* kinetic = static_cast<const KvPhysKineticProps*>(object->kineticProps))
        text += fmt::format("  kin: act={:.2f}({}->{}) dom={} stdone={} v={} av={} tstamp={}ms", kinetic->act,
                            kvPhysSleepReasonName(int32_t(kinetic->wakeReason), true),
                            kvPhysSleepStateName(int32_t(kinetic->sleepState), true), kinetic->dom, kinetic->stdone,
                            Vec3Text(kinetic->v), Vec3Text(kinetic->av), kinetic->tstamp);
    else
        text += "  kin:none ";
    if (const KvPhysDynamicProps* dynamics = LegacyPhysics::GetLegacyDynProps(*object))
        text += fmt::format("  dyn: m={:.2f} it={} i={}", dynamics->mass, dynamics->Form(),
                            dynamics->InverseInertiaText());
    else
        text += "  dyn:none ";
    return text;
}

void DrawDebugLine(const float from[3], const float to[3], const float colourFrom[4], const float colourTo[4],
                   float width)
{
    _KEVVRenderer::Get().DebugDrawLine(from, to, colourFrom, colourTo, width, 1);
}

// Draws rows 0, 1 and 2 of the matrix from the position in row 3, in red, green and yellow. The
// rows are not normalised, so a scaled matrix gives longer or shorter lines than length.
void DrawTransformAxes(const TMatrix4<float>& transform, float length, const char* label)
{
    static constexpr float kAxisColours[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
    float origin[3];
    Position(transform, origin);
    for (int axis = 0; axis < 3; ++axis)
    {
        float end[3];
        for (int i = 0; i < 3; ++i)
            end[i] = origin[i] + transform(axis, i) * length;
        DrawDebugLine(origin, end, kAxisColours[axis], kAxisColours[axis], 1.0f);
    }
    // With a null label the axes are drawn without text.
    if (label)
        _KEVVRenderer::Get().DebugDrawText(origin, label, kYellow, 0, 1, kBlack);
}

// Draws the spheres and capsules among the records and returns how many were drawn. A null
// transform leaves the points as recorded; both offsets are added after the transform and are
// therefore not turned by it.
int32_t DebugDrawAccumulatedPrimitives(const std::vector<LegacyPhysics::LegacyPrimitiveRecord>& primitives,
                                       const float colour[4], const TMatrix4<float>* transform,
                                       int32_t /*detail: the renderer's capsules have their own subdivisions*/,
                                       const float offsetA[3], const float offsetB[3])
{
    // Shared by all calls, so an unknown kind is reported once per run and not every frame.
    static bool warned = false;
    _KEVVRenderer& renderer = _KEVVRenderer::Get();
    int32_t drawn = 0;
    // Row-vector convention: the point's coordinates weight rows 0 to 2, and row 3 is added as the
    // translation. The result is built in q, because each output coordinate needs all three
    // inputs.
    const auto place = [&](const float p[3], float out[3]) {
        float q[3] = {p[0], p[1], p[2]};
        if (transform)
            for (int i = 0; i < 3; ++i)
                q[i] = p[0] * (*transform)(0, i) + p[1] * (*transform)(1, i) + p[2] * (*transform)(2, i) +
                       (*transform)(3, i);
        // The records carry no scale of their own: offset A counts once.
        for (int i = 0; i < 3; ++i)
            out[i] = q[i] + offsetA[i] + offsetB[i];
    };
    // A direction is turned but not shifted, so neither row 3 nor the offsets take part.
    const auto direction = [&](const float d[3], float out[3]) {
        for (int i = 0; i < 3; ++i)
            out[i] = transform ? d[0] * (*transform)(0, i) + d[1] * (*transform)(1, i) + d[2] * (*transform)(2, i)
                               : d[i];
    };
    for (const LegacyPhysics::LegacyPrimitiveRecord& primitive : primitives)
    {
        // Alpha below zero in the argument selects the record's colour; a negative alpha there
        // becomes 1. Called with (1,0,0,-1), a record of (0,1,0,-1) is drawn in (0,1,0,1).
        const float* c = colour[3] >= 0.0f ? colour : primitive.colour;
        const float drawColour[4] = {c[0], c[1], c[2], c[3] < 0.0f ? 1.0f : c[3]};
        KvCapsule capsule{};
        int32_t lifetime = 0;
        switch (primitive.kind)
        {
        case LegacyPhysics::LegacyPrimitiveRecord::kSphere:
            // Sphere layout: data 0 to 2 the centre, 3 the radius. Writing through the address of
            // x relies on x, y and z lying next to each other.
            place(primitive.data, &capsule.origin.x);
            capsule.direction = {0.0f, 1.0f, 0.0f};
            capsule.radius = primitive.data[3];
            lifetime = kSphereLifetimeMs;
            break;
        case LegacyPhysics::LegacyPrimitiveRecord::kCapsule:
            // Capsule layout: data 0 to 2 the origin, 3 to 5 the direction, 6 the length, 7 the
            // radius.
            place(primitive.data, &capsule.origin.x);
            direction(primitive.data + 3, &capsule.direction.x);
            capsule.length = primitive.data[6];
            capsule.radius = primitive.data[7];
            lifetime = kCapsuleLifetimeMs;
            break;
        default:
            if (!std::exchange(warned, true))
                KE_LOG_WARN("VPuzzleObject::DebugDrawAccumulatedPrimitives: Cannot render this primitive");
            // Continues the loop over the records, not the switch, so the kind is neither drawn
            // nor counted.
            continue;
        }
        renderer.DebugDrawCapsule(capsule, 1.0f, drawColour, lifetime);
        ++drawn;
    }
    return drawn;
}

// The variant for the physics world's own primitives: it draws boxes, passes over other kinds
// without a warning, and applies no transform or offset.
int32_t DebugDrawAccumulatedPrimitives(const std::vector<KvPhysDebugPrimitive>& primitives, const float colour[4])
{
    _KEVVRenderer& renderer = _KEVVRenderer::Get();
    int32_t drawn = 0;
    for (const KvPhysDebugPrimitive& primitive : primitives)
    {
        if (primitive.kind != KvPhysDebugPrimitive::kBox)
            continue;
        const float* c = colour[3] >= 0.0f ? colour : primitive.color;
        // The conversion cuts towards zero: a bound of -3.7 becomes -3.
        const auto at = [&](int i) { return static_cast<int32_t>(primitive.box[i]); };
        renderer.DebugDrawBox(AABB3i{at(0), at(1), at(2), at(3), at(4), at(5)}, 1.0f, c, kCapsuleLifetimeMs);
        ++drawn;
    }
    return drawn;
}

void FirstScene::DrawPhysicsDebugPrimitives()
{
    KvPhysWorld& world = KvPhysWorld::Get();
    if (world.debugPrimitives.empty() && world.collideeUpdater.debugPrimitives.empty())
        return;
    DebugDrawAccumulatedPrimitives(world.debugPrimitives, kPrimitiveRed);
    // Emptied after drawing; otherwise the same primitives would be drawn again in the next call
    // and the list would keep growing.
    world.debugPrimitives.clear();
    DebugDrawAccumulatedPrimitives(world.collideeUpdater.debugPrimitives, kPrimitiveRed);
}

void VPuzzleObject::DebugRenderObject(int32_t legacyObject, int32_t number, const float offset[3],
                                      const float* /*secondOffset*/, int32_t detail, bool draw, bool print)
{
    const _QvObj2_* object = LegacyObject(legacyObject);
    if (!object)
        return;
    TMatrix4<float> transform = ObjectTransform(*object);
    // The offset goes into the axes and the start of the joint lines through this matrix; the
    // primitives get it separately below.
    for (int i = 0; i < 3; ++i)
        transform(3, i) += offset[i];
    if (draw || print)
    {
        const std::string description = DescribeLegacyObject(legacyObject);
        if (draw)
            DrawTransformAxes(transform, kDcPerMetre, description.c_str());
        if (print)
            KE_LOG_INFO("Special object or Vehicle #{}: {}", number, description);
    }
    // A negative detail switches the primitives off while description, contacts and joints still
    // run.
    if (detail >= 0)
    {
        // Kept between calls to reuse its memory, hence the clear before each export.
        static std::vector<LegacyPhysics::LegacyPrimitiveRecord> primitives;
        primitives.clear();
        const LegacyPhysics::LegacyObjectSetup setup;
        setup.ExportPrimitives(legacyObject, primitives, true, false, kPrimitiveRed, kPrimitiveRed);
        const float none[3] = {};
        // No transform is passed and the second offset is zero, so the exported primitives are
        // moved by offset alone.
        DebugDrawAccumulatedPrimitives(primitives, kPrimitiveRed, nullptr, detail, offset, none);
    }
    // Does not depend on draw or print; the switch in the physics world decides.
    DrawObjectContacts(*object);
    DrawObjectJoints(legacyObject, *object, transform, draw, print);
}

void VPuzzleObject::DebugRenderVehicles(const float offsetA[3], const float offsetB[3])
{
    FirstScene* scene = FirstScene::Get();
    if (!scene)
        return;
    const _VehicleMan& vehicles = scene->Vehicles();
    const int32_t detail = IntSetting(KELog::Get().GetValue("Dev/Phys/ShowCDPrimitivesDetail", 0.0f), 0);
    // A negative objectId marks a slot without a vehicle. The slot number is passed as the
    // object's number, and nothing is written to the log because print is false.
    for (int32_t slot = 0; slot < _VehicleMan::kSlots; ++slot)
        if (vehicles.slots[slot].objectId >= 0)
            DebugRenderObject(vehicles.slots[slot].objectId, slot, offsetA, offsetB, detail, true, false);
}

// Prints one line with the count for each of the five levels, at most once per period. A period
// below 1 ms turns it off.
void VPuzzleObject::PrintLayerLodCounts(const std::string& layerName, int32_t periodMs)
{
    if (periodMs < 1)
        return;
    // Empty until the first print, so the first call gets through. One time serves all layer
    // names: a second layer asked for within the period is not printed.
    static std::optional<std::chrono::steady_clock::time_point> lastPrint;
    const auto now = std::chrono::steady_clock::now();
    if (lastPrint && now - *lastPrint < std::chrono::milliseconds(periodMs))
        return;
    lastPrint = now;
    FirstScene* scene = FirstScene::Get();
    // Each step passes a null on, so a missing scene, manager or layer still gives a line, with
    // "?" for all five levels.
    database::LayerManager* manager = scene ? scene->GetCollectionLayerManager(kCollectionCommon) : nullptr;
    database::ILayer* layer = manager ? manager->FindLayer(layerName.c_str(), 0) : nullptr;
    std::string line = layerName + ": ";
    for (uint32_t lod = 0; lod < 5; ++lod)
    {
        database::VLod* level = layer ? layer->GetLodChecked(lod) : nullptr;
        line += (level ? std::to_string(level->GetBtCount()) : std::string("?")) + " ";
    }
    kvOut.WriteStr(line.c_str()).WriteStr("\n");
}
} // namespace ke::studio
