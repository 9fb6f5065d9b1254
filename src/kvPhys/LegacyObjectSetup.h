#pragma once

// The object-level half of the legacy physics set-up: legacy objects created
// in the object world's table (QvObjWorld::Get()) and the bounding sphere of
// a collision hierarchy. The vehicle set-up derives from it and overrides
// the virtual operations. Lengths in DC. Physics thread only; the tables and
// pools take their own locks.

#include "kvPhys/CDVolume.h"

#include <cstdint>
#include <vector>

template <typename T>
struct TMatrix4;
struct QvvHierarchyElm;
struct _QvObj2_;
struct KvPhysDynamicProps;

namespace LegacyPhysics
{
// One collision primitive for debug drawing.
struct LegacyPrimitiveRecord
{
    enum : uint8_t
    {
        kSphere = 1,
        kCapsule = 2,
        kFace = 4,
    };
    uint8_t kind;
    uint8_t flags; // bit 0: a leaf (nothing below it)
    // 0 the bounding sphere, 1 the simple volume, then the hierarchy levels.
    uint16_t depth;
    float colour[4];
    // Sphere x, y, z, r; capsule start, direction, length, radius; or the
    // 32 words of a face. Values past the primitive's stay 0.
    float data[32];
};

class LegacyObjectSetup
{
public:
    virtual ~LegacyObjectSetup() = default;

    // The sphere around (0, 0, 0) that holds every sphere and capsule of the
    // chain and below (an element with children stands for its children);
    // faces and data-less nodes count for nothing. The centre never moves.
    virtual Sphere<float> ComputeBoundingSphere(const QvvHierarchyElm* chain);
    // A new object with the transform (identity when null), no volumes, no
    // material or dynamic properties, its scene-cell level chosen by size
    // (DC) and its position record at the transform's truncated translation
    // with radius size. Its index, or -1 with nothing left taken when the
    // object table, a pool or the name's string table is exhausted: callers
    // stop building on -1.
    virtual int32_t CreateLegacyObject(const char* name, const TMatrix4<float>* transform, float size);
    // Replaces the object's volumes by two new ones (never slot 0) holding
    // copies of the hierarchy (the caller keeps and frees its own), the
    // local one as given and the world one through the object's frame, both
    // empty when hierarchy is null. The sphere around the object's position
    // that holds the world copy. When a slot, pool or copy runs dry the
    // object is left without volumes (both indices -1) and the radius is 0.
    virtual Sphere<float> SetLegacyObjectCDVolume(_QvObj2_& object, const QvvHierarchyElm* hierarchy);
    // Moves the object into domain d (clamped to the scheduler's domains)
    // with new kinetic properties, or into none for d <= -1024; gives it a
    // cleared dynamic-properties record when it has none, marks it (flag
    // bit 15) and puts it into the scene cells. The scheduler's result of
    // adding it, or -1 when no object, kinetic or dynamic record can be had.
    virtual int SetLegacyObjectDomain(int32_t objectIndex, int32_t domain);
    // The tyre material ("dynamic/articulated/vehicle/tire/normal...", -1
    // when the table has none) and dynamic properties of a wheel of that
    // diameter (m) and mass (kg): a solid disc's scalar inverse inertia
    // 1 / (0.5 diameter^2 mass). 0, or -1 when no dynamic record can be had.
    virtual int SetLegacyTireMaterial(_QvObj2_& object, float diameter, float mass);
    // The object's material (-1 when material names no entry) and its
    // dynamic properties sampled over its collision volume with the
    // physical material's density (100 kg/m^3 without one) x densityFactor
    // and a budget of samples; the inertia is scaled by inertiaFactor.
    // Fewer than 4 samples inside give a warning and a sphere of the
    // object's radius (at least 0.25 m) instead. 0, or -1 when no dynamic
    // record can be had.
    virtual int RecomputeLegacyObjectDynProps(_QvObj2_& object, int32_t material, uint64_t samples,
                                              float densityFactor, float inertiaFactor);
    // The hull ("dynamic/articulated/vehicle/hull/normal...") and a part
    // take the hull material and their dynamic properties from it.
    virtual int SetLegacyHullMaterial(_QvObj2_& object, uint64_t samples, float densityFactor, float inertiaFactor);
    virtual int SetLegacyPartMaterial(_QvObj2_& object, uint64_t samples, float densityFactor, float inertiaFactor);
    // Both leave the object with two empty volumes.
    virtual Sphere<float> ClearLegacyWheelCDVolume(_QvObj2_& object);
    virtual Sphere<float> ClearLegacyPartCDVolume(_QvObj2_& object);

    // Appends the object's primitives from its world or local volume: its
    // bounding sphere (depth 0), its simple volume (depth 1) and its
    // hierarchy depth first, each level coloured by volumeColour's alpha
    // over a six-colour palette; leavesOnly skips the elements with
    // children. Nothing for index -1. A simple or complex kind that has no
    // primitive is left out, with a warning the first time each.
    void ExportPrimitives(int32_t objectIndex, std::vector<LegacyPrimitiveRecord>& out, bool worldSpace,
                          bool leavesOnly, const float sphereColour[4], const float volumeColour[4]) const;
};

// The object's dynamic properties, null when its index names none.
KvPhysDynamicProps* GetLegacyDynProps(const _QvObj2_& object);
// The object's dynamic properties, a cleared record in a new slot when its
// index names none; null, the index left as it was, when the table or its
// pool is dry.
KvPhysDynamicProps* AcquireLegacyDynProps(_QvObj2_& object);

// The first entry of the physics world's materials, in index order, whose
// name begins with prefix; -1 for none.
int32_t FindLegacyMaterial(const char* prefix);

// The cell-level word of an object of that size (DC): level L from the
// highest set bit of int(size x 3.2), 0 counting as 21, clamped to 17...21;
// bit 0, L - 1 in bits 3-7, L + 2 in bits 8-12 and bit 26.
uint32_t LegacyCellLevelWord(float size);
} // namespace LegacyPhysics
