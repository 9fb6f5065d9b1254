// The rounded clip of "uiClipData": up to four shapes that a fragment must
// lie inside and a mask that it must lie outside. A shape is its centre and
// half extents, x and y radii and corner curves per corner (top-left,
// top-right, bottom-right, bottom-left); a curve k makes the corner a
// superellipse of exponent 2^k. Coverage is antialiased over one pixel.

float uiShapeCoverage(vec2 p, vec4 box, vec4 radiusX, vec4 radiusY, vec4 curve)
{
    vec2 halfSize = box.zw;
    if (halfSize.x <= 0.0 || halfSize.y <= 0.0)
        return 0.0;
    vec2 d = p - box.xy;
    int c = d.x < 0.0 ? (d.y < 0.0 ? 0 : 3) : (d.y < 0.0 ? 1 : 2);
    vec2 radius = min(vec2(radiusX[c], radiusY[c]), halfSize);
    vec2 a = abs(d);
    vec2 q = a - (halfSize - radius);
    if (radius.x > 0.0 && radius.y > 0.0 && q.x > 0.0 && q.y > 0.0)
    {
        vec2 n = q / radius;
        float e = exp2(clamp(curve[c], -4.0, 8.0));
        float r = pow(pow(n.x, e) + pow(n.y, e), 1.0 / e);
        return clamp(0.5 - (r - 1.0) * min(radius.x, radius.y), 0.0, 1.0);
    }
    return clamp(0.5 - max(a.x - halfSize.x, a.y - halfSize.y), 0.0, 1.0);
}

float uiClipCoverage(vec2 p)
{
    float coverage = 1.0;
    int count = int(uiClipData[0].x + 0.5);
    for (int i = 0; i < 4; ++i)
    {
        if (i < count)
            coverage *= uiShapeCoverage(p, uiClipData[1 + 4 * i], uiClipData[2 + 4 * i], uiClipData[3 + 4 * i],
                                        uiClipData[4 + 4 * i]);
    }
    return coverage * (1.0 - uiShapeCoverage(p, uiClipData[17], uiClipData[18], uiClipData[19], uiClipData[20]));
}
