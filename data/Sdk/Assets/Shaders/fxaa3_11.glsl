// The FXAA 3.11 quality edge search over a colour frame: find the local
// luma contrast, skip pixels below the thresholds, pick the edge direction,
// walk along the edge both ways until the luma gradient ends, and blend
// with the neighbour across the edge by how far the pixel lies from the
// nearer edge end, or by the sub-pixel estimate where that is larger.

const float kFxaaSubpix = 0.75;
const float kFxaaEdgeThreshold = 0.166;
const float kFxaaEdgeThresholdMin = 0.0833;
const int kFxaaSearchSteps = 12;
const float kFxaaStepSizes[12] = float[12](1.0, 1.0, 1.0, 1.0, 1.0, 1.5, 2.0, 2.0, 2.0, 2.0, 4.0, 8.0);

float FxaaLuma(vec3 rgb)
{
    return dot(rgb, vec3(0.299, 0.587, 0.114));
}

float FxaaLumaAt(sampler2D frame, vec2 uv)
{
    return FxaaLuma(textureLod(frame, uv, 0.0).rgb);
}

vec3 FxaaPixel(sampler2D frame, vec2 uv, vec2 rcpFrame)
{
    vec3 rgbM = textureLod(frame, uv, 0.0).rgb;
    float lumaM = FxaaLuma(rgbM);
    float lumaS = FxaaLumaAt(frame, uv + vec2(0.0, rcpFrame.y));
    float lumaE = FxaaLumaAt(frame, uv + vec2(rcpFrame.x, 0.0));
    float lumaN = FxaaLumaAt(frame, uv - vec2(0.0, rcpFrame.y));
    float lumaW = FxaaLumaAt(frame, uv - vec2(rcpFrame.x, 0.0));

    float rangeMax = max(max(max(lumaS, lumaE), max(lumaN, lumaW)), lumaM);
    float rangeMin = min(min(min(lumaS, lumaE), min(lumaN, lumaW)), lumaM);
    float range = rangeMax - rangeMin;
    if (range < max(kFxaaEdgeThresholdMin, rangeMax * kFxaaEdgeThreshold))
        return rgbM;

    float lumaNW = FxaaLumaAt(frame, uv - rcpFrame);
    float lumaSE = FxaaLumaAt(frame, uv + rcpFrame);
    float lumaNE = FxaaLumaAt(frame, uv + vec2(rcpFrame.x, -rcpFrame.y));
    float lumaSW = FxaaLumaAt(frame, uv + vec2(-rcpFrame.x, rcpFrame.y));

    // Sub-pixel aliasing: how far the centre stands out of its neighbours.
    float lumaNS = lumaN + lumaS;
    float lumaWE = lumaW + lumaE;
    float lumaCorners = lumaNW + lumaNE + lumaSW + lumaSE;
    float subpixA = (2.0 * (lumaNS + lumaWE) + lumaCorners) / 12.0;
    float subpixB = clamp(abs(subpixA - lumaM) / range, 0.0, 1.0);
    float subpixC = (-2.0 * subpixB + 3.0) * subpixB * subpixB;
    float subpix = subpixC * subpixC * kFxaaSubpix;

    float edgeHorz = abs(lumaNW + lumaNE - 2.0 * lumaN) + 2.0 * abs(lumaWE - 2.0 * lumaM) +
                     abs(lumaSW + lumaSE - 2.0 * lumaS);
    float edgeVert = abs(lumaNW + lumaSW - 2.0 * lumaW) + 2.0 * abs(lumaNS - 2.0 * lumaM) +
                     abs(lumaNE + lumaSE - 2.0 * lumaE);
    bool horzSpan = edgeHorz >= edgeVert;

    float lengthSign = horzSpan ? rcpFrame.y : rcpFrame.x;
    float lumaNeg = horzSpan ? lumaN : lumaW;
    float lumaPos = horzSpan ? lumaS : lumaE;
    float gradientNeg = abs(lumaNeg - lumaM);
    float gradientPos = abs(lumaPos - lumaM);
    bool pairNeg = gradientNeg >= gradientPos;
    float gradient = max(gradientNeg, gradientPos);
    float lumaPair = pairNeg ? lumaNeg : lumaPos;
    if (pairNeg)
        lengthSign = -lengthSign;

    // Walk along the edge, half a pixel towards the steeper neighbour.
    vec2 posB = uv;
    vec2 offNP = horzSpan ? vec2(rcpFrame.x, 0.0) : vec2(0.0, rcpFrame.y);
    if (horzSpan)
        posB.y += lengthSign * 0.5;
    else
        posB.x += lengthSign * 0.5;
    float lumaEdge = (lumaM + lumaPair) * 0.5;
    float gradientScaled = gradient * 0.25;
    bool lumaMLTZero = lumaM - lumaEdge < 0.0;

    vec2 posN = posB - offNP * kFxaaStepSizes[0];
    vec2 posP = posB + offNP * kFxaaStepSizes[0];
    float lumaEndN = FxaaLumaAt(frame, posN) - lumaEdge;
    float lumaEndP = FxaaLumaAt(frame, posP) - lumaEdge;
    bool doneN = abs(lumaEndN) >= gradientScaled;
    bool doneP = abs(lumaEndP) >= gradientScaled;
    for (int i = 1; i < kFxaaSearchSteps && !(doneN && doneP); ++i)
    {
        if (!doneN)
        {
            posN -= offNP * kFxaaStepSizes[i];
            lumaEndN = FxaaLumaAt(frame, posN) - lumaEdge;
            doneN = abs(lumaEndN) >= gradientScaled;
        }
        if (!doneP)
        {
            posP += offNP * kFxaaStepSizes[i];
            lumaEndP = FxaaLumaAt(frame, posP) - lumaEdge;
            doneP = abs(lumaEndP) >= gradientScaled;
        }
    }

    float dstN = horzSpan ? uv.x - posN.x : uv.y - posN.y;
    float dstP = horzSpan ? posP.x - uv.x : posP.y - uv.y;
    bool directionN = dstN < dstP;
    float dst = min(dstN, dstP);
    float spanLength = dstP + dstN;
    // Only the end whose luma moves away from the centre's side counts.
    bool goodSpan = ((directionN ? lumaEndN : lumaEndP) < 0.0) != lumaMLTZero;
    float pixelOffset = goodSpan ? 0.5 - dst / spanLength : 0.0;
    float offset = max(pixelOffset, subpix);

    vec2 posM = uv;
    if (horzSpan)
        posM.y += offset * lengthSign;
    else
        posM.x += offset * lengthSign;
    return textureLod(frame, posM, 0.0).rgb;
}
