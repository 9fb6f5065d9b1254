/*
 * Steps point bodies and springs through the physics scheduler and records, as text and hash,
 * which sub-steps ran and what forces and contacts each body saw. ParseSim fills a SimFile; RunSim
 * copies it into the global worlds, then for each frame predicts the sub-steps on a copy of the
 * scheduler and runs the real step. The bodies belong to a fixture class whose step function,
 * FixtureStep, does the reporting and, if asked, the motion. It and the output callback reach the
 * current run through g_run, which must be set before stepping and outlive the callback.
 */
#include "Tools/kvphys-probe/Sim.h"

#include "kvPhys/CDObjCase.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysStep.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/SceneCell.h"
#include "kv_t/PrintStream.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

namespace kvphysprobe
{
namespace
{
// Files, springs and the Run arrays use metres, objects in the world use DC. A 2 m cell is 16384
// DC, or 2^14, hence the level 14 below.
constexpr float kDcPerMetre = 8192.0f;
// A point object stored in and subdividing to cells 2 m across, which hold
// its 1 m bounding sphere.
constexpr uint32_t kBodyPlacement = 1u | 14u << 3 | 14u << 8;

struct Limits
{
    size_t count;
    bool integers;
};

// Numbers of each kind of line, and whether they are integers.
const std::map<std::string, Limits>& Kinds()
{
    static const std::map<std::string, Limits> kinds = {
        {"domains", {3, true}}, {"base", {1, true}},    {"maxlag", {1, true}},
        {"body", {5, false}},   {"spring", {6, false}},
    };
    return kinds;
}

// The 1e30 limit keeps the later casts to float finite: 1e35 would fit a float but is refused, and
// 1e40 would not fit at all.
bool ParseNumber(const std::string& word, double& out)
{
    errno = 0;
    char* end = nullptr;
    out = std::strtod(word.c_str(), &end);
    return !word.empty() && end && *end == '\0' && errno == 0 && std::isfinite(out) && std::fabs(out) < 1e30;
}

bool InRange(double value, double low, double high, bool integer)
{
    return value >= low && value <= high && (!integer || value == std::floor(value));
}

// Nine significant digits are enough to tell any two floats apart, so a change in the last bit
// shows in the text.
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// What the fixture class sees while the frames run.
struct Run
{
    bool integrate = false;
    std::string* out = nullptr;
    Hash* hash = nullptr;
    // Both arrays are in metres and are indexed by object slot. RunSim appends one entry per body
    // it adds, so they match as long as the bodies hold slots 0, 1, 2 and so on.
    std::vector<std::array<float, 3>> velocity;
    std::vector<std::array<float, 3>> position;
    std::string sequence;
};
// Needed because neither the output callback nor the step function is handed a Run.
Run* g_run = nullptr;

void ToRunOutput(const char* text)
{
    *g_run->out += text;
}

int FixtureStep(KvPhysStepContext* context)
{
    Run& run = *g_run;
    const KvPhysSubStep& step = *context->subStep;
    const int32_t index = context->objectIndex;
    float force[3] = {0, 0, 0};
    // Each influence is printed and hashed by itself, in list order, before it goes into the sum,
    // so a change of order alone changes the hash.
    for (const auto* link = context->kineticProps->influences; link; link = link->next)
    {
        const _KvPhysStepInfluenceRec& influence = link->value;
        *run.out += "  fixture dom=" + std::to_string(step.domain) + " t=" + std::to_string(step.startUs) +
                    " obj=" + std::to_string(index) + " force=(" + Number(influence.force[0]) + "," +
                    Number(influence.force[1]) + "," + Number(influence.force[2]) + ")\n";
        for (int i = 0; i < 3; ++i)
        {
            force[i] += influence.force[i];
            run.hash->Add(influence.force[i]);
        }
    }
    // Cleared once summed, so that the next sub-step does not apply the same forces again.
    context->kineticProps->ClearInfluences();
    // Without integration the step ends here: the forces are reported and the body stays where it
    // is.
    if (!run.integrate || size_t(index) >= run.position.size())
        return 0;
    const KvPhysDynamicProps* dynamic =
        QvObjArray::GetValid(KvPhysWorld::Get().dynamicProps, context->object->dynamicPropsIndex);
    // A body without dynamic properties, or with a mass that is not positive, moves as if it
    // weighed 1, which also keeps the division below defined.
    const float mass = dynamic && dynamic->mass > 0.0f ? dynamic->mass : 1.0f;
    const float dt = float(step.stepUs) / 1e6f;
    std::array<float, 3>& v = run.velocity[size_t(index)];
    std::array<float, 3>& p = run.position[size_t(index)];
    for (int i = 0; i < 3; ++i)
    {
        // The velocity is updated first and the position uses the new value. With force 10, mass 2
        // and a step of 0.01 s, v grows by 0.05 and, from rest, p by 0.0005.
        v[size_t(i)] += force[i] / mass * dt;
        p[size_t(i)] += v[size_t(i)] * dt;
    }
    // The order is remove, move, insert: the removal is given the position the body had before the
    // move, so it must not come after SetPosition.
    _QvObj2_& object = *context->object;
    SceneCell* root = QvObjWorld::Get().cellRoot;
    // A body that left the world cube is in no cell and has nothing to take out.
    SceneCell::RemoveObject(root, &object, object.position, false);
    // The body has no volumes: its bounding sphere stays the 1 m one.
    object.SetPosition({p[0] * kDcPerMetre, p[1] * kDcPerMetre, p[2] * kDcPerMetre}, false, true);
    SceneCell::InsertObject(root, &object, false);

    // Marked as collected, the body is no candidate of its own walk.
    object.flags |= kQvObjCollectionMark;
    // The query runs after the move, so the contacts belong to the new position. The mark set
    // above is taken off right after it, or the body would stay marked for other bodies' queries.
    QvCDRec rec;
    _KvCDObjCase(object, rec);
    object.flags &= ~kQvObjCollectionMark;
    *run.out += "  fixture dom=" + std::to_string(step.domain) + " t=" + std::to_string(step.startUs) +
                " obj=" + std::to_string(index) + " contacts=" + std::to_string(rec.count) + "\n";
    run.hash->Add(uint32_t(rec.count));
    return 0;
}

// The domains of the sub-steps the step will run up to the stamp, awake
// bodies or not: a copy of the scheduler hands them out the same way.
std::string SubStepDomains(const KvPhysStepScheduler& scheduler, int32_t frameTag, int64_t stampUs, Hash& hash)
{
    // BeginFrame, NextSubStep and the End calls change the scheduler, so they run on a copy and
    // the real one is untouched when KvPhysRunStep starts.
    const auto copy = std::make_unique<KvPhysStepScheduler>(scheduler);
    std::string domains;
    while (copy->BeginFrame(frameTag, stampUs) == 0)
    {
        while (copy->NextSubStep(frameTag) == 0)
        {
            const int32_t domain = copy->CurrentSubStep().domain;
            // Domains 3, 1 and 3 become "3,1,3". When no frame begins, the result is empty.
            domains += (domains.empty() ? "" : ",") + std::to_string(domain);
            hash.Add(uint32_t(domain));
            copy->EndSubStep();
        }
        copy->EndFrame();
    }
    return domains;
}

// Returns the body's slot, or -1 when the object, its kinetic properties or its place in the
// scheduler could not be had.
int32_t AddBody(QvObjWorld& world, KvPhysWorld& physics, const SimFile::Body& body, int32_t classIndex)
{
    const int32_t slot = world.objects.Acquire(true);
    _QvObj2_* object = slot >= 0 ? QvObj2::Create(true) : nullptr;
    auto* kinetic = object ? KvPhysKineticProps::Create() : nullptr;
    if (!kinetic)
    {
        if (object)
            object->Release();
        world.objects.Release(slot);
        return -1;
    }
    world.objects.Set(slot, object);
    TMatrix4<float> m;
    // The translation sits in row 3 of the matrix; a coordinate of 2 m becomes 16384.
    for (int i = 0; i < 3; ++i)
        m(3, i) = body.position[i] * kDcPerMetre;
    object->SetFrame(&m, false);
    object->SetPosition({m(3, 0), m(3, 1), m(3, 2)}, false, true);
    object->SetIndex(slot);
    object->flags = 1;
    object->classIndex = classIndex;
    object->radius = 8192;
    object->cellPlacement = kBodyPlacement;
    kinetic->dom = body.domain;
    object->kineticProps = kinetic;
    // Failing to get this slot is not an error: the index stays negative and FixtureStep falls
    // back to a mass of 1.
    object->dynamicPropsIndex = physics.dynamicProps.Acquire(true);
    if (object->dynamicPropsIndex >= 0)
        physics.dynamicProps.Get(object->dynamicPropsIndex)->mass = body.mass;
    // Added to the scheduler last, when the frame, domain and mass it may need are in place.
    return physics.scheduler.AddObject(slot, true, true) == 0 ? slot : -1;
}
} // namespace

// Unlike a scene, sim is not reset: settings without a line keep the caller's values, and a
// repeated setting replaces the earlier one. On failure it holds the lines read so far.
bool ParseSim(std::istream& input, const std::string& name, SimFile& sim, std::string& error)
{
    std::string line;
    for (int number = 1; std::getline(input, line); ++number)
    {
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind))
            continue;
        std::vector<double> values;
        const auto fail = [&](const std::string& what) {
            error = name + ":" + std::to_string(number) + ": malformed: " + what;
            return false;
        };
        for (std::string word; words >> word;)
        {
            double value = 0;
            if (!ParseNumber(word, value))
                return fail("'" + word + "' is not a number");
            values.push_back(value);
        }
        // An unknown kind and a wrong count of numbers share one message, such as "body with 4
        // numbers". Past this test, values can be indexed without further checks.
        const auto found = Kinds().find(kind);
        if (kind.empty() || found == Kinds().end() || found->second.count != values.size())
            return fail(kind + " with " + std::to_string(values.size()) + " numbers");
        for (double value : values)
            if (found->second.integers && value != std::floor(value))
                return fail(kind + " takes integers");
        // Domain numbers may lie one outside 1 to 10 (the step refuses such
        // a range), lengths stay where a domain's doubling cannot overflow.
        if (kind == "domains")
        {
            for (double value : values)
                if (!InRange(value, 0, 11, true))
                    return fail("domain " + Number(value) + " outside 0 to 11");
            sim.firstDomain = int32_t(values[0]);
            sim.frameDomain = int32_t(values[1]);
            sim.lastDomain = int32_t(values[2]);
        }
        else if (kind == "base" || kind == "maxlag")
        {
            // In microseconds: a base step of at most 10 s and a lag of at most 10000 s.
            if (!InRange(values[0], 0, kind == "base" ? 1e7 : 1e10, true))
                return fail(kind + " " + Number(values[0]) + " out of range");
            (kind == "base" ? sim.baseStepUs : sim.maxLagUs) = int64_t(values[0]);
        }
        else if (sim.bodies.size() + sim.springs.size() >= kSimMaxRecords)
            return fail("more than " + std::to_string(kSimMaxRecords) + " bodies and springs");
        else if (kind == "body")
        {
            // Bounding the sum of the three distances bounds each axis as well: 4000 m is 32768000
            // DC, just below 2^25. The negated mass test refuses zero.
            if (!InRange(values[3], -1000, 1000, true) || !(values[4] > 0) ||
                !InRange(std::fabs(values[0]) + std::fabs(values[1]) + std::fabs(values[2]), 0, 4000, false))
                return fail("body outside 4000 m, of no mass or in domain " + Number(values[3]));
            sim.bodies.push_back({{float(values[0]), float(values[1]), float(values[2])},
                                  int32_t(values[3]),
                                  float(values[4])});
        }
        else
        {
            // Only form and range are checked, not whether such bodies exist; RunSim skips a
            // spring that AddSpring turns down.
            if (!InRange(values[0], -1e6, 1e6, true) || !InRange(values[1], -1e6, 1e6, true))
                return fail("spring ends must be integers");
            sim.springs.push_back({int32_t(values[0]), int32_t(values[1]), float(values[2]), float(values[3]),
                                   float(values[4]), float(values[5])});
        }
    }
    error.clear();
    return true;
}

void RunSim(const SimFile& sim, int32_t frames, bool integrate, std::string& out, Hash& hash)
{
    Run run;
    run.integrate = integrate;
    run.out = &out;
    run.hash = &hash;
    // Must come before the callback is installed, since ToRunOutput writes through this pointer.
    g_run = &run;
    kvOut.SetOutputCallback(&ToRunOutput);

    QvObjWorld& world = QvObjWorld::Get();
    KvPhysWorld& physics = KvPhysWorld::Get();
    _KvPhysSimParams& params = physics.scheduler.params;
    params.firstDomain = sim.firstDomain;
    params.frameDomain = sim.frameDomain;
    params.lastDomain = sim.lastDomain;
    params.maxLagUs = sim.maxLagUs;
    // Called after the other parameters are in place; the steps it leaves in the domains are what
    // the frame loop reads.
    params.ChangeDomainStep(sim.baseStepUs);

    // Class 0 means none, so the fixture takes slot 1; its bodies touch.
    _KvPhysClass* fixture = nullptr;
    physics.classes.AcquireWithRecord(fixture);
    const int32_t classIndex = physics.classes.AcquireWithRecord(fixture);
    if (fixture)
    {
        fixture->id = classIndex;
        fixture->step = &FixtureStep;
        fixture->name.Init();
        fixture->name.Assign("fixture");
        fixture->interactionRow = 0;
    }
    // A matrix of a single 1 together with interaction row 0 is what lets the fixture's bodies
    // touch each other.
    physics.interactionMatrix = {1};
    for (const SimFile::Body& body : sim.bodies)
    {
        // The first body that fails ends the loop, and the run goes on with those already added.
        // The size of run.position is that body's number, as it grows only after a success.
        if (AddBody(world, physics, body, classIndex) < 0)
        {
            out += "body " + std::to_string(run.position.size()) + ": the pools ran dry\n";
            break;
        }
        run.position.push_back({body.position[0], body.position[1], body.position[2]});
        run.velocity.push_back({0, 0, 0});
    }
    for (const SimFile::Spring& s : sim.springs)
    {
        KvPhysics::_Spring* spring = physics.springs.AddSpring(s.a, s.b);
        if (!spring)
            continue;
        // With -1 as second end the spring is fixed to the spot where body a starts, in metres.
        // The cast turns a negative a into a huge number, so the bounds test refuses it too.
        if (s.b == -1 && size_t(s.a) < sim.bodies.size())
            for (int i = 0; i < 3; ++i)
                spring->attachB[i] = sim.bodies[size_t(s.a)].position[i];
        spring->restLen = s.restLen;
        spring->stiffness = s.stiffness;
        spring->damping = s.damping;
        spring->breakForce = s.breakForce;
    }
    std::string domains;
    // The dump is split into lines below. The search starts at 1 so the first entry gets no break
    // before it, and skips on after each insertion so the same entry is not found twice.
    params.DumpDomains(domains);
    // One line per domain.
    for (size_t at = domains.find("Dom[", 1); at != std::string::npos; at = domains.find("Dom[", at + 2))
        domains.insert(at++, "\n");
    out += domains + "\n";

    const int32_t frame = params.frameDomain;
    // Domains count from 1, the array from 0. A frame domain of 0 or 11, which ParseSim lets
    // through, has no entry here, so the step is 0 and the stamp stands still.
    const int64_t frameStepUs = frame >= 1 && frame <= kPhysMaxDomains ? params.domains[frame - 1].stepUs : 0;
    int64_t stamp = params.lastStampUs;
    for (int32_t f = 0; f < frames; ++f)
    {
        stamp += frameStepUs;
        out += "frame " + std::to_string(f) + " stamp=" + std::to_string(stamp) + "\n";
        // Has to come before KvPhysRunStep, which moves the real scheduler past these sub-steps.
        const std::string domains = SubStepDomains(physics.scheduler, f, stamp, hash);
        // The comma goes in only between two non-empty parts, so a frame without sub-steps leaves
        // no gap in the sequence.
        run.sequence += (run.sequence.empty() || domains.empty() ? "" : ",") + domains;
        KvPhysRunStep(f, stamp);
        out += "frame " + std::to_string(f) + " substeps=" + domains + "\n";
        if (integrate)
            for (size_t i = 0; i < run.position.size(); ++i)
            {
                const std::array<float, 3>& p = run.position[i];
                out += "  fixture obj=" + std::to_string(i) + " pos=(" + Number(p[0]) + "," + Number(p[1]) + "," +
                       Number(p[2]) + ")\n";
                for (float c : p)
                    hash.Add(c);
            }
        std::string stats;
        // Printed and then reset in each frame, so the figures are per frame and not running
        // totals.
        physics.frameStats.Print(stats);
        out += stats + "\n";
        physics.frameStats.Reset();
    }
    out += "substeps=" + run.sequence + "\n";

    // Slots may be empty, hence the validity test; the bodies leave the scheduler while both
    // worlds still exist.
    for (int32_t i = 0; i < world.objects.GetHighWaterMark(); ++i)
        if (QvObjArray::GetValid(world.objects, i))
            physics.scheduler.RemoveObject(i, true, true, true);
    KvPhysWorld::TearDown();
    QvObjWorld::TearDown();
    // The callback goes before g_run is cleared, as it would otherwise write through a null
    // pointer. It stays on during the teardown, so text from there still lands in out.
    kvOut.SetOutputCallback(nullptr);
    g_run = nullptr;
}
} // namespace kvphysprobe
