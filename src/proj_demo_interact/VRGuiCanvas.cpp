/*
 * Places the GUI canvas by stepping through a cyclic mode list, where each new transform depends
 * on the mode being left as well as the one entered. The constructor resets the list, and the
 * reset itself runs one cycle.
 */
#include "proj_demo_interact/VRGuiCanvas.h"

#include "Core/Math/Vector.h"
#include "kvPhys/PhysMath.h"

#include <numbers>

namespace
{

KvCanvasMatrix TranslatedZ(float z)
{
    return KvCanvasMatrix::Translation(TVector3<float>{0.0f, 0.0f, z});
}
} // namespace

_VRGuiCanvas::_VRGuiCanvas()
{
    VRGuiCanvasResetModes(*this);
}

void RelativeTransform(KvCanvasMatrix& out, const KvCanvasMatrix& a, const KvCanvasMatrix& b)
{
    out = a * b.GetInverted();
}

void VRGuiCanvasResetModes(_VRGuiCanvas& canvas)
{
    canvas.modes[0] = 0;
    canvas.modes[1] = 2;
    canvas.modes[2] = 1;
    canvas.modes[3] = 3;
    canvas.modeCount = 4;
    canvas.modePosition = 0;
    VRGuiCanvasCycleMode(canvas, KvCanvasMatrix(), KvCanvasMatrix(), 1.0f);
}

void VRGuiCanvasCycleMode(_VRGuiCanvas& canvas, const KvCanvasMatrix& reference, const KvCanvasMatrix& given,
                          float scale)
{
    if (canvas.modeCount <= 0)
        return;
    const int32_t current = canvas.modes[canvas.modePosition];
    // Wraps at the end of the list: from position 3 of four modes, (3 + 1) % 4 is 0. The early
    // return above keeps the divisor from being zero.
    canvas.modePosition = (canvas.modePosition + 1) % canvas.modeCount;
    const int32_t next = canvas.modes[canvas.modePosition];
    canvas.scale = scale;
    KvCanvasMatrix& t = canvas.transform;
    KvCanvasMatrix& s = canvas.saved;
    const float d = canvas.distance * kvphys::kDcPerMetre;
    switch (next)
    {
    case 0:
        t = KvCanvasMatrix();
        s = KvCanvasMatrix();
        break;
    case 1:
        if (current == 0)
            RelativeTransform(t, TranslatedZ(-d), reference);
        else if (current == 2)
            RelativeTransform(t, t * given, reference);
        else if (current == 3)
            t = s;
        s = KvCanvasMatrix();
        break;
    case 2:
    {
        const float k = kvphys::kDcPerMetre * scale;
        // With row vectors the leftmost factor applies first: a quarter turn about X, then -30
        // degrees about Y, then the move by the scaled offsets.
        t = KvCanvasMatrix::RotationX(std::numbers::pi_v<float> / 2.0f) *
            KvCanvasMatrix::RotationY(-std::numbers::pi_v<float> / 6.0f) *
            KvCanvasMatrix::Translation(
                TVector3<float>{canvas.offset[0] * k, canvas.offset[1] * k, canvas.offset[2] * k});
        s = t * given;
        break;
    }
    case 3:
        if (current == 0 || current == 1)
            t = TranslatedZ(-d * scale);
        else if (current == 2)
            RelativeTransform(t, given * t, reference);
        else
            break;
        // Keeps the canvas relative to the reference as it is now; a later step from mode 3 to
        // mode 1 takes this back as its transform.
        RelativeTransform(s, t, reference);
        break;
    default:
        break;
    }
}
