/*
 * Drives legacy vehicles along camera paths and draws those paths for editing. A slot ties a
 * vehicle to a path and a parameter on it; DrivePathStep reads the point there, searches one
 * frame's travel further on for a target, shifts it sideways by drifting noise and turns the
 * vehicle's position and velocity relative to it into pedal and steering values. The slot's
 * parameter carries the progress from step to step. The noise range is measured on first use and
 * reused until a reset clears it.
 */
#include "game_demo/VehicleMan.h"

#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/QvObj2.h"
#include "kv_t/GradientNoise.h"
#include "kv_t/KvTimer.h"
#include "kv_t/PhysSleepState.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace
{
using kvphys::kDcPerMetre;
constexpr float kMaxParam = 0.9999f;
constexpr float kTiny = 1e-6f;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

bool Drivable(const KEEntityPath::CamPath& path)
{
    return path.KeyCount() > 3;
}

KvVec3f Position(const KEEntityPath::_CamPathElm& e)
{
    return {e.matrix[12], e.matrix[13], e.matrix[14]};
}

// Row r of a row-major 4x4 matrix: for a body, rows 0 to 2 are its axes and row 3 its position.
KvVec3f Row(const float* m, int r)
{
    return {m[r * 4], m[r * 4 + 1], m[r * 4 + 2]};
}

// Metres straight up, in DC.
KvVec3f Up(float metres)
{
    return {0.0f, metres * kDcPerMetre, 0.0f};
}

constexpr float kWhite[3] = {1.0f, 1.0f, 1.0f};
constexpr float kYellow[3] = {1.0f, 1.0f, 0.0f};
constexpr float kCyan[3] = {0.0f, 1.0f, 1.0f};
constexpr float kGreen[3] = {0.0f, 1.0f, 0.0f};

// x and z normalised, y 0; (0, 0, 0) for a vertical or zero vector.
KvVec3f Horizontal(const KvVec3f& v)
{
    const float length = std::sqrt(v.x * v.x + v.z * v.z);
    return length > 0.0f ? KvVec3f{v.x / length, 0.0f, v.z / length} : KvVec3f{0.0f, 0.0f, 0.0f};
}
} // namespace

float WrapPathParam(float param)
{
    // NaN would fail every comparison below and come back unchanged, and infinity minus its floor
    // is NaN too, so both stop here.
    if (!std::isfinite(param))
        return 0.0f;
    // Far outside, the steps of 1 would no longer change the value.
    if (std::fabs(param) > 2.0f)
        param -= std::floor(param);
    // 1.25 becomes 0.25. 0.99995 would drop just below 0 and is set to 0, so the next loop does
    // not lift it again.
    while (param > kMaxParam)
        if ((param -= 1.0f) < 0.0f)
            param = 0.0f;
    // -0.25 becomes 0.75; -0.00005 would land above the limit and is held at 0.9999.
    while (param < 0.0f)
        if ((param += 1.0f) > kMaxParam)
            param = kMaxParam;
    return param;
}

int32_t _VehicleMan::CountVehicles() const
{
    int32_t n = 0;
    while (n < kSlots && slots[n].objectId != -1)
        ++n;
    return n;
}

// Passing -1 finds the first free slot, since free slots hold that id.
int32_t _VehicleMan::FindVehicleSlot(int32_t objectId) const
{
    for (int32_t i = 0; i < kSlots; ++i)
        if (slots[i].objectId == objectId)
            return i;
    return -1;
}

int32_t _VehicleMan::GetVehicleObject(int32_t slot) const
{
    return slot >= 0 && slot < kSlots ? slots[slot].objectId : -1;
}

int _VehicleMan::SelectVehicle(int32_t slot)
{
    if (slot < 0 || slot >= kSlots)
        return -1;
    selectedSlot = slot;
    return 0;
}

void _VehicleMan::ResetVehicleMan()
{
    selectedSlot = -1;
    // The negative parameter makes DrivePathStep return zero inputs until the slot is given a
    // place on a path.
    for (Slot& s : slots)
        s = {-1, -1, 0, kUnboundTime, 0, -1, -1, -1.0f};
    for (KEEntityPath::CamPath& path : paths)
        path.Reset();
    selectedPath = selectedKey = -1;
    std::fill_n(keyMoveVelocity, 3, 0.0f);
    std::fill_n(pathWidth, kPaths, 5.0f);
    std::fill_n(sidewaysFrequency, kPaths, 1.0f);
    speed = 15.0f;
    stopwatchStartUs = kvTimeNowUs();
    // An empty range makes the next GetPathLeftRightOffset call measure the noise again.
    noiseMin = noiseMax = 0.0f;
    showPaths = showPathLogic = 0;
}

void _VehicleMan::ClearPaths()
{
    // Reset frees the keys and renews the names.
    ResetVehicleMan();
}

void _VehicleMan::DrawPaths(VehiclePathCanvas& canvas, bool drawKeys, const float colour[3], int32_t selected,
                            float stepMetres)
{
    static const float magenta[3] = {1.0f, 0.0f, 1.0f};
    // The selected argument only picks the colour; DrawPath moves a key by the selectedPath member
    // instead.
    for (int32_t i = 0; i < kPaths; ++i)
        if (Drivable(paths[i]))
            DrawPath(canvas, i, drawKeys, i == selected ? magenta : colour, stepMetres);
    static int64_t previousUs = -1;
    const int64_t now = kvTimeNowUs();
    const float dt = previousUs < 0 ? 0.0f : float(double(now - previousUs) * 1e-6);
    previousUs = now;
    // Decay follows elapsed time, not the number of calls: half a second leaves about 32 percent.
    // Coming after the drawing, it does not affect this call's key move.
    for (float& v : keyMoveVelocity)
        v *= std::pow(0.1f, dt);
}

void _VehicleMan::DrawPath(VehiclePathCanvas& canvas, int32_t path, bool drawKeys, const float colour[3],
                           float stepMetres)
{
    if (path < 0 || path >= kPaths)
        return;
    KEEntityPath::CamPath& p = paths[path];
    const bool selected = path == selectedPath;
    if (selected && selectedKey >= 0 && selectedKey < p.KeyCount())
        for (int a = 0; a < 3; ++a)
        {
            // The velocity comes from the settings view: a move that would
            // leave the key at no finite place leaves it where it is.
            float& c = p.keys[size_t(selectedKey)].matrix[12 + a];
            const float moved = (c / kDcPerMetre + 2.0f * keyMoveVelocity[a]) * kDcPerMetre;
            if (std::isfinite(moved))
                c = moved;
        }
    // 100 m at a step of 3 m gives 33 + 1 = 34 points; a step of 0 or less gives the minimum of 3.
    // The cap keeps a very small step from overflowing the conversion to int.
    const float steps = stepMetres > 0.0f ? p.length / stepMetres : 0.0f;
    const int32_t n = std::max(3, int32_t(std::min(steps, 1e6f)) + 1);
    KvVec3f previous{};
    for (int32_t j = 0; j < n; ++j)
    {
        KEEntityPath::_CamPathElm point;
        KEEntityPath::EvaluatePath(p, point, float(j) / float(n - 1));
        const KvVec3f at = Position(point);
        if (j > 0)
            canvas.Line(previous, at, colour);
        previous = at;
    }
    if (!drawKeys)
        return;
    static const float white[3] = {1.0f, 1.0f, 1.0f};
    for (int32_t j = 0; j < p.KeyCount(); ++j)
    {
        const bool selectedKeyHere = selected && j == selectedKey;
        const KvVec3f base = Position(p.keys[size_t(j)]);
        const KvVec3f top = base + KvVec3f{0.0f, (selectedKeyHere ? 0.6f : 0.3f) * kDcPerMetre, 0.0f};
        canvas.Line(base, top, colour);
        const std::string label =
            selectedKeyHere ? fmt::format("--------------------\n| #{}\n| @{:.1f},{:.1f},{:.1f}\n--------------------", j,
                                          base.x / kDcPerMetre, base.y / kDcPerMetre, base.z / kDcPerMetre)
                            : fmt::format("#{}", j);
        canvas.Label(top, label.c_str(), white);
    }
}

KEEntityPath::_CamPathElm _VehicleMan::GetPathPoint(int32_t path, float param) const
{
    KEEntityPath::_CamPathElm point;
    if (path < 0 || path >= kPaths || !Drivable(paths[path]))
        return point;
    // Wrapping here lets callers add or subtract a step without checking the path's ends.
    KEEntityPath::EvaluatePath(paths[path], point, WrapPathParam(param));
    return point;
}

// Refines a guess: each round turns the remaining error into a parameter step by the path's
// average length per unit of parameter, then measures again. Distance is the straight line from
// the start point, not the length along the curve.
float _VehicleMan::FindPathParamAtDistance(int32_t path, float start, float distance, int32_t direction,
                                           int32_t iterations, VehiclePathCanvas* debug) const
{
    if (path < 0 || path >= kPaths || !Drivable(paths[path]) || !(paths[path].length > 0.0f))
        return -1.0f;
    const float perParam = paths[path].length * kDcPerMetre;
    const KvVec3f p0 = Position(GetPathPoint(path, start));
    float error = distance;
    float step = 0.0f;
    for (int32_t i = 0; i < iterations; ++i)
    {
        // Taking 0.8 of the error damps overshoot. On a straight, even 100 m path with a distance
        // of 10 m, step runs 0.08, 0.096, 0.0992: each round leaves a fifth of the error, under 1
        // mm after six.
        step += 0.8f * (error / perParam);
        const KvVec3f p = Position(GetPathPoint(path, start + float(direction) * step));
        error = distance - KvLength(p - p0);
        if (debug)
        {
            debug->Line(p0, p, kYellow);
            const std::string label = fmt::format("{:.5f} {:.5f}\n{:.3f} {:.3f}",
                                                  WrapPathParam(start + float(direction) * step), step,
                                                  error / kDcPerMetre, KvLength(p - p0) / kDcPerMetre);
            debug->Label(p + Up(0.2f * float(i % 5)), label.c_str(), kWhite);
        }
    }
    if (debug)
        debug->Label(p0 + Up(0.5f), fmt::format("start: currDist=0.000\nerr={:.3f}", distance / kDcPerMetre).c_str(),
                     kWhite);
    return WrapPathParam(start + float(direction) * step);
}

// Samples 2D noise on a circle that x goes round once, so parameters 0 and 1 meet without a jump.
// The frequency scales the circle's radius, making the noise vary faster along the path. The
// centre moves on a ring of radius 2, each slot a tenth of a turn after the one before.
float _VehicleMan::NoiseSample(int32_t a, float x, double timeUs, float frequency)
{
    // Worked out in double because microsecond counts outgrow a float's precision. At 600 s slot 0
    // has made half a turn.
    const float phase = float((double(a) * 0.1 + timeUs / 1.2e9) * 2.0 * std::numbers::pi);
    const float p[2] = {5.0f * frequency * std::sin(kTwoPi * x) - 2.0f * std::sin(phase),
                        5.0f * frequency * std::cos(kTwoPi * x) + 2.0f * std::cos(phase)};
    return kvGradientNoise2(p, nullptr);
}

KvVec3f _VehicleMan::GetPathLeftRightOffset(int32_t slot, float param, const KvVec3f& d, float halfWidth,
                                            float frequency)
{
    // A quarter turn to the left of d: (1, 0, 0) gives (0, 0, -1), so positive noise moves the
    // target left. The small term below keeps a zero d from dividing by zero.
    KvVec3f side{d.z, 0.0f, -d.x};
    side = side / (KvLength(side) + 1e-18f);
    if (noiseMax - noiseMin < 0.01f)
    {
        // Slot 0 at time 0 and frequency 1 stands for every slot, so later samples can fall
        // outside this range.
        noiseMin = noiseMax = NoiseSample(0, 0.0f, 0.0, 1.0f);
        for (int i = 1; i < 10000; ++i)
        {
            const float n = NoiseSample(0, float(i) / 10000.0f, 0.0, 1.0f);
            noiseMin = std::min(noiseMin, n);
            noiseMax = std::max(noiseMax, n);
        }
        kvOut
            .WriteStr(fmt::format("_KvProjCore::_VehicleMan::GetPathLeftRightOffset: noise range was calculated as "
                                  "{:.2f} .. {:.2f}\n",
                                  noiseMin, noiseMax)
                          .c_str());
    }
    float n = NoiseSample(slot, param, double(kvTimeNowUs() - stopwatchStartUs), frequency);
    const float range = noiseMax - noiseMin;
    if (range > 0.01f)
    {
        // Maps the range to -1 to 1; the signed square root then pushes values towards the edges.
        // With -0.5 to 0.5 measured, n = 0.125 gives t = 0.25, then 0.5, half of halfWidth.
        const float t = std::clamp((n - noiseMin) / std::max(0.1f, range) * 2.0f - 1.0f, -1.0f, 1.0f);
        n = std::copysign(std::sqrt(std::fabs(t)), t);
    }
    return side * (halfWidth * n);
}

// Each early return leaves the slot's parameter as it was, so a later call resumes from the same
// place.
_VehicleMan::DriveOutput _VehicleMan::DrivePathStep(int32_t a, float timeScale, VehiclePathCanvas* debug)
{
    DriveOutput out{};
    if (a < 0 || a >= kSlots)
        return out;
    Slot& slot = slots[a];
    if (slot.param < 0.0f || slot.path < 0 || slot.path >= kPaths)
        return out;
    const KEEntityPath::CamPath& path = paths[slot.path];
    // The negated comparisons refuse NaN as well. The speed floor also keeps v above 0 for the
    // division below.
    if (!Drivable(path) || !(path.length >= 20.0f) || !(std::fabs(speed) >= kTiny))
        return out;
    const _QvObj2_* vehicle = QvObjArray::GetValid(QvObjWorld::Get().objects, slot.objectId);
    if (!vehicle || !vehicle->frame)
        return out;

    const int32_t dir = speed >= 0.0f ? 1 : -1;
    const KvVec3f p0 = Position(GetPathPoint(slot.path, slot.param));
    const KvVec3f pa =
        Position(GetPathPoint(slot.path, FindPathParamAtDistance(slot.path, slot.param, 10.0f * kDcPerMetre, dir, 6)));
    const KvVec3f d = Horizontal(pa - p0);
    // Equal parameter steps cover unequal ground. On a 200 m path 0.001 averages 0.2 m; if it
    // covers 0.3 m here, v is 1.5 x the set speed, 22.5 m/s at 15.
    const float ahead =
        KvLength(Position(GetPathPoint(slot.path, WrapPathParam(slot.param + 0.001f))) - p0) / kDcPerMetre;
    const float v = std::clamp(ahead / (path.length * 0.001f), 0.5f, 2.0f) * std::fabs(speed);
    const KvVec3f offset = GetPathLeftRightOffset(a, slot.param, d, pathWidth[slot.path] * 0.5f * kDcPerMetre,
                                                  sidewaysFrequency[slot.path]);

    const float* body = &vehicle->frame->matrix(0, 0);
    const KvVec3f position = Row(body, 3);
    const auto* kinetic = static_cast<const KvPhysKineticProps*>(vehicle->kineticProps);
    const KvVec3f velocity = kinetic ? KvVec3f{kinetic->v[0], kinetic->v[1], kinetic->v[2]} : KvVec3f{};
    out.forwardSpeed = KvDot(velocity, Row(body, 0));

    // The heading: the body's up axis across the first wheel's axle (the
    // body's own third axis without wheels).
    KvVec3f axle = Row(body, 2);
    const int32_t wheel =
        LegacyPhysics::GetLegacyJoint(slot.objectId, 0, -1, -1, LegacyPhysics::kJointMaskWheel).value;
    // The wheel's axle makes the heading follow where that wheel points rather than the hull.
    if (const _QvObj2_* w = QvObjArray::GetValid(QvObjWorld::Get().objects, wheel); w && w->frame)
        axle = Row(&w->frame->matrix(0, 0), 2);
    const KvVec3f heading = Horizontal(KvCross(Row(body, 1), axle));

    float frame = frameSeconds ? frameSeconds() : 0.0f;
    if (!(frame > 0.0f))
        frame = 0.03f;
    const float target =
        FindPathParamAtDistance(slot.path, slot.param, frame * v * timeScale * kDcPerMetre, dir, 7, debug);
    const KvVec3f t = Position(GetPathPoint(slot.path, target)) + offset;
    const float e = KvLength(t - position);
    if (!(e >= kTiny))
        return DriveOutput{};
    // The path point waits for a vehicle that is 15 m or more from the target, unless the target
    // is nearer to it than the current point.
    if (e < 15.0f * kDcPerMetre || e < KvLength(p0 - position))
        slot.param = target;

    out.pathAlignment = KvDot(Horizontal(Row(body, 0)), d);
    // f is -1 up to 5 m from the target, 0 at 10 m and 1 from 15 m; s is the speed towards it as a
    // share of v. At 15 m a standing vehicle gets full acceleration and no braking; with s = 1
    // both values are 0.5.
    const float f = std::clamp((e - 10.0f * kDcPerMetre) / (5.0f * kDcPerMetre), -1.0f, 1.0f);
    const float s = KvDot(velocity, (t - position) / e) / v;
    out.accelerate = std::clamp(f - s / 2.0f, 0.0f, 1.0f);
    out.decelerate = std::clamp(std::sqrt(std::clamp(-f, 0.0f, 1.0f)) + s / 2.0f, 0.0f, 1.0f);
    // Positive when the target lies to the heading's right (x forward, y
    // up, z right).
    const KvVec3f towards = Horizontal(t - position);
    // Twice the sine of the angle between heading and target: 30 degrees to the right gives 1, 90
    // degrees gives 2.
    const float steer = 2.0f * (heading.x * towards.z - heading.z * towards.x);
    out.steerLeft = std::max(-steer, 0.0f);
    out.steerRight = std::max(steer, 0.0f);
    if (debug)
    {
        // Counted over all slots together, starting with the first debug call.
        if (pathLogicDraws++ % 4 == 0)
        {
            debug->Line(p0, p0 + Up(2.0f), kCyan);
            debug->Label(p0 + Up(2.0f),
                         fmt::format("ofs:{:.3f}\nnspd:{:.1f}", KvLength(offset) / kDcPerMetre, v).c_str(), kWhite);
        }
        const KvVec3f above = position + Up(3.0f);
        debug->Line(above, above + Horizontal(axle) * kDcPerMetre, kCyan);
        debug->Line(above, above + heading * kDcPerMetre, kYellow);
        debug->Line(position, p0, kGreen);
        debug->Line(position, pa, kGreen);
        const float change = out.accelerate - out.decelerate;
        const std::string text = fmt::format(
            "deltaDist={:.2f}\nfwCf={:.2f}\nSpd:{}\nsteerDirCf={:.2f}->{}\nup={:.2f} dw={:.2f}\nle={:.2f} "
            "ri={:.2f}\nthottleIp={:.2f}\nspdFactor={:.2f}\naccCf={:.2f}\ndecCf={:.2f}\nspdChangeCf={:.2f}",
            e / kDcPerMetre, out.pathAlignment, change > 0.0f ? "ACC" : change < 0.0f ? "DEC" : "KEEP", steer,
            steer < 0.0f ? "L" : "R", out.accelerate, out.decelerate, out.steerLeft, out.steerRight, s, f,
            out.accelerate, out.decelerate, change);
        debug->Label(position + Up(2.0f), text.c_str(), kWhite);
    }
    return out;
}
