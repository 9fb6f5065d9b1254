#pragma once

// The dynamic record (the body) of a simulated physics object: mass,
// volume, gravity scale, centre of mass and the inverse inertia in the
// cheapest of four forms that keeps the tensor's shape. The record lives
// in the physics world's dynamic-properties table; its inertia operations
// are defined by the physics module (kvPhys KineticProps.cpp). A plain
// record: no locks.

#include <cstdint>
#include <string>

struct KvPhysDynamicProps
{
    // Bits 0-1 of flags: the inverse-inertia form.
    enum InertiaForm : uint32_t
    {
        kInertiaNone = 0,
        kInertiaScalar = 1,
        kInertiaDiagonal = 2,
        kInertiaFull = 3,
    };

    uint32_t flags;
    int32_t reserved;
    float mass;
    float invMass;
    // m^3.
    float volume;
    // The mass sampler's shape code and the word after it, 0 for a sphere
    // standing in for a body without samples.
    int32_t shapeCode;
    int32_t shapeWord;
    // The mean edge of the mass samples, m.
    float meanSampleEdge;
    // The object set-up writes 1.
    float gravityScale;
    // 1 when centreOfMass is not (0, 0, 0).
    int32_t hasCentreOfMass;
    // Object coordinates, m.
    float centreOfMass[3];
    // Scalar: element 0; diagonal: elements 0-2; full: a 3x3 row by row.
    float invInertia[9];

    uint32_t Form() const { return flags & 3u; }
    // Full inverse when an off-diagonal element exceeds offDiagonalRatio x
    // the smallest diagonal element; else the diagonal reciprocals when the
    // largest diagonal element lies more than spreadRatio (offDiagonalRatio
    // when negative) x the middle above it; else 1 / middle.
    void SetInertia(const float inertia[9], float offDiagonalRatio, float spreadRatio);
    // The inertia's diagonal, (1, 1, 1) without a form.
    void GetInertiaDiagonal(float out[3]) const;
    std::string InverseInertiaText() const;
};
