#pragma once

// The pair walk: one collider primitive against a chain of candidate
// physics objects, every contact or hit going into the QvCDRec. A candidate
// is tested unless it is the collider itself (reported), asleep (kinetic
// properties present and not awake; static objects always count), outside
// the collider's reach with the record's swellLeft, or of a class the
// collider's interaction row does not touch (class 0 or below, a class the
// table does not hold, a collider class without a row: nothing). Then its
// volume-type code picks a pre-test and an intersection routine; a
// candidate whose world volume structure does not hold what its code
// promises, or whose voxel segment names no layer with both LODs, is
// skipped and reported under the walk's limiters.
//
// Every walk consumes its chain: links go back to their pool as they are
// read and each candidate's collection mark is cleared. Walks with a
// hierarchy use their primitive for the bounding and pre-tests only.
// Physics thread only.

#include "kvPhys/CDRec.h"
#include "kvPhys/CDVolume.h"
#include "kvPhys/SceneCell.h"
#include "kvPhys/VolumeHierarchy.h"

#include <cstdint>

// With a collider object its bounding sphere bounds the walk; without one
// the primitive does.
void _KvCD(_QvObj2_* collider, int32_t classIndex, const Sphere<int32_t>& prim, SceneCell::EntryLink* chain,
           QvCDRec& cdRec);
void _KvCD(_QvObj2_* collider, int32_t classIndex, const Sphere<int32_t>& prim, const QvvHierarchyElm* hierarchy,
           SceneCell::EntryLink* chain, QvCDRec& cdRec);
void _KvCD(_QvObj2_* collider, int32_t classIndex, const Capsulef& prim, SceneCell::EntryLink* chain,
           QvCDRec& cdRec);
void _KvCD(_QvObj2_* collider, int32_t classIndex, const Capsulef& prim, const QvvHierarchyElm* hierarchy,
           SceneCell::EntryLink* chain, QvCDRec& cdRec);
void _KvCD(_QvObj2_* collider, int32_t classIndex, const QvCDOBBm4& prim, SceneCell::EntryLink* chain,
           QvCDRec& cdRec);
void _KvCD(_QvObj2_* collider, int32_t classIndex, const QvCDOBBm4& prim, const QvvHierarchyElm* hierarchy,
           SceneCell::EntryLink* chain, QvCDRec& cdRec);
void _KvCD(_QvObj2_* collider, int32_t classIndex, const Sphere<float>& prim, SceneCell::EntryLink* chain,
           QvCDRec& cdRec);
void _KvCD(_QvObj2_* collider, int32_t classIndex, const KvCDSegment& prim, SceneCell::EntryLink* chain,
           QvCDRec& cdRec);
void _KvCD(_QvObj2_* collider, int32_t classIndex, const KvVec3f& prim, SceneCell::EntryLink* chain,
           QvCDRec& cdRec);

// The collider object against the objects of the scene cells around its
// primitive, grown by swellLeft, with its own class; hierarchy may be null.
// Nothing runs when the cells hold no object.
void KvCDWalkSceneSphere(_QvObj2_& collider, const Sphere<int32_t>& prim, const QvvHierarchyElm* hierarchy,
                         QvCDRec& cdRec);
void KvCDWalkSceneCapsule(_QvObj2_& collider, const Capsulef& prim, const QvvHierarchyElm* hierarchy,
                          QvCDRec& cdRec);
void KvCDWalkSceneBox(_QvObj2_& collider, const QvCDOBBm4& prim, const QvvHierarchyElm* hierarchy, QvCDRec& cdRec);

// The segment against the objects of the scene cells it crosses.
void QvObj2CellTest(const KvCDSegment& segment, int32_t classIndex, QvCDRec& cdRec);
// One sample against one object; nothing is tested when no chain link can
// be had.
void QvObj2SphereTest(const Sphere<float>& sphere, int32_t classIndex, _QvObj2_* object, QvCDRec& cdRec);
void QvObj2PointTest(const KvVec3f& point, int32_t classIndex, _QvObj2_* object, QvCDRec& cdRec);
