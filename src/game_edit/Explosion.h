#pragma once

// The projectile explosion's scorch on an edit cache: inside a ragged sphere
// whose radius varies with direction between an inner and an outer radius,
// every surface voxel (visibility mask) of the cache's core box takes the
// tint scaled by its former brightness (the largest of its channels). The
// masks never change; colour cells are loaded when a voxel in them is
// scorched, marked pending for both layers, and the recoloured region goes
// to result box 2.
//
// NoiseCubeMap gives the raggedness: six square byte images of fractal
// noise, one per cube face, looked up by direction after one of 64 fixed
// rotations (made once per process from kvRandTable). High noise gives small
// bytes, a radius near the inner one. A map is read-only while effects run:
// build it before workers start; then any number of threads may sample it.

#include "game_edit/MaskLoading.h"

#include "kv_t/RandTable.h"

#include <array>
#include <cstdint>
#include <vector>

class NoiseCubeMap
{
public:
    struct Face
    {
        int u, v, normal, sign; // axes 0 x, 1 y, 2 z
    };
    static constexpr std::array<Face, 6> kFaces = {{
        {1, 2, 0, -1},
        {1, 2, 0, 1},
        {0, 2, 1, -1},
        {0, 2, 1, 1},
        {0, 1, 2, -1},
        {0, 1, 2, 1},
    }};
    // +x 1, -x 0, +y 3, -y 2, +z 5, -z 4.
    static constexpr int FaceOf(int axis, bool positive) { return 2 * axis + (positive ? 1 : 0); }

    // The face table, empty images, then Build.
    NoiseCubeMap(int32_t size, float scale, int32_t octaveBias);

    // Octaves max(1, bias + trunc(log2(size / scale))); a repeated call with
    // the same size and scale does nothing.
    void Build(int32_t size, float scale, int32_t octaveBias);
    // The byte of the face the direction points at, after rotation
    // (index & 63) when the index is not 0.
    uint8_t Sample(const KvVec3f& direction, uint32_t rotationIndex) const;

    int32_t Size() const { return m_size; }
    float Scale() const { return m_scale; }
    // Byte (column j, row i) of a face at j + i * size.
    const std::vector<uint8_t>& Image(int face) const { return m_images[size_t(face)]; }

private:
    int32_t m_size = -1;
    float m_scale = 0.0f;
    std::array<std::vector<uint8_t>, 6> m_images;
    KvNoiseOctaves m_noise{};
};

// The 64 noise rotations, row-major: M_k = Rz(pi t[3k]) Rx(pi t[3k+2])
// Ry(pi t[3k+1]) of kvRandTable t. Made on first use, then read-only.
const std::array<std::array<float, 9>, 64>& NoiseRotations();

struct ExplosionParams
{
    // The caller's explosion counter: rotation (index & 63), none for 0.
    uint32_t rotationIndex = 0;
    KvVec3f tint{0, 0, 0};
    const NoiseCubeMap* noise = nullptr;
};
