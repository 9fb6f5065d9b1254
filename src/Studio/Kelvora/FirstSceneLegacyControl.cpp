// The users of a server's voxel world: the server's own user from the local
// input and the clients from the keys and aim rays their voxel streams bring.
// Users bind the demo's legacy vehicles, drive them with their keys (a
// vehicle without a driver follows its example path), tie physics objects
// together with the spring tool, switch editing tools and materials and
// pause or step the played voxel streams.

#include "Studio/Kelvora/FirstSceneLegacy.h"

#include "Core/Math/Camera.h"
#include "Core/Math/CommandLine.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Core/UI/Input.h"
#include "Studio/App/Context.h"
#include "Studio/Kelvora/Grouped.h"
#include "Studio/Kelvora/LegacyObjects.h"
#include "game_core/kvStreaming.h"
#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "kvPhys/CDPairWalk.h"
#include "kvPhys/CDRec.h"
#include "kvPhys/Joint.h"
#include "kvPhys/LegacyObjectSetup.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvJoint.h"
#include "kvPhys/QvObj2.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"
#include "proj_demo_interact/PrimVolumeIsectAgent.h"
#include "proj_demo_interact/ProjCore.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <vector>

namespace ke::studio
{
namespace
{
using kvstreaming::LegacyUserRecord;
using Renderer = KERendVolume::_KEVVRenderer;

// Stands for the server's own user wherever a client index is expected. Adding 1 to a user index
// therefore gives a position in a per-user array, with the server at 0.
constexpr int32_t kServerUser = -1;
// The owner value of a vehicle slot held by the server's user. It must stay different from
// kFreeSlot, or that slot would look free.
constexpr int64_t kServerGid = -2;
constexpr int64_t kFreeSlot = -1;
// DC units per metre: positions inside the world are in DC, while the camera, the springs and the
// printed points use metres.
constexpr float kDC = 8192.0f;
// How far a user's aim reaches (300 m): the server's own user aims this far.
constexpr float kAimLengthDC = 2457600.0f;
// A voxel body hangs on a legacy object as the special property "mxv".
constexpr int32_t kVoxelBodyTag = 0x0076786D;

// The values index the 256-bit key set of a user record. InjectServerUserInput stores each KeyCode
// at its own number, so these must agree with the KeyCode values.
enum Key : int32_t
{
    kKeyC = 6,
    kKeyH = 11,
    kKeyI = 12,
    kKeyJ = 13,
    kKeyK = 14,
    kKeyM = 16,
    kKeyO = 18,
    kKeyP = 19,
    kKeyU = 24,
    kKeySpace = 44,
    kKeyComma = 54,
    kKeyPeriod = 55,
};

// The scene's collections by id, where the wheels' voxels are sampled.
using CollectionTable = std::array<_KvVPlotterHead*, kCollectionCount>;
// The controller keeps a pointer into the table, so the table must live as long as the controller
// is used; both callers hold the two side by side on the stack.
void BindCollections(_DemoVehicleCtrl& ctrl, const KvVPlotterHeadArray& heads, CollectionTable& table)
{
    for (int i = 0; i < kCollectionCount; ++i)
        table[size_t(i)] = heads.Get(i);
    ctrl.collections = table.data();
    ctrl.collectionCount = kCollectionCount;
    // A vehicle is put back onto the terrain, never onto another object.
    ctrl.sceneRay = [](const KvVec3f& origin, const KvVec3f& direction, float length, KvVec3f& hit) {
        _PrimVolumeIsectAgent agent(&kvProjCore);
        PrimRay ray{origin, direction, length};
        const KESceneIsect::_VolumeIsectInfo info = agent.Intersect(ray, PrimSdpInterval(-1, -1), 0, 2);
        // A negative collection id means that nothing was hit; the hit point is then left
        // unwritten and the caller goes by the false result.
        if (info.collectionId < 0)
            return false;
        hit = KvVecCast<float>(info.position);
        return true;
    };
    // The ray goes through the middle of the view (0.5, 0.5) and starts at the camera's position,
    // elements 12 to 14 of its pose.
    ctrl.cameraRay = [](KvVec3f& origin, KvVec3f& direction) {
        const KERendVolume::_KEVVRendContext& context = KERendVolume::_KEVVRendContext::Get();
        float d[3];
        context.ViewRayDirection(0.5f, 0.5f, d);
        const float* pose = context.GetViewCamera().pose;
        origin = {pose[12], pose[13], pose[14]};
        direction = {d[0], d[1], d[2]};
        return true;
    };
}

// The vehicle paths drawn for one frame through the volume renderer.
struct RendererPathCanvas : VehiclePathCanvas
{
    void Line(const KvVec3f& from, const KvVec3f& to, const float colour[3]) override
    {
        const float a[3] = {from.x, from.y, from.z}, b[3] = {to.x, to.y, to.z};
        const float c[4] = {colour[0], colour[1], colour[2], 1.0f};
        Renderer::Get().DebugDrawLine(a, b, c, c, 1.0f, 1);
    }
    void Label(const KvVec3f& at, const char* text, const float colour[3]) override
    {
        const float p[3] = {at.x, at.y, at.z};
        Renderer::Get().DebugDrawText(p, text, colour, 0, 1, nullptr);
    }
};

// The order in which the tool key steps, wrapping from the last to the first. A tool that is not
// in the list is followed by the first one.
constexpr int32_t kToolCycle[] = {TOOL_BRUSH, TOOL_BLOB, TOOL_REMOVAL, TOOL_EROSION, TOOL_EXPLOSION};
// Indices into kMatterPalette. The largest, 18, is the last row of that table, so a new number
// here needs a row there.
constexpr int32_t kMaterialCycle[] = {0, 1, 3, 9, 10, 12, 13, 18, 4};

// The matter colours the editing tools share, by material number (RGBA).
constexpr float kMatterPalette[][4] = {
    {1.0f, 0.0f, 0.0f, 1.0f},     {1.0f, 1.0f, 1.0f, 1.0f},     {0.9f, 0.3f, 0.1f, 1.0f},
    {0.96f, 0.82f, 0.55f, 1.0f},  {0.6f, 0.6f, 0.6f, 1.0f},     {0.38f, 0.27f, 0.18f, 1.0f},
    {0.69f, 0.69f, 0.66f, 1.0f},  {0.66f, 0.66f, 0.72f, 1.0f},  {0.65f, 0.54f, 0.47f, 1.0f},
    {0.46f, 0.18f, 0.0f, 1.0f},   {0.7f, 0.8f, 0.5f, 1.0f},     {0.8f, 0.7f, 0.4f, 1.0f},
    {0.9f, 0.9f, 0.9f, 1.0f},     {0.6f, 0.45f, 0.25f, 1.0f},   {0.2f, 0.6f, 0.2f, 1.0f},
    {0.1f, 0.3f, 0.8f, 1.0f},     {0.9f, 0.8f, 0.1f, 1.0f},     {0.5f, 0.1f, 0.6f, 1.0f},
    {0.1f, 0.1f, 0.1f, 1.0f},
};
// Taken from the table itself, so the bounds checks follow when rows are added.
constexpr int32_t kPaletteSize = int32_t(std::size(kMatterPalette));

void Print(int16_t type, const std::string& text)
{
    kvOut.SetMsgType(type).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
}
void Print(const std::string& text) { kvOut.WriteStr(text.c_str()); }

// Covers a null object, a null name and an empty name with the same word, so callers can print the
// result without checks.
std::string NameOf(const _QvObj2_* object)
{
    const char* name = object ? object->name.CStr() : nullptr;
    return name && *name ? name : "UNDEFINED";
}

int64_t StreamingMs() { return kvstreaming::Engine().EngineNowUs() / 1000; }

struct ConnectedClient
{
    int32_t index;
    int64_t gid;
};

// The streaming's connected clients in list order.
std::vector<ConnectedClient> ConnectedClients()
{
    // Builds a copy, so the loops over it do not depend on the engine's list while they bind
    // vehicles. Entries with an index out of range are dropped, because UserRecord uses the index
    // without a check.
    const kvstreaming::ClientLists& lists = kvstreaming::Engine().GetClientLists();
    std::vector<ConnectedClient> clients;
    for (int32_t i = 0; i < lists.currentCount; ++i)
        if (lists.current[i].index >= 0 && lists.current[i].index < kvstreaming::kMaxClients)
            clients.push_back({lists.current[i].index, int64_t(lists.current[i].id)});
    return clients;
}

// Takes a client's id. The negative values for a free slot and for the server's user would turn
// into huge unsigned ids here, so callers test for those first.
bool IsConnected(int64_t gid)
{
    return kvstreaming::Engine().GetClientLists().FindCurrent(uint64_t(gid)) >= 0;
}

// The value written into a slot's owner: the fixed id for the server's user, the streaming's
// client id for the rest.
int64_t UserGid(int32_t user)
{
    return user == kServerUser ? kServerGid : int64_t(kvstreaming::Engine().GetClientRecord(user).clientId);
}

std::string ClientLabel(const ConnectedClient& client)
{
    return fmt::format("Client {} (GID={})", client.index, client.gid);
}

bool ValidSlot(int32_t slot) { return slot >= 0 && slot < _VehicleMan::kSlots; }

// The local user joins the vehicles only while the setting feeds it input:
// a server without a user of its own would otherwise hold the first vehicle
// for ever and no client could drive it.
bool ServerInputInjected() { return GetUserConfig().Get<bool>("Server Input Inject", false); }

// An aim ray that can be followed: finite, with a direction and a length.
bool UsableAim(const LegacyUserRecord& user)
{
    // Client rays arrive from outside this process. A NaN or an infinity in any component refuses
    // the ray before it can reach the collision test or a vehicle's position, and so does a
    // direction of zero length.
    const float* o = user.rayOrigin;
    const float* d = user.rayDirection;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(o[i]) || !std::isfinite(d[i]))
            return false;
    return std::isfinite(user.rayLength) && d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > 0.0f;
}

Renderer::_Entity* Entity(int32_t index) { return QvObjArray::GetValid(Renderer::Get().Entities().table, index); }

bool HasVoxelBody(const _QvObj2_& object)
{
    // The first property with the voxel tag decides: if it carries no user data the answer is
    // false and later links are not looked at.
    for (auto* link = object.specialProps; link; link = link->next)
        if (link->value.tag == kVoxelBodyTag)
            return link->value.userData != nullptr;
    return false;
}

std::string Vec3Text(const float v[3])
{
    return fmt::format("({:.3f},{:.3f},{:.3f})", v[0], v[1], v[2]);
}

// The point in the object's frame (metres), or the world point in metres
// without a frame.
void ObjectLocalPoint(const _QvObj2_& object, const float hit[3], float out[3])
{
    // Without a frame there are no axes to project onto, so the point stays a world position and
    // only its unit changes.
    if (!object.frame)
    {
        for (int i = 0; i < 3; ++i)
            out[i] = hit[i] / kDC;
        return;
    }
    const TMatrix4<float>& m = object.frame->matrix;
    float d[3];
    // The offset from the object's position comes first and the rotation after it. An unrotated
    // object at x = 8,192 that is hit at x = 16,384 gives a local x of 1 m.
    for (int i = 0; i < 3; ++i)
        d[i] = hit[i] - float(object.position[i]);
    // Rows are the local axes: the inverse rotation projects onto them.
    for (int r = 0; r < 3; ++r)
        out[r] = (d[0] * m(r, 0) + d[1] * m(r, 1) + d[2] * m(r, 2)) / kDC;
}
} // namespace

_VehicleMan& FirstScene::Vehicles() { return *Legacy().vehicles; }

// Returns a reference into the streaming engine, so changes made through it stay. Any index other
// than kServerUser must be a real client index; ConnectedClients hands out only such ones.
LegacyUserRecord& FirstScene::UserRecord(int32_t userIndex)
{
    kvstreaming::_KvStreaming& engine = kvstreaming::Engine();
    return userIndex == kServerUser ? engine.GetServerUser() : engine.GetClientRecord(userIndex).user;
}

// Fills the server user's record in the same shape as a client's, so the code after it treats both
// alike. The aim ray is written even when no local input is injected, and then goes through the
// middle of the view.
void FirstScene::InjectServerUserInput()
{
    LegacyUserRecord& user = UserRecord(kServerUser);
    // Cleared first, because the loop below only sets bits: a key that was released would
    // otherwise stay held.
    std::fill(std::begin(user.keys), std::end(user.keys), 0);
    TVector2<float> mouse{0.5f, 0.5f};
    if (ServerInputInjected())
    {
        const Input& input = Input::Instance();
        // Key n goes to bit n % 64 of word n / 64, so key 54 is bit 54 of word 0 and key 70 is bit
        // 6 of word 1.
        for (int32_t key = 0; key < 256; ++key)
            if (input.Key(KeyCode(key)))
                user.keys[key / 64] |= uint64_t{1} << (key % 64);
        mouse = input.MousePosPerc();
    }
    else
    {
        LegacyState& state = Legacy();
        const int64_t now = StreamingMs();
        // The test for the starting value comes first for a reason: subtracting the smallest int64
        // from the current time would overflow. After that the note is repeated at most once in 30
        // seconds.
        if (state.lastInputNoteMs == std::numeric_limits<int64_t>::min() || now - state.lastInputNoteMs >= 30000)
        {
            state.lastInputNoteMs = now;
            Print("Note: This computer doesn't provide a Input object\n");
        }
    }
    CameraView& camera = GetContext().GetMainCamera();
    const TVector3<float> direction = camera.ScreenToWorldDirection(mouse);
    // The camera works in metres and the ray's origin in DC units, so the position is scaled while
    // the direction is not.
    const float origin[3] = {camera.position.x * kDC, camera.position.y * kDC, camera.position.z * kDC};
    const float d[3] = {direction.x, direction.y, direction.z};
    std::copy_n(origin, 3, user.rayOrigin);
    std::copy_n(d, 3, user.rayDirection);
    user.rayLength = kAimLengthDC;
    user.valid = 1;
}

// Copies what InjectServerUserInput last stored, so it has to run after that call to carry the
// current keys and aim.
void FirstScene::BuildClientCommands()
{
    const LegacyUserRecord& user = UserRecord(kServerUser);
    kvstreaming::ClientCommands& commands = kvstreaming::Engine().GetClientCommands();
    // Reset as a whole, so fields that are not filled below do not keep values from the previous
    // commands.
    commands = {};
    std::copy(std::begin(user.keys), std::end(user.keys), commands.keys);
    std::copy_n(user.rayOrigin, 3, commands.eye);
    std::copy_n(user.rayDirection, 3, commands.rayDirection);
    commands.rayLength = user.rayLength;
}

// The server's user is latched separately because ConnectedClients lists clients only.
void FirstScene::LatchUserInputs()
{
    UserRecord(kServerUser).Latch();
    for (const ConnectedClient& client : ConnectedClients())
        UserRecord(client.index).Latch();
}

// Slots of clients that have gone are freed before anyone is bound, so a waiting user can take
// such a vehicle in the same pass. The server's user chooses before the clients.
void FirstScene::CheckBindLegacyVehiclesToUsers(bool includeServerUser)
{
    KE_SCOPE_TIME_GUARD(0.001, "CheckBindLegacyVehiclesToUsers", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    _VehicleMan& vehicles = Vehicles();
    const int32_t used = vehicles.CountVehicles();
    for (int32_t i = 0; i < used; ++i)
    {
        _VehicleMan::Slot& slot = vehicles.slots[i];
        // Both special owners are ruled out before IsConnected, which expects a real client id.
        if (slot.owner == kFreeSlot || slot.owner == kServerGid || IsConnected(slot.owner))
            continue;
        Print(kvMsgMagenta, fmt::format("Detaching vehicle #{} from a (probably) diconnected client with GID={} "
                                        "(hex={:016x})\n",
                                        i, Grouped(slot.owner), uint64_t(slot.owner)));
        KE_LOG_INFO("Detaching vehicle #{} from a (probably) diconnected client with GID={}", i, slot.owner);
        slot.owner = kFreeSlot;
    }
    if (includeServerUser)
        CheckBindLegacyVehicleToUser(kServerUser);
    for (const ConnectedClient& client : ConnectedClients())
        CheckBindLegacyVehicleToUser(client.index);
}

void FirstScene::CheckBindLegacyVehicleToUser(int32_t userIndex)
{
    KE_SCOPE_TIME_GUARD(0.001, "CheckBindLegacyVehicleToUser", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    // A user who already has a vehicle keeps it, which makes it harmless to repeat this check on
    // each control pass.
    if (ValidSlot(UserRecord(userIndex).vehicleSlot))
        return;
    const _VehicleMan& vehicles = Vehicles();
    const int32_t used = vehicles.CountVehicles();
    // Takes the lowest free slot. If none is free the user stays without a vehicle, and the next
    // pass tries again.
    for (int32_t i = 0; i < used; ++i)
        if (vehicles.slots[i].owner == kFreeSlot)
        {
            BindLegacyVehicleToUser(userIndex, i);
            return;
        }
}

// Links a user and a slot in both directions, marks the entity for the chase camera if the
// server's user follows it, and runs one control step without input. The caller must have made
// sure that the slot is free, since its owner is overwritten.
void FirstScene::BindLegacyVehicleToUser(int32_t userIndex, int32_t slotIndex)
{
    KE_SCOPE_TIME_GUARD(0.001, "BindLegacyVehicleToUser", true, 1.0, ScopeTimeGuard::kNoFrame, 1.0);
    LegacyUserRecord& user = UserRecord(userIndex);
    // The old vehicle is released before the new slot is checked, so calling this with an invalid
    // slot amounts to unbinding.
    if (ValidSlot(user.vehicleSlot))
        UnbindLegacyVehicleFromUserOnServer(userIndex);
    if (!ValidSlot(slotIndex))
        return;
    _VehicleMan& vehicles = Vehicles();
    _VehicleMan::Slot& slot = vehicles.slots[slotIndex];
    const int64_t gid = UserGid(userIndex);
    // The user's slot number and the slot's owner describe the same bond and have to change
    // together; UnbindLegacyVehicleFromUserOnServer resets both.
    user.vehicleSlot = slotIndex;
    slot.owner = gid;
    // A slot whose object is missing is still bound; only the messages, the bind time and the
    // entity lookup are left out.
    if (const _QvObj2_* object = LegacyObject(slot.objectId))
    {
        const std::string name = NameOf(object);
        Print(fmt::format("Selecting {}:'{}'\n", Grouped(slot.objectId), name));
        // Starts the half-second box pulse that DoLegacyVehicleControlOnServer draws.
        slot.bindTime = int32_t(StreamingMs());
        user.entity = FindRendEntityOfVoxelPartOfLegacyObject(slot.objectId);
        Print(fmt::format("{}: Selected object '{}' (entity #{})\n",
                          userIndex == kServerUser ? std::string("Server-user")
                                                   : fmt::format("Client #{}(GID={})", userIndex, Grouped(gid)),
                          name, user.entity));
        // Bit 2 makes UpdateLegacyChaseCamera follow the entity. That camera is this computer's
        // main one, so clients do not set the bit.
        if (userIndex == kServerUser)
            if (Renderer::_Entity* entity = Entity(user.entity))
            {
                uint8_t& flags = entity->motionState.flags;
                flags = user.follow != 0 ? uint8_t(flags | 2u) : uint8_t(flags & ~2u);
            }
    }
    // One step without input settles the newly bound vehicle.
    vehicles.SelectVehicle(slotIndex);
    LegacyState& state = Legacy();
    const _DemoVehicleInput idle;
    _DemoVehicleCtrl ctrl;
    ctrl.vehicles = &vehicles;
    ctrl.tracks = &state.tracks;
    ctrl.head = m_heads.Get(kCollectionCommon);
    // Declared in the same scope as the controller, which points into it during
    // VehicleControlStep.
    CollectionTable collections;
    BindCollections(ctrl, m_heads, collections);
    VehicleControlStep(ctrl, slot.objectId, idle);
    float to[3];
    for (int i = 0; i < 3; ++i)
        to[i] = idle.position[i] + idle.rayDirection[i] * idle.rayLengthDC;
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    Renderer::Get().DebugDrawLine(idle.position, to, green, green, 1.0f, 10000);
}

// Also usable for a user without a vehicle: the slot part is skipped, and the record is reset to
// no slot and no entity all the same.
void FirstScene::UnbindLegacyVehicleFromUserOnServer(int32_t userIndex)
{
    KE_SCOPE_TIME_GUARD(0.001, "UnbindLegacyVehicleFromUserOnServer", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    LegacyUserRecord& user = UserRecord(userIndex);
    if (ValidSlot(user.vehicleSlot))
    {
        _VehicleMan::Slot& slot = Vehicles().slots[user.vehicleSlot];
        if (const _QvObj2_* object = LegacyObject(slot.objectId))
        {
            Print(fmt::format("Unselecting {}:'{}'\n", Grouped(slot.objectId), NameOf(object)));
            // The chase bit is cleared whoever held the vehicle, so the camera does not go on
            // following an entity that has no user.
            if (Renderer::_Entity* entity = Entity(FindRendEntityOfVoxelPartOfLegacyObject(slot.objectId)))
                entity->motionState.flags &= uint8_t(~2u);
        }
        slot.owner = kFreeSlot;
    }
    user.vehicleSlot = -1;
    Print(kvMsgCyan, "Vehicle unbound ");
    user.entity = -1;
}

// Searches once around the ring of used slots, beginning at startSlot. With four vehicles and a
// start of 3 the order is 3, 0, 1, 2, and a start of 4 wraps to 0. A negative start counts as 0.
// With no vehicles the loop does not run, so there is no remainder by zero.
int32_t FirstScene::FindFreeLegacyVehicle(int32_t startSlot) const
{
    // This method is const and cannot create the state; without it there are no vehicles to offer.
    if (!m_legacy)
        return -1;
    const _VehicleMan& vehicles = *m_legacy->vehicles;
    const int32_t used = vehicles.CountVehicles();
    for (int32_t i = 0; i < used; ++i)
    {
        const int32_t slot = (startSlot < 0 ? i : i + startSlot) % used;
        if (vehicles.slots[slot].owner == kFreeSlot)
            return slot;
    }
    return -1;
}

void FirstScene::RotateUserLegacyVehicleOnServer(int32_t userIndex, LegacyUserRecord& user, const std::string& label)
{
    KE_SCOPE_TIME_GUARD(0.0015, "RotateUserLegacyVehicleOnServer", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    // The result is not needed. The call makes sure that the legacy state exists before
    // FindFreeLegacyVehicle, which gives up while m_legacy is null.
    Legacy();
    // The search runs while the user still owns the old slot, so it cannot return that one, and if
    // nothing is free the user keeps the vehicle. A user in slot 1 of 3 tries 2 and then 0; a user
    // without a vehicle starts at 0.
    const int32_t slot = FindFreeLegacyVehicle(user.vehicleSlot + 1);
    if (slot < 0)
    {
        Print(kvMsgMagenta, "No free vehicle found - skipping\n");
        KE_LOG_INFO("No free vehicle found - skipping");
        return;
    }
    UnbindLegacyVehicleFromUserOnServer(userIndex);
    BindLegacyVehicleToUser(userIndex, slot);
    // Prints the new numbers because user is the same record that the bind call has just changed
    // through UserRecord.
    Print(fmt::format("{} changed vehicle to #{} (rend entity #{})\n", label, user.vehicleSlot, user.entity));
}

// Vehicles may carry their voxels on the object itself or on a part fixed to it. The object is
// tried first, then the children in its joint groups, and the first one that has both a voxel body
// and a rendered entity is returned, or -1.
int32_t FirstScene::FindRendEntityOfVoxelPartOfLegacyObject(int32_t legacyObject)
{
    KE_SCOPE_TIME_GUARD(0.001, "FindRendEntityOfVoxelPartOfLegacyObject", true, 0.5, ScopeTimeGuard::kNoFrame, 1.0);
    const _QvObj2_* object = LegacyObject(legacyObject);
    if (!object)
        return -1;
    const std::string name = NameOf(object);
    const Renderer& renderer = Renderer::Get();
    Print(fmt::format("Looking into object #{}:'{}'..\n", legacyObject, name));
    // A voxel body without an entity of its own is not the end of the search; the children are
    // looked at next.
    if (HasVoxelBody(*object))
        if (const int32_t entity = renderer.FindByTransformId(legacyObject); entity >= 0)
        {
            Print(fmt::format("Root part {}:'{}' with a voxel body found\n", legacyObject, name));
            return entity;
        }
    // Holds at most four joint groups; further ones on the same object are not searched.
    int32_t groups[4];
    int32_t groupCount = 0;
    for (auto* link = object->specialProps; link && groupCount < 4; link = link->next)
        if (link->value.tag == int32_t(kQvSpecialJointGroup))
            groups[groupCount++] = link->value.value;
    const KvPhysWorld& world = KvPhysWorld::Get();
    for (int32_t g = 0; g < groupCount; ++g)
    {
        const _KvPhysJointGroup* group = QvObjArray::GetValid(world.jointGroups, groups[g]);
        for (auto* link = group ? group->joints : nullptr; link; link = link->next)
        {
            const _KvPhysJoint* joint = link->value;
            const _QvObj2_* child = joint ? LegacyObject(joint->objIdxB) : nullptr;
            // Accepts a joint only if the object is its A side, the joint type is not above kFixed
            // and the B side has a voxel body. Joints in the group that belong to other parents
            // are passed over this way.
            if (!child || joint->objIdxA != legacyObject || joint->type > _KvPhysJoint::kFixed || !HasVoxelBody(*child))
                continue;
            Print("Found child part with a DB segm ptr..\n");
            if (const int32_t entity = renderer.FindByTransformId(joint->objIdxB); entity >= 0)
            {
                Print(fmt::format("Child part {}:'{}' (of parent {}:'{}') with a voxel body found\n",
                                  Grouped(joint->objIdxB), NameOf(child), Grouped(legacyObject), name));
                return entity;
            }
        }
    }
    Print(fmt::format("Didn't find a suitable child part under {}:'{}'..\n", Grouped(legacyObject), name));
    return -1;
}

// Turns one user's keys into the input of the vehicle that user holds and handles the
// change-vehicle and spring keys. The inputs are added up, so the table must have been cleared
// before the first user of the pass.
void FirstScene::AccumulateUserVehicleInput(int32_t userIndex, LegacyUserRecord& user, const std::string& label)
{
    LegacyState& state = Legacy();
    const bool aim = UsableAim(user);
    // Reported only when a key that needs the aim is in use; a bad ray does not stop a user from
    // steering.
    if (!aim && (user.Held(kKeyI) || user.Pressed(kKeyM)))
    {
        // Shifted by one so that the server's user, index -1, takes entry 0 and client 63 takes
        // entry 64, the last of the 65.
        int64_t& last = state.lastBadAimMs[size_t(userIndex + 1)];
        const int64_t now = StreamingMs();
        // As with the input note, the starting value is tested before the subtraction, which would
        // overflow with it. Each user gets at most one warning in five seconds.
        if (last == std::numeric_limits<int64_t>::min() || now - last >= 5000)
        {
            last = now;
            KE_LOG_WARN("{}: aim ray not finite or without a direction - nothing repositioned or picked", label);
        }
    }
    // Done before the slot is read, so the keys held in this frame already drive the new vehicle.
    if (user.Pressed(kKeyO))
        RotateUserLegacyVehicleOnServer(userIndex, user, label);
    if (ValidSlot(user.vehicleSlot))
    {
        _DemoVehicleInput& control = state.controls[size_t(user.vehicleSlot)];
        // Each difference is -1, 0 or 1, and opposite keys held together cancel out.
        const float t = float(user.Held(kKeyU)) - float(user.Held(kKeyJ));
        const float r = float(user.Held(kKeyK)) - float(user.Held(kKeyH));
        // The signed values are split into pairs that are not negative: K alone gives r = 1, which
        // adds 1 to steerRight and 0 to steerLeft.
        control.steerLeft += std::max(-r, 0.0f);
        control.steerRight += std::max(r, 0.0f);
        control.accelerate += std::max(t, 0.0f);
        control.decelerate += std::max(-t, 0.0f);
        if (user.Held(kKeyI) && aim)
        {
            control.forceRepositioning = true;
            std::copy_n(user.rayOrigin, 3, control.position);
            std::copy_n(user.rayDirection, 3, control.rayDirection);
            // A client's ray reaches no farther than the server's own aim:
            // a longer one would walk every stored cell of the world.
            control.rayLengthDC = std::min(user.rayLength, kAimLengthDC);
        }
    }
    if (user.Pressed(kKeyM) && aim)
        PickLegacyObjectForSpring(user.rayOrigin, user.rayDirection);
}

// One control pass: settle who owns which vehicle, clear the inputs, collect them from each user,
// then step each vehicle in turn. The binding must come first, because inputs are stored by slot.
void FirstScene::DoLegacyVehicleControlOnServer()
{
    KE_SCOPE_TIME_GUARD(0.002, "DoLegacyVehicleControlOnServer", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    LegacyState& state = Legacy();
    _VehicleMan& vehicles = *state.vehicles;
    if (vehicles.showPaths)
    {
        RendererPathCanvas canvas;
        const float grey[3] = {0.5f, 0.5f, 0.5f};
        vehicles.DrawPaths(canvas, true, grey, vehicles.selectedPath, 1.0f);
    }
    // Read once, so the binding and the input collection below agree on whether the server's user
    // takes part.
    const bool serverUser = ServerInputInjected();
    CheckBindLegacyVehiclesToUsers(serverUser);

    // Inputs are not carried over between passes: a key let go or a vehicle without a user leaves
    // zeros, which is what hands the vehicle to its path.
    state.controls.fill(_DemoVehicleInput{});
    if (serverUser)
        AccumulateUserVehicleInput(kServerUser, UserRecord(kServerUser), "You (Server)");
    for (const ConnectedClient& client : ConnectedClients())
        AccumulateUserVehicleInput(client.index, UserRecord(client.index), ClientLabel(client));

    // The options are read on the first pass and kept. Without a command line the defaults of
    // WheelTrackParams stay in force and no second attempt is made.
    if (!state.trackParamsRead)
    {
        state.trackParamsRead = true;
        if (const CommandLine* options = Options())
        {
            state.trackParams.minLength = options->GetOptionFloat("wheel-track-min-length", 0.25f);
            state.trackParams.maxLength = options->GetOptionFloat("wheel-track-max-length", 10.0f);
            state.trackParams.widthCf = options->GetOptionFloat("wheel-track-width-cf", 1.0f);
            state.trackParams.onceInFrames = options->GetOptionInt("wheel-track-once-in-frames", 3);
        }
    }

    // Counts vehicles by their speed in the x-z plane, so one that is only falling or bouncing
    // does not count as moving.
    int32_t moving = 0;
    for (const _VehicleMan::Slot& slot : vehicles.slots)
    {
        const _QvObj2_* object = LegacyObject(slot.objectId);
        const auto* kinetic = object ? static_cast<const KvPhysKineticProps*>(object->kineticProps) : nullptr;
        if (kinetic && std::sqrt(kinetic->v[0] * kinetic->v[0] + kinetic->v[2] * kinetic->v[2]) > 1.0f)
            ++moving;
    }
    // Prints on a change only. The count starts at -1, so the first pass reports even if nothing
    // moves.
    if (moving != state.movingVehicles)
    {
        Print(fmt::format("Vehicles moving: {} -> {}\n", state.movingVehicles, moving));
        state.movingVehicles = moving;
    }

    _DemoVehicleCtrl ctrl;
    ctrl.vehicles = &vehicles;
    ctrl.tracks = &state.tracks;
    ctrl.trackParams = state.trackParams;
    ctrl.wheelTracks = (kvProjCore.projectFlags & 2u) != 0;
    ctrl.head = m_heads.Get(kCollectionCommon);
    // Lives to the end of the method, as the controller needs its pointer for each vehicle in the
    // loop.
    CollectionTable collections;
    BindCollections(ctrl, m_heads, collections);
    ctrl.frameCounter = int64_t(FrameBudget::Get().appFrame);
    const int64_t now = StreamingMs();
    for (int32_t s = 0; s < _VehicleMan::kSlots; ++s)
    {
        // Slots without an object have nothing to step and are passed over, whoever owns them.
        const _VehicleMan::Slot& slot = vehicles.slots[s];
        if (slot.objectId < 0)
            continue;
        // The vehicle is selected before its path step and its control step, the same order that
        // BindLegacyVehicleToUser keeps.
        vehicles.SelectVehicle(s);
        _DemoVehicleInput& control = state.controls[size_t(s)];
        // A held drive key adds 1, so the limit of 0.01 separates some input from none. The owner
        // is not looked at: a bound vehicle whose user holds no drive key follows its path as
        // well, unless it is being repositioned.
        const float driven =
            std::abs(control.steerLeft) + std::abs(control.steerRight) + std::abs(control.accelerate) +
            std::abs(control.decelerate);
        if (!control.forceRepositioning && driven <= 0.01f)
        {
            KE_SCOPE_TIME_GUARD(0.001, "VehiclePathExampleDrive", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
            RendererPathCanvas canvas;
            const _VehicleMan::DriveOutput out = vehicles.DrivePathStep(s, kvProjCore.physClock.timeScale,
                                                                        vehicles.showPathLogic ? &canvas : nullptr);
            // A vehicle rolling backwards gets full throttle and none of the path's steering until
            // it has lost that speed.
            if (out.forwardSpeed <= -0.1f)
                control.accelerate = 1.0f;
            else
            {
                control.accelerate = out.accelerate;
                control.decelerate = out.decelerate;
                control.steerLeft = out.steerLeft;
                control.steerRight = out.steerRight;
            }
        }
        VehicleControlStep(ctrl, slot.objectId, control);

        // A newly bound vehicle's box pulses for half a second.
        const int64_t elapsed = std::abs(now - int64_t(slot.bindTime));
        const _QvObj2_* object = LegacyObject(slot.objectId);
        // Past half a second, or without an object that can be outlined, the loop goes on to the
        // next vehicle; the control step above has already run.
        if (elapsed >= 500 || !object || object->SimpleType() == 1)
            continue;
        // f runs from 0 to 1 over the pulse and e from 1 down to 0 and back. At 125 ms f is 0.25
        // and e is 0.5, so the box has half its full width; at 250 ms it is full, twice the
        // object's radius. The colour fades from green to grey.
        const float f = float(elapsed) / 500.0f;
        const float e = std::abs(2.0f * f - 1.0f);
        const float colour[3] = {0.4f * f, 1.0f - 0.6f * f, 0.4f * f};
        for (const float inset : {0.0f, 0.05f, 0.034f, 0.017f})
        {
            AABB3i box;
            // Indexing from minX and maxX relies on AABB3i keeping x, y and z next to each other.
            int32_t* lo = &box.minX;
            int32_t* hi = &box.maxX;
            for (int i = 0; i < 3; ++i)
            {
                // The pulsing box, and the inner ones inset by a share of
                // its own size: a point stays a point.
                const float size = 2.0f * float(object->radius) * (1.0f - e);
                const float half = size * (1.0f - inset) / 2.0f;
                lo[i] = int32_t(float(object->position[i]) - half);
                hi[i] = int32_t(float(object->position[i]) + half);
            }
            Renderer::Get().DebugDrawBox(box, 1.0f, colour, 1);
        }
    }
}

// Works in two steps. The first hit on a dynamic object is remembered; the second hit adds a
// spring between the two points, or between the first point and a fixed place in the world.
void FirstScene::PickLegacyObjectForSpring(const float origin[3], const float direction[3])
{
    LegacyState& state = Legacy();
    // The pick reaches 1,638,400 DC units, which is 200 m, whatever length the user's own ray has.
    KvCDSegment segment{{origin[0], origin[1], origin[2]}, {direction[0], direction[1], direction[2]}, 1638400.0f};
    QvCDRec rec;
    QvObj2CellTest(segment, 0, rec);
    const _QvObj2_* hitObject = rec.count > 0 ? rec.bestCollidee : nullptr;
    if (!hitObject)
    {
        Print("   .. collision model not hit by the ray\n");
        return;
    }
    const int32_t b = hitObject->index;
    float hit[3];
    // The hit parameter is measured along the direction as it was given.
    for (int i = 0; i < 3; ++i)
        hit[i] = origin[i] + direction[i] * rec.hitT;
    Print(fmt::format(".. legacy rigid body object id={} hitby the ray\n", b));
    // The marker spans from 0.1 m below the hit to 0.25 m above it on each axis.
    const AABB3i mark{int32_t(hit[0]) - 819,  int32_t(hit[1]) - 819,  int32_t(hit[2]) - 819,
                      int32_t(hit[0]) + 2048, int32_t(hit[1]) + 2048, int32_t(hit[2]) + 2048};
    const float red[3] = {1.0f, 0.0f, 0.0f};
    Renderer::Get().DebugDrawBox(mark, 1.0f, red, 500);
    float local[3];
    ObjectLocalPoint(*hitObject, hit, local);
    Print(fmt::format(".. legacy rigid body object id={} hitby the ray at posOc={}\n", b, Vec3Text(local)));

    if (state.springObject >= 0)
    {
        const int32_t a = state.springObject;
        // The first pick is forgotten before the checks that follow, so a second hit on the same
        // object cancels the tool and the next pick starts afresh.
        state.springObject = -1;
        const _QvObj2_* first = LegacyObject(a);
        const KvPhysDynamicProps* massA = first ? LegacyPhysics::GetLegacyDynProps(*first) : nullptr;
        if (b == a || !massA)
            return;
        // An object without kinetic properties does not move. The spring is then tied to the
        // world, with -1 as its second object, and no mass of that object is looked up.
        const bool simulated = hitObject->kineticProps != nullptr;
        const KvPhysDynamicProps* massB = simulated ? LegacyPhysics::GetLegacyDynProps(*hitObject) : nullptr;
        // The weight of the lighter partner, or of the first object if the other has no mass to
        // give. The spring's strength follows from it, so light objects are not torn about by a
        // spring made for heavy ones.
        const float w = (massB ? std::min(massA->mass, massB->mass) : massA->mass) * 9.81f;
        float length = 0.0f;
        // The distance runs from the first hit point as it was stored at that time to the new one,
        // both in DC units, and is then turned into metres.
        for (int i = 0; i < 3; ++i)
            length += (state.springWorld[i] - hit[i]) * (state.springWorld[i] - hit[i]);
        length = std::sqrt(length) / kDC;
        KvPhysics::_Spring* spring = KvPhysWorld::Get().springs.AddSpring(a, simulated ? b : -1);
        if (!spring)
            return;
        // Attachment points are in the frame of their object, in metres. For a fixed end there is
        // no such frame and the world position in metres is stored instead.
        std::copy_n(state.springLocal, 3, spring->attachA);
        if (simulated)
            std::copy_n(local, 3, spring->attachB);
        else
            for (int i = 0; i < 3; ++i)
                spring->attachB[i] = hit[i] / kDC;
        // The spring rests at the distance between the picks. At 2 m it may stretch to 8 and give
        // way by 1; at 0.1 m the floor of 1 applies to the stretch.
        spring->restLen = length;
        spring->maxExt = std::max(1.0f, 4.0f * length);
        spring->maxCompr = length / 2.0f;
        spring->slack = 0.0f;
        // For objects of 100 and 900 kg the weight is 981, which gives a stiffness of 5,886 and a
        // damping of 2,943.
        spring->stiffness = 6.0f * w;
        spring->damping = 3.0f * w;
        spring->breakForce = 0.0f;
        Print(fmt::format("Added: {} <-> {}\n", Vec3Text(spring->attachA), Vec3Text(local)));
        return;
    }
    // The first end needs a frame, because its point is stored in local coordinates, and dynamic
    // properties, because the spring is scaled by its mass. A hit on anything else is not
    // remembered.
    if (hitObject->frame && LegacyPhysics::GetLegacyDynProps(*hitObject))
    {
        state.springObject = b;
        std::copy_n(hit, 3, state.springWorld);
        std::copy_n(local, 3, state.springLocal);
    }
}

// Places the main camera behind and above the first live entity that carries the chase bit, then
// returns; with no such entity the camera is left as it is.
void FirstScene::UpdateLegacyChaseCamera()
{
    const auto& table = Renderer::Get().Entities().table;
    for (int32_t i = 0; i < table.GetHighWaterMark(); ++i)
    {
        const Renderer::_Entity* entity = QvObjArray::GetValid(table, i);
        if (!entity || (entity->motionState.flags & 2u) == 0)
            continue;
        const KvMatrix4 m = entity->transform.GetMatrix();
        const AABB3i& box = entity->rootAABB;
        const float c[3] = {(float(box.minX) + float(box.maxX)) / 2.0f, (float(box.minY) + float(box.maxY)) / 2.0f,
                            (float(box.minZ) + float(box.maxZ)) / 2.0f};
        // The x and z parts of the entity's first axis give its heading on the ground. The tiny
        // term added to the root avoids a division by zero when that axis points straight up.
        const float a = m.m[0], b = m.m[2];
        const float ab = std::sqrt(a * a + b * b) + 1e-18f;
        const float hx = -a / ab, hy = -b / ab;
        // The offset goes one part along the reversed heading and 0.8 parts up, scaled to unit
        // length: about 0.78 and 0.62. Over 81,920 DC units, or 10 m, that is 7.8 m away and 6.2 m
        // up.
        const float dl = std::sqrt(hx * hx + 0.8f * 0.8f + hy * hy) + 1e-18f;
        const float d[3] = {hx / dl, 0.8f / dl, hy / dl};
        float position[3];
        // The box centre is taken through the matrix as a row vector, with the translation in
        // elements 12 to 14. The offset is added in DC units before the whole is turned into
        // metres.
        for (int j = 0; j < 3; ++j)
            position[j] = (c[0] * m.m[j] + c[1] * m.m[4 + j] + c[2] * m.m[8 + j] + m.m[12 + j] + d[j] * 81920.0f) / kDC;
        // With the first axis vertical there is no heading to turn by, so the camera keeps its
        // last position and angles.
        if (std::sqrt(hx * hx + hy * hy) > 0.01f)
        {
            CameraView& camera = GetContext().GetMainCamera();
            camera.position = {position[0], position[1], position[2]};
            // The yaw comes from the heading, turned from radians into degrees; the pitch is fixed
            // at 25 degrees.
            camera.SetEulerAngles({std::atan2(hx, hy) * 57.29578f, -25.0f, 0.0f});
        }
        return;
    }
}

// Sets the sizes and colours the tools start with, from the command line where there is an option
// and from the fallbacks otherwise. Calling it again overwrites colours picked since.
void FirstScene::InitLegacyEditingTools()
{
    const CommandLine* options = Options();
    const auto option = [options](const char* name, float fallback) {
        return options ? options->GetOptionFloat(name, fallback) : fallback;
    };
    auto& tools = kvProjCore.toolTable.tools;
    // A material number outside the palette leaves the tool's colour as it is.
    const auto fromPalette = [](_KvProjTool& tool) {
        if (tool.colorIndex >= 0 && tool.colorIndex < kPaletteSize)
            std::copy_n(kMatterPalette[tool.colorIndex], 4, tool.color);
    };

    _KvProjTool& brush = tools[TOOL_BRUSH];
    brush.sizeA = option("legacy-paint-radiusm", 0.25f);
    fromPalette(brush);

    _KvProjTool& blob = tools[TOOL_BLOB];
    blob.sizeA = option("legacy-blob-radiusm", 0.2f);
    blob.sizeB = 0.05f;
    blob.embedCoef = option("legacy-blob-embedcf", 0.75f);
    fromPalette(blob);

    _KvProjTool& removal = tools[TOOL_REMOVAL];
    removal.sizeA = removal.sizeB = option("legacy-eraser-radiusm", 0.25f);
    removal.embedCoef = option("legacy-eraser-embedcf", 0.33f);
    fromPalette(removal);

    // Has no options and its own colour instead of one from the palette, until a material is
    // picked for it.
    _KvProjTool& erosion = tools[TOOL_EROSION];
    erosion.sizeA = erosion.sizeB = 1.5f;
    erosion.embedCoef = 0.33f;
    const float green[4] = {0.0f, 1.0f, 0.3f, 1.0f};
    std::copy_n(green, 4, erosion.color);

    // The defaults stay unless the option holds three numbers in the order minimum, maximum,
    // power, such as "0.2 0.6 1.5".
    float minimum = 0.2f, maximum = 0.6f, power = 1.5f;
    const std::string splat = options ? options->GetOption("splat-rangem-pow", std::string()) : std::string();
    if (!splat.empty())
    {
        std::istringstream in(splat);
        float a = 0.0f, b = 0.0f, p = 0.0f;
        const bool read = bool(in >> a >> b >> p);
        // The three values are taken together or not at all. The minimum must be above 0 and below
        // the maximum, which also keeps the maximum from being 0 in the division below.
        if (read && a > 0.0f && a < b && p > 0.0f)
            minimum = a, maximum = b, power = p;
        else
            KE_LOG_WARN("Legacy edititing splat size range or power is not valid (--splat-rangem-pow), set to "
                        "default 0.6m/0.2m/1.5");
    }
    _KvProjTool& explosion = tools[TOOL_EXPLOSION];
    // With the defaults the sizes are 0.4 and 0.6 and the ratio is one third.
    explosion.sizeA = maximum * 2.0f / 3.0f;
    explosion.sizeB = maximum;
    explosion.sizeRatio = minimum / maximum;
    explosion.power = power;
    explosion.embedCoef = 0.25f;
    const float grey[4] = {0.8f, 0.8f, 0.8f, 1.0f};
    std::copy_n(grey, 4, explosion.color);
}

// Handles the tool key before the material key, so when both are pressed in one frame the new
// material goes to the tool just chosen.
void FirstScene::DoLegacyEditingOnThisComputer()
{
    KE_SCOPE_TIME_GUARD(0.01, "DoLegacyEditingOnThisComputer", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    LegacyUserRecord& user = UserRecord(kServerUser);
    if (user.Pressed(kKeyP))
    {
        const auto* found = std::find(std::begin(kToolCycle), std::end(kToolCycle), user.tool);
        // An unlisted tool gives -1, which the step below turns into position 0. From the last
        // entry, 4, the remainder leads back to 0 as well.
        const int32_t d = found == std::end(kToolCycle) ? -1 : int32_t(found - std::begin(kToolCycle));
        const int32_t position = (d + 1) % int32_t(std::size(kToolCycle));
        Print(fmt::format("Switching tool from {} (#{}) to {} (#{})\n", user.tool, d, kToolCycle[position], position));
        user.tool = kToolCycle[position];
    }
    if (user.Pressed(kKeyC))
    {
        // The material belongs to the current tool alone. A tool number out of range falls back to
        // the first entry, so the index is valid in each case.
        _KvProjTool& tool = kvProjCore.toolTable.tools[size_t(user.tool >= 0 && user.tool < kProjToolCount ? user.tool : 0)];
        const auto* found = std::find(std::begin(kMaterialCycle), std::end(kMaterialCycle), tool.colorIndex);
        // Here an unlisted material counts as position 0, so the next one is the second entry.
        // This differs from the tool key, which starts at the first.
        const int32_t e = found == std::end(kMaterialCycle) ? 0 : int32_t(found - std::begin(kMaterialCycle));
        tool.colorIndex = kMaterialCycle[(e + 1) % int32_t(std::size(kMaterialCycle))];
        // The upper bound is enough, because the cycle list holds no negative number.
        if (tool.colorIndex < kPaletteSize)
            std::copy_n(kMatterPalette[tool.colorIndex], 4, tool.color);
    }
}

// Applies one user's pause and seek keys to each entity that has a valid source and a playback
// mode other than 0; it does not matter who bound the stream.
void DoLegacyVVPlaybackControl(LegacyUserRecord& user)
{
    const bool toggle = user.Pressed(kKeySpace);
    if (toggle)
        Print("DoLegacyVVPlaybackControl: paused/unpaused VVs\n");
    // One frame forward, one back, or 0 when both keys are pressed together.
    const int32_t step = int32_t(user.Pressed(kKeyPeriod)) - int32_t(user.Pressed(kKeyComma));
    if (step != 0)
        Print(fmt::format("DoLegacyVVPlaybackControl: VV seek by {} frames\n", step));
    if (!toggle && step == 0)
        return;
    static bool unknownModeWarned = false;
    Renderer& renderer = Renderer::Get();
    auto& table = renderer.Entities().table;
    for (int32_t i = 0; i < table.GetHighWaterMark(); ++i)
    {
        Renderer::_Entity* entity = QvObjArray::GetValid(table, i);
        const Renderer::_Source* source = entity ? QvObjArray::GetValid(renderer.Sources(), entity->sourceId) : nullptr;
        if (!source || entity->playback.mode == 0)
            continue;
        KERendVolume::KEVVRenderParam& playback = entity->playback;
        // Each entity's own pause bit is flipped, so a mix of paused and running streams swaps
        // over instead of ending up in one state.
        if (toggle)
            playback.flags ^= 1u;
        if (step == 0)
            continue;
        // Streams may differ in frame length, so the step is scaled by the entity's own source.
        const int64_t frameUs = source->streamInfo.frameTimeUs;
        // The position is kept in the unit of the clock it was started with. At 33,333
        // microseconds a frame, one step back takes 1 from a frame count, 33,333 from a
        // microsecond count or 0.033333 from a count of seconds.
        switch (playback.kind)
        {
        case 3: // frames
            playback.current += step;
            break;
        case 2: // microseconds
            playback.current += int64_t(step) * frameUs;
            break;
        case 1: // seconds
            playback.currentSeconds += double(step) * double(frameUs) * 1e-6;
            break;
        default:
            // The flag is static, so the message appears once per run and not for each entity and
            // key press.
            if (!unknownModeWarned)
            {
                unknownModeWarned = true;
                Print("Warning: DoLegacyVVPlaybackControl: Unknown timing mode - cannot seek\n");
            }
        }
    }
}

// Users are handled one after another on the same entities: two who press the pause key in the
// same frame flip the bit twice, and their seeks add up.
void DoLegacyVVPlaybackControlForAllUsers()
{
    DoLegacyVVPlaybackControl(FirstScene::UserRecord(kServerUser));
    for (const ConnectedClient& client : ConnectedClients())
        DoLegacyVVPlaybackControl(FirstScene::UserRecord(client.index));
}
} // namespace ke::studio
