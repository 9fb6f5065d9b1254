#pragma once

// KvPhysWorld: the process's physics world, next to the object world. It
// holds the materials, the collision classes with their 8-bit bitmap, the
// physics classes (each with its step function and its row in the
// interaction matrix), the interaction matrix itself (rows of
// 2^interactionShift bytes, a non-zero byte letting two classes touch), the
// switch for collecting contact normals, the dynamic-properties, joint-group and
// car-properties tables, the springs, the step scheduler with
// the simulation parameters, the terrain brick cache of the collision code,
// the collidee updater, the debug collision primitives and the per-frame
// step statistics. Created on first use and deleted by TearDown at the
// program's shutdown (and in the tools and tests that use it), which frees
// the members from the last to the first, every table giving its records
// back to their pools. Physics thread only; the table mutex
// guards against the volume renderer's loaders, which share slot tables.

#include "kvPhys/CDTerrainBtCache.h"
#include "kvPhys/CarProps.h"
#include "kvPhys/CollideeUpdater.h"
#include "kvPhys/DebugPrimitive.h"
#include "kvPhys/InteractionFilter.h"
#include "kvPhys/Joint.h"
#include "kvPhys/KineticProps.h"
#include "kvPhys/SpringManager.h"
#include "kvPhys/StepScheduler.h"
#include "kv_t/Bitmap.h"
#include "kv_t/SlotTable.h"
#include "kv_t/StrHandle.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

struct KvPhysStepContext;

// A physics class: its step function moves one object through one sub-step
// and its result is the visit's; its name is the reports', and its row of
// the interaction matrix says which classes it touches.
struct _KvPhysClass
{
    int32_t id;
    int (*step)(KvPhysStepContext* context);
    TStrHandle name;
    int32_t interactionRow;
};

// Materials and collision classes: hosts fill them; the engine only clears
// them at teardown.
struct _KvPhysMaterial
{
    int32_t id;
    TStrHandle name;
    // Its entry in physMaterials; one that names no entry means none.
    int32_t physMaterialIndex;
};
// What a material is made of: the density (kg/m^3) the mass sampler fills
// an object's volume with.
struct _KvPhysPhysMaterial
{
    TStrHandle name;
    float density;
};
struct _KvPhysCDClass
{
    int32_t id;
    TStrHandle name;
};

// The gravity of the simulation: its vector (DC/s^2 per axis) and the
// vector's length.
struct KvPhysGravity
{
    float vector[3];
    float magnitude;
};

class QvObjWorld;
struct _QvObj2_;

class KvPhysWorld
{
public:
    static constexpr int kBrickCacheBytes = 131072;

    static KvPhysWorld& Get();
    static void TearDown();
    // The world when one was built, without building one.
    static KvPhysWorld* Existing();

    KvPhysWorld(const KvPhysWorld&) = delete;
    KvPhysWorld& operator=(const KvPhysWorld&) = delete;

    // Appends a box between the two corners; its index.
    int AddDebugBox(const int32_t minCorner[3], const int32_t maxCorner[3], const float color[4], uint16_t id,
                    bool flag);
    // Appends a record the caller built; its index.
    int AddDebugPrimitive(const KvPhysDebugPrimitive& primitive);
    // Copies one physics key of the user configuration ("Phys/CD/CarveFreq"
    // and the others; a flag is set by a value other than 0). A value that
    // is not finite keeps the previous one, with a warning; the two vehicle
    // factors are clamped into [0.1, 5]. False for a key that is not ours.
    bool SetSetting(std::string_view key, double value);
    // Destroys the group's joints and frees its slot.
    void ReleaseJointGroup(int32_t index);
    // Empties the tables of the records objects name by index: the car
    // properties with their radius maps, the joint groups with their joints
    // and the dynamic properties. Emptying the object world calls it, so
    // that no record of its objects is left to name the next world's.
    void ReleaseObjectRecords();
    // The collider class's row of the matrix; null, so that it touches
    // nothing, for a class the table does not hold (a negative index
    // included), one without a row or a row past the matrix. Class 0, which
    // the picking ray and the mass samples use, has a row when its slot has.
    const uint8_t* InteractionRow(int32_t classIndex) const;
    // Whether a candidate of the class is tested against a collider of the
    // row: its class above 0 and present, its column inside the row, the
    // byte non-zero.
    bool Interacts(const uint8_t* row, int32_t candidateClass) const;

    // Hands out a zeroed car-property record's index, or -1; the pool is
    // labelled "KvPhysCarProps" when it gets its first block.
    int32_t AcquireCarProps();

    KvSlotTable<_KvPhysMaterial> materials{256, 8};
    // Guards physMaterials too.
    std::mutex materialsMutex;
    KvSlotTable<_KvPhysPhysMaterial> physMaterials{256, 8};
    // Nothing in the engine registers a class; hosts and tests do.
    KvSlotTable<_KvPhysClass> classes{256, 8};
    std::mutex classesMutex;
    KvSlotTable<_KvPhysCDClass> cdClasses{256, 8};
    std::mutex cdClassesMutex;
    TBitmap8 cdClassBitmap;
    std::vector<uint8_t> interactionMatrix;
    uint8_t interactionShift = 0;
    bool collectNormals = false;
    KvSlotTable<KvPhysDynamicProps> dynamicProps{256, 8};
    std::mutex dynamicPropsLock;
    // The object set-up samples mass properties about the centre of mass
    // (else about the object's origin).
    bool massAboutCentreOfMass = false;
    KvSlotTable<_KvPhysJointGroup> jointGroups{1024, 32};
    std::mutex jointGroupsLock;
    // Acquired with the clear flag, a record in use starts all zero.
    KvSlotTable<KvPhysCarProps> carProps{16, 1};
    std::mutex carPropsLock;
    KvPhysics::SpringManager springs;
    KvPhysStepScheduler scheduler;
    KvPhysInteractionFilter interactionFilter;
    KvCDTerrainBtCache brickCache;
    KvPhysics::CollideeUpdater collideeUpdater;
    // Read by the debug drawing of collision reports.
    uint8_t debugShowCDRepTermOnly = 0;
    float debugShowCDYOffsM = 0.0f;
    float debugShowCDYOffsPerLevelM = 0.0f;
    uint8_t debugShowCDRepPerLevelColors = 1;
    uint8_t debugShowCldeeCDRep = 0;
    std::vector<KvPhysDebugPrimitive> debugPrimitives;
    KvPhysFrameStats frameStats;
    // The simulation's global settings, read and changed through
    // SimSettings.h. No gravity until a host sets one up.
    std::optional<KvPhysGravity> gravity;
    // The simulation clock: an index into kvTimerRegistry, -1 for none.
    int32_t simulationTimer = -1;
    // The world scene steps the simulation only while this is above 0.
    int64_t stepGate = 0;

private:
    KvPhysWorld() { brickCache.Reset(kBrickCacheBytes); }
    ~KvPhysWorld();
};

// What the vehicle code looks joints up through: the two worlds.
struct KvPhysObjRef
{
    struct JointsResult
    {
        int32_t groupIndex;
        _KvPhysJointGroup* group;
        int32_t jointCount;
    };

    KvPhysObjRef(KvPhysWorld* physics, QvObjWorld* objects) : physicsWorld(physics), objectWorld(objects) {}

    // The first listed group (of ownerFilter, unless it is negative; groups
    // owned by no one, 0 or -1, always qualify) holding joints of the type:
    // up to max of them in joints and their second objects in objects.
    // Group and object indices that name nothing are skipped.
    JointsResult FindJointsOfType(int32_t ownerFilter, const int32_t* groups, int32_t count, _KvPhysJoint** joints,
                                  _QvObj2_** objects, int32_t max, uint8_t type) const;

    KvPhysWorld* physicsWorld;
    QvObjWorld* objectWorld;
};
