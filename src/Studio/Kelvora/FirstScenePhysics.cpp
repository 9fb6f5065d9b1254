// The legacy physics of a server's voxel scene: the frame's sub-steps, one
// physics step per fixed update with its timing report, the terrain's
// collidee generation hint and the motion of simulated objects copied into
// the volume renderer's entities for the clients' extrapolation.

#include "Studio/Kelvora/FirstSceneLegacy.h"

#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/Time/FrameBudget.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Studio/Kelvora/Grouped.h"
#include "Studio/Kelvora/LegacyObjects.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysStep.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/SimSettings.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/ElmPool.h"
#include "kv_t/KvTimer.h"
#include "kv_t/KvTimerRegistry.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"
#include "proj_demo_interact/ProjCore.h"
#include "proj_demo_interact/TerrainChange.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace ke::studio
{
namespace
{
using Renderer = KERendVolume::_KEVVRenderer;
constexpr double kStepReportSeconds = 15.0;
constexpr const char* kRockMaterial = "rock/default/normal";
// All 64 bits set, which marks an entity's state as due for every client bit of a dirty mask.
constexpr uint64_t kAllClients = ~uint64_t{0};

// The timer of the registry at index, made (and registered there) when the
// index names none.
_KvTimer& ProjectTimer(int32_t& index)
{
    // A negative index never reaches the registry; one that finds no timer there is treated the
    // same way and gets a new timer.
    if (_KvTimer* timer = index < 0 ? nullptr : kvTimerRegistry.Get(index))
        return *timer;
    // The pool supplies only the storage and placement new constructs the timer in it, so the
    // timer must not be released with a plain delete. The new index goes back through the
    // reference, which lets the next call find the same timer.
    auto* timer = new (TContTypeRecord::GetKvTimer()->AllocElm()) _KvTimer;
    index = kvTimerRegistry.Add(timer);
    return *timer;
}

// The simulation clock is the world's too, so that pausing the simulation
// pauses it.
_KvTimer& SimulationClock()
{
    // An index the project lacks is taken from the world, and one the world lacks is taken from
    // the project. With -1 in the project and 7 in the world, both end at 7 if the registry holds
    // that timer; with -1 in both, one new timer serves both.
    _KvProjPhysClock& clock = kvProjCore.physClock;
    if (clock.simClockTimer < 0 && KvPhysWorld::Get().simulationTimer >= 0)
        clock.simClockTimer = KvPhysWorld::Get().simulationTimer;
    _KvTimer& timer = ProjectTimer(clock.simClockTimer);
    if (KvPhysWorld::Get().simulationTimer < 0)
        KvPhysWorld::Get().simulationTimer = clock.simClockTimer;
    return timer;
}

// Advances the simulation clock by the step's length, else by its mode: a
// fixed step or real time; each at the project's time speed, which a script
// sets to run the simulation slower or faster than real time.
void AdvanceSimulationClock(_KvTimer& clock, int64_t stepUs)
{
    // The scaled length is cut to whole microseconds: a step of 16667 at half speed adds 8333. A
    // step length below 1 means that none was given, and the clock's mode decides.
    const _KvProjPhysClock& settings = kvProjCore.physClock;
    if (stepUs >= 1)
        clock.AddMicroseconds(int64_t(double(stepUs) * double(settings.timeScale)));
    else if ((settings.flags & 3u) == 2u)
        clock.AddMicroseconds(int64_t(double(settings.fixedStepUs) * double(settings.timeScale)));
    else
    {
        // Measure adds the full real time, so the speed is applied afterwards as a correction. If
        // 10000 microseconds passed at half speed, the correction is 5000 - 10000 = -5000 and the
        // clock has moved 5000. At speed 1 the correction would be zero and is left out.
        const int64_t before = clock.m_elapsedUs;
        clock.Measure();
        const int64_t elapsed = clock.m_elapsedUs - before;
        if (settings.timeScale != 1.0f)
            clock.AddMicroseconds(int64_t(double(elapsed) * double(settings.timeScale)) - elapsed);
    }
}

// The type goes back to grey after the text, so that the colour does not carry over to whatever is
// written next.
void Print(int16_t type, const std::string& text)
{
    kvOut.SetMsgType(type).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
}

// Enough for comparing lengths, since squaring keeps the order of non-negative values and saves
// the root.
float SquaredLength(const float v[3]) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// The longer of the two (the second on equal length).
void Longer(const float a[3], const float b[3], float out[3])
{
    const float* pick = SquaredLength(a) > SquaredLength(b) ? a : b;
    std::copy_n(pick, 3, out);
}

// The joint groups the object names, at most the first four, in link order.
int32_t JointGroupsOf(const _QvObj2_& object, int32_t groups[4])
{
    // The limit of four is the size of the caller's array; raising one means raising the other.
    // Properties with another tag are passed over and do not use up a place.
    int32_t count = 0;
    for (auto* link = object.specialProps; link && count < 4; link = link->next)
        if (link->value.tag == int32_t(kQvSpecialJointGroup))
            groups[count++] = link->value.value;
    return count;
}

// The motion of o, or of the bodies o hangs on by rigid joints, into the
// entity; each object at most once, so that a loop of joints ends.
void CopyDynamics(int32_t o, Renderer::_Entity& entity, int64_t stampUs, std::vector<int32_t>& visited)
{
    // An object with kinetic properties supplies its own motion and ends the search there. One
    // without them follows its joints from the B side to the A side, recursively. If several
    // branches reach a moving body, each writes to the same entity and the last one reached stays.
    const _QvObj2_* object = LegacyObject(o);
    if (!object || std::find(visited.begin(), visited.end(), o) != visited.end())
        return;
    visited.push_back(o);
    if (const auto* kinetic = static_cast<const KvPhysKineticProps*>(object->kineticProps))
    {
        // The latest motion history sample holds the step's second velocities.
        const float* secondLinear = kinetic->history[0].vectors[0];
        const float* secondAngular = kinetic->history[0].vectors[1];
        Renderer::_Entity::MotionState& motion = entity.motionState;
        // The step leaves two candidates for each velocity, and linear and angular are chosen
        // independently, so the pair may mix both sources.
        Longer(kinetic->v, secondLinear, motion.velocity);
        Longer(kinetic->av, secondAngular, motion.angularVelocity);
        // Widened before the multiplication, because in 32 bits a product by 1000 overflows from
        // 2147484 on, which is about 36 minutes in milliseconds.
        motion.stateTimeUs = int64_t(kinetic->tstamp) * 1000;
        motion.senderStampUs = uint64_t(stampUs);
        motion.appliedTime = 0.0f;
        // Only this bit is added; the other motion flags of the entity keep their values.
        motion.flags |= 1;
        entity.dynamicsDirtyMask = kAllClients;
        return;
    }
    int32_t groups[4];
    const int32_t groupCount = JointGroupsOf(*object, groups);
    KvPhysWorld& world = KvPhysWorld::Get();
    for (int32_t g = 0; g < groupCount; ++g)
    {
        const _KvPhysJointGroup* group = QvObjArray::GetValid(world.jointGroups, groups[g]);
        for (auto* link = group ? group->joints : nullptr; link; link = link->next)
        {
            const _KvPhysJoint* joint = link->value;
            // Only joints that hold this object as their B side count, and only types up to kFixed
            // in the enumeration's order, so a new joint type's position there decides whether
            // motion passes through it.
            if (joint && joint->objIdxB == o && joint->type <= _KvPhysJoint::kFixed && LegacyObject(joint->objIdxA))
                CopyDynamics(joint->objIdxA, entity, stampUs, visited);
        }
    }
}

// Returns the lowest index whose name contains the text anywhere, or -1 if none does. Slots
// without a valid material or a name are skipped, as the high-water mark also covers freed slots.
int32_t FindMaterial(const char* part)
{
    const KvPhysWorld& world = KvPhysWorld::Get();
    for (int32_t i = 0; i < world.materials.GetHighWaterMark(); ++i)
    {
        const _KvPhysMaterial* material = QvObjArray::GetValid(world.materials, i);
        const char* name = material ? material->name.CStr() : nullptr;
        if (name && std::strstr(name, part))
            return i;
    }
    return -1;
}
} // namespace

KvVec3i kvFloorLog2Vec3(uint32_t x, uint32_t y, uint32_t z)
{
    // The count of leading zeros is undefined for 0, which therefore gets 32, a value no other
    // input yields. Otherwise 1 gives 0, 2 gives 1, 7 gives 2 and 8 gives 3.
    const auto floorLog2 = [](uint32_t v) { return v == 0 ? 32 : 31 - __builtin_clz(v); };
    return {floorLog2(x), floorLog2(y), floorLog2(z)};
}

// The state is made on first use, so the other methods reach it through here and not through the
// pointer. The callback captures nothing and asks the renderer for the frame duration each time it
// is called.
FirstScene::LegacyState& FirstScene::Legacy()
{
    if (!m_legacy)
    {
        m_legacy = std::make_unique<LegacyState>();
        // Path driving looks as far ahead as the vehicle goes in a frame.
        m_legacy->vehicles->frameSeconds = [] {
            return static_cast<float>(Renderer::Get().LatestFrameDurationUs()) * 1e-6f;
        };
    }
    return *m_legacy;
}

// Must run before the frame's physics steps, since it chooses their length. The statistics are
// reset even when the frame has no simulation time.
void FirstScene::PrepareLegacyPhysicsFrame(int64_t /*appFrame*/, int64_t /*fixedTimeUs*/, int64_t fixedDeltaUs)
{
    KvPhysWorld& world = KvPhysWorld::Get();
    world.frameStats.Reset();
    if (fixedDeltaUs <= 0)
        return;
    _KvPhysSimParams& params = world.scheduler.params;
    // At least 1, so that an unset limit cannot cause a division by zero below.
    const int64_t longest = std::max<int64_t>(1, params.maxBaseStepUs);
    // Rounds up, so that no sub-step exceeds the limit. A frame of 16667 microseconds with a limit
    // of 5000 gives 21666 / 5000 = 4 sub-steps of 4166; rounding down would give 3 of 5555, which
    // is too long.
    const int64_t subSteps = (fixedDeltaUs + longest - 1) / longest;
    uint32_t& mode = kvProjCore.physClock.flags;
    // Clears bit 0 and sets bit 1, the combination AdvanceSimulationClock takes as fixed-step
    // mode; the higher bits are kept.
    mode = (mode & ~1u) | 2u;
    params.ChangeDomainStep(fixedDeltaUs / subSteps);
}

// Moves the simulation clock first and then runs the physics up to the time it shows. The order
// matters: the step gets an absolute target, not a length, so a clock moved afterwards would leave
// the physics one step behind.
void FirstScene::DoLegacyPhysicsStep(int64_t appFrame, int32_t /*fixedIndexInFrame*/, int64_t stepUs)
{
    KE_SCOPE_TIME_GUARD(0.01, "DoLegacyPhysicsStep", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    LegacyState& state = Legacy();
    KvPhysWorld& world = KvPhysWorld::Get();
    // Drops the interactions left from the previous step before this one can add its own.
    world.interactionFilter.interactions.clear();

    _KvTimer& clock = SimulationClock();
    // A paused simulation keeps its time, in the fixed update too (whose
    // steps would otherwise move the stopped clock on): the step then runs
    // to where it stands and nothing moves.
    if (!LegacyPhysics::IsSimulationPaused())
        AdvanceSimulationClock(clock, stepUs);
    const int64_t target = clock.m_elapsedUs;

    // A timer apart from the simulation clock, because the cost of the step is real time and must
    // not follow pauses or the project's time speed. Measuring once before the start is read keeps
    // the time between two steps out of the result.
    _KvTimer& wall = ProjectTimer(kvProjCore.physClock.stepTimer);
    wall.Measure();
    const int64_t wallStart = wall.m_elapsedUs;
    Renderer::Get().CurrentFrameTiming().physicsTargetMs = int32_t(target / 1000);

    KvPhysRunStep(int32_t(appFrame), target);

    wall.Measure();
    // A running average that takes a tenth of each new value: with 4 ms so far, a single step of
    // 14 ms raises it to 5 ms. One slow step thus barely shows in the report.
    state.stepSecondsAverage =
        0.9f * state.stepSecondsAverage + 0.1f * float(double(wall.m_elapsedUs - wallStart) * 1e-6);

    const double now = FrameBudget::Get().appTime;
    if (now - state.lastStepReport >= kStepReportSeconds)
    {
        state.lastStepReport = now;
        const KvCDTerrainBtCache& cache = world.brickCache;
        // The lower bound of 1 makes an unused cache report 0% instead of dividing by zero; 90
        // hits and 10 misses give 90.0.
        const double hitPercent = double(cache.hits) / double(std::max<uint64_t>(1, cache.hits + cache.misses)) * 100.0;
        Print(kvMsgGreen, fmt::format("Phys step takes {:.2f}ms; Terrain BT cache writes/misses/collis/hits/hit%: "
                                      "{} / {} / {} / {} / {:.1f}\n",
                                      state.stepSecondsAverage * 1000.0f, Grouped(cache.stores), Grouped(cache.misses),
                                      Grouped(cache.collisions), Grouped(cache.hits), hitPercent));
    }
    // Runs after the step and with its target time in seconds.
    if (!world.interactionFilter.editOps.empty())
        KvPhysExecuteStep::Interactions::FiterInteractionsForCarveOps(double(target) * 1e-6);
}

// The first call adds a collidee source and fills in its generation hint. Later calls reset the
// updater too, but then report the whole world as changed and return, without touching the hint or
// the wheel track flag.
void FirstScene::InitLegacyPhysicsSurfaceCollidees(int32_t collideeMinSdp)
{
    KE_SCOPE_TIME_GUARD(60.0, "InitLegacyPhysicsSurfaceCollidees", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    LegacyState& state = Legacy();
    const bool generate = (kvProjCore.collideeHint.flags & 1u) != 0;
    Print(kvMsgYellow, fmt::format("FirstScene::InitLegacyPhysicsSurfaceCollidees: gen-colliders hint is set to {}\n",
                                   generate ? "Yes" : "No"));
    KvPhysics::CollideeUpdater& updater = KvPhysWorld::Get().collideeUpdater;
    updater.Reset();
    const _KvVPlotterHead* terrain = m_heads.Get(kCollectionCommon);
    if (state.collideesInitialised)
    {
        Print(kvMsgYellow,
              "FirstScene::InitLegacyPhysicsSurfaceCollidees: re-initializing terrain collidees (may be expensive)!\n");
        TerrainChangeRegion region;
        region.objectIndex = 0;
        // 2 to the power of 25, so the box spans 33554432 units to each side of the origin on each
        // axis.
        constexpr int32_t kWorld = 1 << 25;
        region.boxes[0] = {-kWorld, -kWorld, -kWorld, kWorld, kWorld, kWorld};
        DemoTerrainChangeUpdate(region, terrain, int64_t(FrameBudget::Get().appFrame));
        return;
    }
    state.collideesInitialised = true;

    const int32_t index = updater.AddSource();
    if (index < 0)
        return;
    KvPhysCollideeGenHint& hint = updater.sources[size_t(index)];
    // Guards both reads of the first level cache below; without a level the layer is -1 and the
    // level 0.
    const bool hasLevel = terrain && terrain->lodRecordCount > 0;
    const int32_t layerId = hasLevel ? terrain->levelCaches[0].slots[0].layerIndex : -1;
    KvPhysics::CollideeUpdater::SetSourceParams(hint, layerId, 0, -1, 0);
    KvPhysics::CollideeUpdater::SetSourceName(hint, kRockMaterial, FindMaterial(kRockMaterial));
    // The terrain's voxel shift lowers the level: with a minimum of 0, a shift of 10 gives level
    // 3, and a shift of 15 would give -2 and is raised to 0. The bound of 255 on the next line
    // keeps the value from wrapping in its byte.
    const int32_t level = hasLevel ? std::max(0, collideeMinSdp + 13 - terrain->levelCaches[0].VoxelShift()) : 0;
    hint.levels[0] = hint.levels[1] = uint8_t(std::min(level, 255));
    // Cells are stored as powers of two: 2 has the exponent 1, and the count is rebuilt from it as
    // 1 << 1 = 2. The clamp limits a count to 4 and also catches the 32 that a zero size would
    // yield.
    const KvVec3i exponents = kvFloorLog2Vec3(2, 2, 2);
    const int32_t e[3] = {exponents.x, exponents.y, exponents.z};
    for (int axis = 0; axis < 3; ++axis)
    {
        hint.cellExponents[axis] = uint8_t(std::clamp(e[axis], 0, 2));
        hint.cellCounts[axis] = uint8_t(1u << hint.cellExponents[axis]);
    }
    hint.generatorValues[0] = 1;
    hint.generatorValues[1] = 2;
    hint.generatorValues[2] = 7;
    hint.generatorWide = 2;
    hint.generatorLimit = 1000;
    kvOut.WriteStr("Generating volume collidees ..\n");

    _KvTimer timer;
    timer.Measure();
    // The volume collidee update of this system creates none.
    const int32_t created = 0;
    timer.Measure();
    Print(kvMsgYellow,
          fmt::format("FirstScene::InitLegacyPhysicsSurfaceCollidees: UpdateVolume created cldees={} done in {}s\n",
                      created, kvSecondsToClockStr(float(double(timer.m_elapsedUs) * 1e-6), 1, 1, 1)));

    const CommandLine* options = Options();
    // The bit is written either way, so that a flag set earlier does not outlast a command line
    // without the option.
    if (options && options->GetOptionInt("enable-wheeltracks", 0) != 0)
    {
        kvProjCore.projectFlags |= 2u;
        kvOut.WriteStr("NOTE: FirstScene::InitLegacyPhysicsSurfaceCollidees: Wheeltracks enabled but NOT calculating "
                       "surface layer - we're not using the surface layer anymore\n");
    }
    else
        kvProjCore.projectFlags &= ~2u;
}

// Copies the motion of each linked legacy object into its entity, through
// UpdateDynamicsInRendEntity. Entities with a negative id belong to no legacy object and are
// skipped.
void FirstScene::UpdateDynamicsInRendEntities()
{
    LegacyState& state = Legacy();
    Renderer& renderer = Renderer::Get();
    const auto& table = renderer.Entities().table;
    // One reading of the renderer's clock stamps the whole walk.
    state.walkStampUs = renderer.Clock().NowUs();
    for (int32_t i = 0; i < table.GetHighWaterMark(); ++i)
    {
        const Renderer::_Entity* entity = QvObjArray::GetValid(table, i);
        if (!entity || entity->transform.id < 0)
            continue;
        const int32_t o = entity->transform.id;
        // Checking here keeps the walk clear of the repeated error in UpdateDynamicsInRendEntity;
        // a dangling link found by the walk is reported once for the lifetime of the legacy state.
        if (LegacyObject(o))
            UpdateDynamicsInRendEntity(o, i);
        else if (!state.invalidEntityWarned)
        {
            state.invalidEntityWarned = true;
            Print(kvMsgYellow, fmt::format("Warning: FirstScene::UpdateDynamicsInRendEntities: found renderer's entity "
                                           "#{} referring an invalid legacy-scene object #{}\n",
                                           i, o));
        }
    }
    // Back to the mark for no walk, so that a later single update reads the clock itself and does
    // not reuse an old stamp.
    state.walkStampUs = -1;
}

void FirstScene::UpdateDynamicsInRendEntity(int32_t legacyObject, int32_t entityIndex)
{
    KE_SCOPE_TIME_GUARD(0.001, "UpdateDynamicsInRendEntity", true, 1.0, ScopeTimeGuard::kNoFrame, 1.0);
    LegacyState& state = Legacy();
    Renderer::_Entity* entity = QvObjArray::GetValid(Renderer::Get().Entities().table, entityIndex);
    if (!LegacyObject(legacyObject))
    {
        const double now = FrameBudget::Get().appTime;
        // The pause grows by 0.2 seconds with each message, so a lasting fault does not flood the
        // output: a first message at 10.0 allows the next at 10.2, then 10.6, then 11.2.
        if (now >= state.nextIntegrityPrint)
        {
            ++state.integrityPrints;
            state.nextIntegrityPrint = now + 0.2 * state.integrityPrints;
            Print(kvMsgRed, fmt::format("Error: FirstScene::UpdateDynamicsInRendEntity: Data integrity fail - "
                                        "referring a legacy object #{} that doesn't exist!\n",
                                        legacyObject));
        }
        return;
    }
    if (!entity)
        return;
    // The list is kept in the state to reuse its memory and must be emptied for each entity;
    // otherwise CopyDynamics would take an object seen for an earlier entity as visited and copy
    // nothing.
    state.visitedObjects.clear();
    const int64_t stampUs = state.walkStampUs >= 0 ? state.walkStampUs : Renderer::Get().Clock().NowUs();
    CopyDynamics(legacyObject, *entity, stampUs, state.visitedObjects);
}

// Only sets the dirty masks and leaves the stored transform and motion as they are. The two
// arguments work independently, and entities without a legacy object are counted but not marked.
void FirstScene::MarkRendEntitiesForClientResend(bool transform, bool dynamics)
{
    const auto& table = Renderer::Get().Entities().table;
    int32_t transformMarked = 0, dynamicsMarked = 0, missing = 0, unlinked = 0;
    for (int32_t i = 0; i < table.GetHighWaterMark(); ++i)
    {
        Renderer::_Entity* entity = QvObjArray::GetValid(table, i);
        if (!entity)
        {
            ++missing;
            continue;
        }
        if (entity->transform.id < 0)
        {
            ++unlinked;
            continue;
        }
        if (transform)
        {
            entity->transformDirtyMask = kAllClients;
            ++transformMarked;
        }
        if (dynamics)
        {
            entity->dynamicsDirtyMask = kAllClients;
            ++dynamicsMarked;
        }
    }
    // The counts are published even when neither argument is set. The first is the table's
    // high-water mark, free slots included: with 10 slots, 2 empty and 1 unlinked, at most 7
    // entities can be marked.
    KELog& log = KELog::Get();
    log.SetValue("FirstScene/ICPSEP/All", float(table.GetHighWaterMark()));
    log.SetValue("FirstScene/ICPSEP/Transf", float(transformMarked));
    log.SetValue("FirstScene/ICPSEP/Dynamics", float(dynamicsMarked));
    log.SetValue("FirstScene/ICPSEP/NullEnt", float(missing));
    log.SetValue("FirstScene/ICPSEP/BadOidx", float(unlinked));
}
} // namespace ke::studio
