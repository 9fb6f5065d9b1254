#pragma once

// kescene octree-check: the scene's mesh octree at the scale of a large
// scene against brute force. Prints one line per check ("ok ..." or
// "FAILED ...") and gives 0 when every check held, 1 otherwise.

#include <cstdint>

namespace ke::kescene
{
// meshes random boxes from seed: small ones, ones on the split planes of the
// first levels, touching pairs and ones wholly outside the root cube; then
// queries box queries and as many view frusta, each compared as a set with
// brute force and checked for meshes reported twice; then the split of the
// 33rd item, a depth-10 leaf holding many, and the memory figure.
int OctreeCheck(uint32_t meshes, uint32_t seed, uint32_t queries);
} // namespace ke::kescene
