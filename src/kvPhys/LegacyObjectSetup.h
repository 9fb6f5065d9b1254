#pragma once

// The object-level half of the legacy physics set-up: legacy objects created
// in the object world's table (QvObjWorld::Get()) and the bounding sphere of
// a collision hierarchy. The vehicle set-up derives from it and overrides
// the virtual operations. Lengths in DC. Physics thread only; the tables and
// pools take their own locks.

#include "kvPhys/CDVolume.h"

#include <cstdint>

template <typename T>
struct TMatrix4;
struct QvvHierarchyElm;
struct _QvObj2_;

namespace LegacyPhysics
{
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
};

// The cell-level word of an object of that size (DC): level L from the
// highest set bit of int(size x 3.2), 0 counting as 21, clamped to 17...21;
// bit 0, L - 1 in bits 3-7, L + 2 in bits 8-12 and bit 26.
uint32_t LegacyCellLevelWord(float size);
} // namespace LegacyPhysics
