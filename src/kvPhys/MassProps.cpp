/*
 * Estimates mass, centre of mass and inertia by testing the centres of grid cells against an
 * object's collision shape. A first pass marks the hits in a bit mask and sums their positions and
 * their tensor about the origin. When the tensor is wanted about the centre of mass, a second pass
 * replays the mask, since that centre is known only after the first. Box, grid and test points are
 * in DC units, 8192 to the metre, while sums and results are in metres. Results are stored only
 * after the last check has passed.
 */
#include "kvPhys/MassProps.h"

#include "Core/Time/Clock.h"
#include "kvPhys/CDPairWalk.h"
#include "kvPhys/CDRec.h"
#include "kvPhys/CDVolume.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysReport.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/VolumeHierarchy.h"
#include "kv_t/Bitmask3D.h"
#include "kv_t/EngineLog.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
// A comma goes in wherever the digits left are a multiple of three: 1234567 has 6 left at i = 1
// and 3 left at i = 4, giving 1,234,567.
std::string Grouped(uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i)
    {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

void Warn(const char* text, const _QvObj2_& object)
{
    const char* name = object.name.CStr();
    const char* path = object.path.CStr();
    // A named local keeps the digits alive while the report list holds a raw pointer to them.
    const std::string index = std::to_string(object.index);
    kvphys::PrintReport(kvMsgYellow, {text, index.c_str(), " name=\"", name ? name : "", "\" path=\"",
                                      path ? path : "", "\"\n"});
}

// Six sums of the tensor, accumulated in double precision.
struct Tensor
{
    double xx = 0, yy = 0, zz = 0, xy = 0, xz = 0, yz = 0;

    // Treats the sample as a point mass. The products are subtracted, so the sums are the tensor's
    // entries as they stand: x=1, y=2, z=0, m=3 adds 12 to xx, 3 to yy, 15 to zz and -6 to xy.
    void Add(double x, double y, double z, double m)
    {
        xx += (y * y + z * z) * m;
        yy += (x * x + z * z) * m;
        zz += (x * x + y * y) * m;
        xy -= x * y * m;
        xz -= x * z * m;
        yz -= y * z * m;
    }
    std::string Text() const
    {
        return fmt::format("({:.3f},{:.3f},{:.3f}) ({:.3f},{:.3f},{:.3f}) ({:.3f},{:.3f},{:.3f})", xx, xy, xz, xy, yy,
                           yz, xz, yz, zz);
    }
};
} // namespace

_KvPhysMassProps::_KvPhysMassProps(_QvObj2_* object, float densityIn, uint64_t sampleBudget, bool aboutCom,
                                   float sphereRadius, const char* materialName)
    : aboutCentreOfMass(aboutCom ? 1 : 0), density(densityIn)
{
    if (!object)
        return;
    const AABB3f box = object->GetABBBOcFromCDVolume(true, true);
    const float lo[3] = {box.minX, box.minY, box.minZ};
    const float hi[3] = {box.maxX, box.maxY, box.maxZ};
    const float extent[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    // NaN fails every comparison; an infinite extent would make the grid
    // counts NaN.
    if (!(std::max({extent[0], extent[1], extent[2]}) >= 81.92f) || !(extent[0] > 0) || !(extent[1] > 0) ||
        !(extent[2] > 0) || !std::isfinite(extent[0]) || !std::isfinite(extent[1]) || !std::isfinite(extent[2]))
    {
        Warn("Warning: KvPhysGenCalcMassProps: Could not determine an usable AABB of CD volume of obj with oidx=",
             *object);
        return;
    }
    // A budget of 0 counts as 1, which keeps the division below defined.
    const double n = double(std::max<uint64_t>(sampleBudget, 1));
    // The edge of a cube of which n fill the box. Extents of 8192, 8192 and 4096 with a budget of
    // 4000 give about 409.6, hence 20, 20 and 10 samples.
    const double g = std::cbrt(double(extent[0]) * extent[1] * extent[2] / n) + 0.0001;
    const char* const maskWarning =
        "Warning: KvPhysGenCalcMassProps: Could not generate volume mask of obj with oidx=";
    int32_t count[3];
    float size[3];
    for (int a = 0; a < 3; ++a)
    {
        // A long thin box and a large budget can ask for more samples along
        // one axis than a mask can index.
        const double samples = double(extent[a]) / g + 0.5;
        // This must come before the cast, because converting a double beyond the int32_t range is
        // undefined.
        if (!(samples < double(INT32_MAX)))
        {
            Warn(maskWarning, *object);
            return;
        }
        // Rounds to the nearest count, but at least one. An axis left with a single sample can't
        // pass the span check after the first pass, so such a box ends in a warning.
        count[a] = std::max(1, int32_t(samples));
        // The cell is stretched to divide the extent exactly, then scaled to metres: 8192 over 20
        // samples gives 0.05.
        size[a] = extent[a] / float(count[a]) * (1.0f / 8192.0f);
    }
    const double cellVolume = double(size[0]) * size[1] * size[2];
    const double elementMass = double(density) * cellVolume;
    // The smallest edge is in metres, so it is scaled back to DC: 0.05 becomes a radius of 204.8.
    if (sphereRadius == 0.0f)
        sphereRadius = std::min({size[0], size[1], size[2]}) * 0.5f * 8192.0f;
    // Read after the default is filled in, so a given radius of 0 counts as spheres. It chooses
    // the test in the world branch only; the hierarchy branch passes the radius on unchanged.
    const bool useSpheres = sphereRadius >= 0.0f;

    Bitmask3D mask;
    if (mask.Alloc(0, 0, 0, count[0], count[1], count[2]) != 0)
    {
        Warn(maskWarning, *object);
        return;
    }

    const QvvHierarchyElm* hierarchy = nullptr;
    // An invalid volume index or a null complex pointer leaves hierarchy null, and the object then
    // takes the world branch like any other kind.
    if (object->ComplexType() == V_COMPLEX_HOCOMBI)
    {
        const QvObjWorld& world = QvObjWorld::Get();
        if (const _KvCDVolumeStruc* volume = QvObjArray::GetValid(world.cdVolumes, object->volumeIndex))
            hierarchy = static_cast<const QvvHierarchyElm*>(volume->complex);
    }
    // Without a hierarchy each sample goes to the world and is tested
    // against the object alone by its declared volumes, under class 0.
    const TMatrix4<float> identity;
    const TMatrix4<float>& frame = object->frame ? object->frame->matrix : identity;
    QvCDRec sampleRec;

    // The longest axis runs innermost, so successive samples are mostly close neighbours and the
    // last element hit is likely to be hit again. Extents of 8192, 8192 and 4096 give largest 1
    // and smallest 2.
    const int largest = extent[0] > extent[1] ? (extent[0] > extent[2] ? 0 : 2) : (extent[1] > extent[2] ? 1 : 2);
    const int smallest =
        extent[1] >= extent[0] ? (extent[2] >= extent[0] ? 0 : 2) : (extent[2] < extent[1] ? 2 : 1);
    // The axis numbers add up to 3, so taking away the other two leaves the middle one: 3 - 1 - 2
    // = 0.
    const int middle = 3 - largest - (smallest == largest ? (largest + 1) % 3 : smallest);
    const int outer = smallest == largest ? (largest + 1) % 3 : smallest;

    // Gives the cell's centre in DC. With 20 cells, index 0 lies at 0.025 of the extent and index
    // 19 at 0.975, so no sample sits on a face of the box.
    const auto pointOf = [&](const int32_t index[3], double out[3]) {
        for (int a = 0; a < 3; ++a)
        {
            const double f = (index[a] + 0.5) / count[a];
            out[a] = (1.0 - f) * lo[a] + f * hi[a];
        }
    };

    ke::Stopwatch sampling;
    Tensor origin;
    double sum[3] = {};
    uint64_t hits = 0;
    // Starting low at the maximum and high at the minimum makes the span check fail when nothing
    // was hit.
    int32_t hitLo[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    int32_t hitHi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    const QvvHierarchyElm* lastHit = nullptr;
    int32_t index[3];
    for (index[outer] = 0; index[outer] < count[outer]; ++index[outer])
        for (index[middle] = 0; index[middle] < count[middle]; ++index[middle])
            for (index[largest] = 0; index[largest] < count[largest]; ++index[largest])
            {
                double point[3];
                pointOf(index, point);
                bool inside = false;
                if (hierarchy)
                {
                    const Sphere<float> sphere{float(point[0]), float(point[1]), float(point[2]), sphereRadius};
                    // Any one element is enough, so the last one hit is tried before the full
                    // search. A sample inside several overlapping elements still counts once.
                    // After a miss lastHit is null and the next sample searches again.
                    inside = lastHit && QvVolumeCDTest(sphere, *lastHit, 0.0f);
                    if (!inside)
                    {
                        lastHit = QvVolumeCDTestFirst(sphere, hierarchy, true, 0.0f);
                        inside = lastHit != nullptr;
                    }
                }
                else
                {
                    KvVec3f world;
                    // The point is a row vector: rows 0 to 2 of the frame turn it and row 3 moves
                    // it.
                    for (int c = 0; c < 3; ++c)
                        world[c] = float(point[0]) * frame(0, c) + float(point[1]) * frame(1, c) +
                                   float(point[2]) * frame(2, c) + frame(3, c);
                    sampleRec.Init(0.0f, 0.0f);
                    // Only whether there is a hit matters, so one is enough.
                    sampleRec.limit = 1;
                    if (useSpheres)
                        QvObj2SphereTest({world.x, world.y, world.z, sphereRadius}, 0, object, sampleRec);
                    else
                        QvObj2PointTest(world, 0, object, sampleRec);
                    inside = sampleRec.count > 0;
                }
                if (!inside)
                    continue;
                // The second pass reads this bit instead of repeating the collision test.
                mask.Set(index[0], index[1], index[2]);
                const double p[3] = {point[0] / 8192.0, point[1] / 8192.0, point[2] / 8192.0};
                for (int a = 0; a < 3; ++a)
                {
                    hitLo[a] = std::min(hitLo[a], index[a]);
                    hitHi[a] = std::max(hitHi[a], index[a]);
                    sum[a] += p[a];
                }
                ++hits;
                origin.Add(p[0], p[1], p[2], elementMass);
            }
    const auto tookUs = uint64_t(sampling.ElapsedSeconds() * 1e6);
    // Each axis needs hits at two different indices at least. This also rejects zero hits before
    // the division by hits below.
    if (!(hitLo[0] < hitHi[0] && hitLo[1] < hitHi[1] && hitLo[2] < hitHi[2]))
    {
        Warn("Warning: KvPhysGenCalcMassProps: Did not find suitable isect samples (or any at all) with CD rep of "
             "obj with oidx=",
             *object);
        return;
    }
    // Every hit has the same mass, so the mass cancels and the plain mean is the centre.
    const double com[3] = {sum[0] / double(hits), sum[1] / double(hits), sum[2] / double(hits)};

    ke::Stopwatch second;
    Tensor final = origin;
    if (aboutCom)
    {
        // Starts again from zero, while origin keeps the first tensor for the report.
        final = {};
        for (index[2] = 0; index[2] < count[2]; ++index[2])
            for (index[1] = 0; index[1] < count[1]; ++index[1])
                for (index[0] = 0; index[0] < count[0]; ++index[0])
                {
                    if (!mask.Test(index[0], index[1], index[2]))
                        continue;
                    double point[3];
                    pointOf(index, point);
                    final.Add(point[0] / 8192.0 - com[0], point[1] / 8192.0 - com[1], point[2] / 8192.0 - com[2],
                              elementMass);
                }
    }
    const auto addedUs = uint64_t(second.ElapsedSeconds() * 1e6);

    for (int a = 0; a < 3; ++a)
    {
        centreOfMass[a] = float(com[a]);
        centreOfMassDC[a] = centreOfMass[a] * 8192.0f;
        sampleSize[a] = size[a];
    }
    // Widened before multiplying, since the product of three int32_t counts can overflow 32 bits.
    sampleCount = uint64_t(count[0]) * uint64_t(count[1]) * uint64_t(count[2]);
    hitCount = hits;
    mass = float(elementMass * double(hits));
    volume = float(double(hits) * cellVolume);
    shapeCode = 2;
    // The tensor is symmetric, so six sums fill nine places and the diagonal lands at 0, 4 and 8.
    const double tensor[9] = {final.xx, final.xy, final.xz, final.xy, final.yy, final.yz, final.xz, final.yz, final.zz};
    for (int i = 0; i < 9; ++i)
        inertia[i] = float(tensor[i]);
    inertiaDiagonal[0] = inertia[0];
    inertiaDiagonal[1] = inertia[4];
    inertiaDiagonal[2] = inertia[8];

    const std::string report = fmt::format(
        "KvPhysGenCalcMassProps:  scanning with samples_res=({},{},{}) sample_dims=({:.3f},{:.3f},{:.3f})m mat={} "
        "density={:.1f}kg/m3 mass={:.3f}kg (elm_mass={:.5f}kg) (use_sph={}) hits={} of total samples={} ({:.1f}%) "
        "(took {}us) using CoM={} CoMOc=({:.2f},{:.2f},{:.2f})m (added {}us)\n finalT={}  (origT={})\n",
        count[0], count[1], count[2], size[0], size[1], size[2], materialName ? materialName : "not_set", density,
        mass, elementMass, useSpheres ? 1 : 0, Grouped(hitCount), Grouped(sampleCount),
        double(hitCount) * 100.0 / double(sampleCount), Grouped(tookUs), aboutCom ? "Yes" : "No", centreOfMass[0],
        centreOfMass[1], centreOfMass[2], Grouped(addedUs), final.Text(), origin.Text());
    kvphys::PrintReport(kvMsgGrey, {report.c_str()});
    // The report contains a percent sign, so it is passed as an argument and not as the format.
    kvLogWrite(kvLogLevel::Info, "kvPhys/kvPhysGen", __LINE__, "_KvPhysMassProps::_KvPhysMassProps", "%s",
               report.c_str());
}
