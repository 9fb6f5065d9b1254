#pragma once

// The walks of a primitive or a hierarchy through a hierarchy: each interior
// element's record bounds its subtree (tested with the record's swellInt; a
// failed test prunes the subtree), and every leaf reached goes to the
// intersection routine of the primitive pair, which registers contacts or
// hits in the QvCDRec. Each walk returns the number its routines reported.
// A HELM_NODE element is skipped with everything below it.
//
// Two hierarchies descend pair by pair: of two interior elements that meet,
// the one with the larger radius is opened (b on ties) and its children are
// paired with the other element alone, so no pair is visited twice. Faces
// are never opened there.

#include "kvPhys/CDRec.h"
#include "kvPhys/VolumeHierarchy.h"

int QvVolumeCDIsect(const Capsulef& prim, const QvvHierarchyElm* chain, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const Sphere<int32_t>& prim, const QvvHierarchyElm* chain, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const Sphere<float>& prim, const QvvHierarchyElm* chain, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const KvCDSegment& prim, const QvvHierarchyElm* chain, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const KvVec3f& prim, const QvvHierarchyElm* chain, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const QvCDOBBm4& prim, const QvvHierarchyElm* chain, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const QvvFacef32& prim, const QvvHierarchyElm* chain, QvCDRec& cdRec, int orie);
int QvVolumeCDIsect(const QvvHierarchyElm* chainA, const QvvHierarchyElm* chainB, QvCDRec& cdRec, int orie);
