#pragma once

// The growth rule of the voxel model's growable arrays: the capacity to give
// an array that must hold n elements. 0 for n <= 0; n itself when it is a
// power of two; the next power of two below 32; otherwise, with p the
// largest power of two below n, the smallest of 1.5p and 2p (n below 256) or
// of 1.25p, 1.5p, 1.75p and 2p (from 256 on) that holds n.

#include <cstdint>

int64_t KvGrowCapacity(int64_t n);
