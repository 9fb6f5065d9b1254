#pragma once

// The placement of the VR GUI canvas: its transform T and saved transform S
// (row-vector 4x4 matrices, DC), a scale, offsets in metres and a list of up
// to four placement modes that VRGuiCanvasCycleMode steps through. A fresh
// canvas has the list 0, 2, 1, 3 and has been cycled once, to mode 2.
//
// Modes: 0 identity; 1 held at a distance in front of the reference (the
// head); 2 tilted in front of the body at the offsets; 3 fixed in the world.
// Main dispatcher thread only.

#include "Core/Math/Matrix.h"

#include <cstdint>

using KvCanvasMatrix = TMatrix4<float>;

struct _VRGuiCanvas
{
    KvCanvasMatrix transform;
    KvCanvasMatrix saved;
    float scale = 1.0f;
    float offset[3] = {}; // metres
    float distance = 1.0f; // metres
    int32_t modes[4] = {};
    int32_t modeCount = 0;
    int32_t modePosition = 0;

    _VRGuiCanvas();
};

// out = a x inverse(b).
void RelativeTransform(KvCanvasMatrix& out, const KvCanvasMatrix& a, const KvCanvasMatrix& b);

// The list 0, 2, 1, 3 at position 0, then one cycle with identity transforms
// and scale 1.
void VRGuiCanvasResetModes(_VRGuiCanvas& canvas);
// Advances to the next mode of the list and places the canvas for it from
// the mode it leaves, with the reference transform R and the given one G.
void VRGuiCanvasCycleMode(_VRGuiCanvas& canvas, const KvCanvasMatrix& reference, const KvCanvasMatrix& given,
                          float scale);
