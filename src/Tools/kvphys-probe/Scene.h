#pragma once

// kvphys-probe's scene files: physics classes, an interaction matrix and
// objects, one per line ('#' starts a comment), all lengths in DC:
//
//   class ROW                  the next class slot (from 0), its matrix row
//   matrix SHIFT BYTE...       rows of 2^SHIFT bytes, a whole number of them
//   sphere CLASS X Y Z R       a scene sphere (its bounding sphere only)
//   sphi CLASS X Y Z R         an integer sphere volume
//   capsule CLASS X Y Z DX DY DZ LENGTH R
//   box CLASS X Y Z HX HY HZ   an axis-aligned box
//   tree CLASS X Y Z R         a hierarchy of one float sphere
//   floor CLASS NX NY          a voxel segment of NX x NY cells (1 to 4) of
//                              256 DC from the origin over a floor of 16-DC
//                              voxels below z = 128, in collection 0
//   demo CLASS                 a voxel segment over layer 0 of collection 0
//                              read as the kvtool make-demo sphere's LOD 1
//                              (4 x 4 x 4 cells of 32 DC from -64 DC)
//   declare SIMPLE COMPLEX     overrides the last object's declared types
//
// Without class lines class 0 has no row and class 1 touches itself. The
// object of the n-th object line gets slot n. Positions must be integers
// inside the world cube, sizes finite and not negative, capsule directions
// not zero. Parsing reads the whole text before anything is built; a
// malformed line is named ("name:line: malformed: ...") and nothing runs.
// Objects are registered in the octree by their bounding spheres.

#include "Tools/kvphys-probe/Pairs.h"
#include "kvPhys/CDRec.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

struct _QvObj2_;

namespace kvphysprobe
{
struct SceneObject
{
    std::string shape;
    int32_t classIndex;
    std::vector<float> values;
    int declaredSimple = -1;
    int declaredComplex = -1;
    int line;
};

struct SceneFile
{
    std::vector<int32_t> classRows;
    int interactionShift = 0;
    std::vector<uint8_t> interactionMatrix;
    std::vector<SceneObject> objects;
};

bool ParseScene(std::istream& input, const std::string& name, SceneFile& scene, std::string& error);
// Fills the object and physics worlds; false with "line N: ..." when a pool
// runs dry or an object cannot be registered.
bool BuildScene(const SceneFile& scene, std::vector<_QvObj2_*>& objects, std::string& error);
// Empties and deletes both worlds.
void ClearScene();

// QvObj2CellTest with the collider class: count, hit object, t and point.
void Raycast(const KvCDSegment& segment, int32_t classIndex, std::string& out, Hash& hash);
// _KvCDObjCase of the object: count, deepest depth, normal, bestCollidee.
void Contacts(_QvObj2_& object, std::string& out, Hash& hash);
// The terrain brick cache's stores, misses, collisions, hits and hit %.
void CacheCounters(std::string& out);

// Runs "scene FILE raycast OX OY OZ DX DY DZ LENGTH [--class C]" or "scene
// FILE contacts OIDX [--repeat N] [--demo DEMO.kv]" (then the cache
// counters; --demo loads the scene file into collection 0 first) and
// returns the exit status, or -1 when argv[1] is not "scene".
int RunScene(int argc, char** argv);
} // namespace kvphysprobe
