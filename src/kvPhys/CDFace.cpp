/*
 * Meets spheres, segments and points with a one-sided or two-sided view of a flat triangle or
 * quad. Sphere queries first measure the distance to the plane, then Classify picks the interior,
 * an edge or a corner, and the face's flags decide whether that edge or corner may be touched.
 * Segment queries find where the line crosses the plane and check that point against the edges.
 * Contacts and hits go into the caller's QvCDRec, whose present depth or hit distance limits what
 * is accepted. Distances rely on unit normals and unit edge directions.
 */
#include "kvPhys/CDFace.h"

#include "kvPhys/CDPairTests.h"
#include "kvPhys/PhysReport.h"
#include "kv_t/PrintStream.h"

#include <algorithm>

namespace
{
// Where the sphere's centre lies when seen along the face normal.
enum class Region
{
    Interior,
    Corner,
    Edge,
};

struct FaceFeature
{
    Region region;
    // For the interior it is 0 and carries no meaning.
    int index;   // the corner, or the edge's first corner
    KvVec3f point;
};

// Also the number of edges, since edge i starts at corner i.
int Corners(const QvvFacef32& face)
{
    return face.quad ? 4 : 3;
}

// Signed: positive on the side the normal points to.
float PlaneDistance(const QvvFacef32& face, const KvVec3f& x)
{
    return KvDot(face.normal, x) - KvDot(face.normal, face.vertex[0]);
}

// Also the distance of x from the edge's line within the face plane.
float EdgeOutside(const QvvFacef32& face, int i, const KvVec3f& x)
{
    // Positive outside, which requires the corners to run clockwise seen from the normal's side.
    // With normal +z and edge direction +x, a point 2 along +y from the edge's corner gives +2.
    return KvDot(face.normal, KvCross(face.edgeDir[i], x - face.vertex[i]));
}

// Every comparison here is written so that a NaN (a broken face or
// primitive) lands on the side that meets nothing: outside an edge, beyond
// the reach, behind the plane.
bool Outside(const QvvFacef32& face, int i, const KvVec3f& x)
{
    return !(EdgeOutside(face, i, x) <= 0.0f);
}

const KvVec3f& EdgeEnd(const QvvFacef32& face, int i)
{
    // The last edge wraps round to corner 0: for edge 2 of a triangle, (2 + 1) % 3 is 0.
    return face.vertex[(i + 1) % Corners(face)];
}

KvVec3f ClampOnEdge(const QvvFacef32& face, int i, const KvVec3f& c)
{
    const KvVec3f& a = face.vertex[i];
    const float u = KvDot(c - a, face.edgeDir[i]);
    if (u <= 0.0f)
        return a;
    // Measuring back from the end avoids needing the edge's length. On an edge from x = 0 to x =
    // 4, a centre at x = 6 is 2 past the end and gives the corner at 4.
    if (KvDot(c - EdgeEnd(face, i), face.edgeDir[i]) > 0.0f)
        return EdgeEnd(face, i);
    return a + face.edgeDir[i] * u;
}

FaceFeature Corner(const QvvFacef32& face, int i)
{
    return {Region::Corner, i, face.vertex[i]};
}

FaceFeature Edge(const QvvFacef32& face, int i, const KvVec3f& c)
{
    return {Region::Edge, i, ClampOnEdge(face, i, c)};
}

// The first test of the sequence that applies wins; interior leaves the
// point for the caller to project.
FaceFeature Classify(const QvvFacef32& face, const KvVec3f& c)
{
    // Edges i - 1 and i share corner i, so being outside both selects that corner. Edge 0 is
    // checked against both its neighbours first; later branches therefore need to look only at the
    // following edge. For a triangle, outside edges 0 and 2 means corner 0, outside edge 2 alone
    // means edge 2.
    const int last = Corners(face) - 1;
    if (Outside(face, 0, c))
    {
        if (Outside(face, 1, c))
            return Corner(face, 1);
        if (Outside(face, last, c))
            return Corner(face, 0);
        return Edge(face, 0, c);
    }
    if (Outside(face, 1, c))
        return Outside(face, 2, c) ? Corner(face, 2) : Edge(face, 1, c);
    if (Outside(face, 2, c))
        return face.quad && Outside(face, 3, c) ? Corner(face, 3) : Edge(face, 2, c);
    if (face.quad && Outside(face, 3, c))
        return Edge(face, 3, c);
    return {Region::Interior, 0, c};
}

bool FeatureAllowed(const QvvFacef32& face, const FaceFeature& f)
{
    // Bits 24 to 27 of the flags enable corners 0 to 3 and bits 28 to 31 edges 0 to 3; edge 1 is
    // bit 29. A clear bit suppresses the contact.
    const int bit = (f.region == Region::Corner ? 24 : 28) + f.index;
    return (face.flags >> bit & 1u) != 0;
}

float LineDistanceSq(const QvvFacef32& face, int i, const KvVec3f& c)
{
    // The cross product with a unit direction has the length of the perpendicular, so this
    // measures to the endless line; callers must deal with the edge's ends.
    const KvVec3f v = KvCross(face.edgeDir[i], c - face.vertex[i]);
    return KvDot(v, v);
}

float DistanceSq(const KvVec3f& a, const KvVec3f& b)
{
    const KvVec3f d = a - b;
    return KvDot(d, d);
}

// Each unserved member has its own counter; it reports at calls 1, 1001, ...
struct NotBuilt
{
    const char* message;
    int calls = 0;

    void Report()
    {
        if (calls++ % 1000 == 0)
            kvphys::PrintReport(kvMsgGrey, {message});
    }
};

NotBuilt isectCapsule{"QvVolumeCDIsect(Capsulef& prim, QvvFacef32& face, QvCDRec& cd_rec, int orie) not implemented yet!\n"};
NotBuilt testCapsule{"QvVolumeCDTest(Capsulef& prim, QvvFacef32& face, int swell) not implemented yet!\n"};
NotBuilt isectPoint{"QvVolumeCDIsect(Vec3f& prim, QvvFacef32& face, QvCDRec& cd_rec, int orie) not implemented yet!\n"};
NotBuilt isectBox{"QvVolumeCDIsect(QvCDOBBm4& prim, QvvFacef32& face, QvCDRec& cd_rec, int orie) not implemented yet!\n"};
NotBuilt testBox{"QvVolumeCDTest(QvOBBm4& prim, QvvFacef32& face, int swell) not implemented yet!\n"};
NotBuilt isectFace{"QvVolumeCDIsect(QvvFacef32& prim, QvvFacef32& face, QvCDRec& cd_rec, int orie) not implemented yet!\n"};
NotBuilt testFace{"QvVolumeCDTest(QvvFacef32& prim, QvvFacef32& face, int swell) not implemented yet!\n"};

Sphere<float> ToFloat(const Sphere<int32_t>& s)
{
    // Integers beyond 16,777,216 in size may be rounded here, as a float holds 24 significant
    // bits.
    return {float(s.x), float(s.y), float(s.z), float(s.r)};
}

bool InsideAllEdges(const QvvFacef32& face, const KvVec3f& x, float swell)
{
    // Each edge is moved outward by swell on its own, so at a corner a point farther than swell
    // from the vertex can still pass.
    for (int i = 0; i < Corners(face); ++i)
        if (!(EdgeOutside(face, i, x) <= swell))
            return false;
    return true;
}
} // namespace

int QvVolumeCDIsect(const Sphere<float>& prim, const QvvFacef32& face, QvCDRec& cdRec, int orie)
{
    const KvVec3f c{prim.x, prim.y, prim.z};
    const float g = prim.r;
    const float sigma = float(cdRec.swellInt);
    const float d0 = PlaneDistance(face, c);
    // A centre behind the face gets no contact, and one exactly at the reach gets none either.
    if (!(d0 >= 0.0f && d0 < sigma + g))
        return 0;
    const FaceFeature f = Classify(face, c);
    if (f.region != Region::Interior)
    {
        if (!FeatureAllowed(face, f))
            return 0;
        // The plane distance alone does not bound the distance to an edge, so a sphere far out
        // sideways is dropped here; a corner goes on without such a check.
        if (f.region == Region::Edge && !(LineDistanceSq(face, f.index, c) < (sigma + g) * (sigma + g)))
            return 0;
        // The face's point comes first in this call, so the side number is swapped.
        return QvVolumeCDIsectPointSphere(f.point, c, g, cdRec, 1 - orie);
    }
    const KvVec3f p = c - face.normal * d0;
    CountCDStat(kCDStatPointSphere);
    CountCDStat(kCDStatPointSphereHits);
    // Radius 5, swell 1 and a centre 4 above the plane give depth 2.
    const float d = sigma + g - d0;
    // Only a deeper contact than the record holds is taken; otherwise the sum, the count and the
    // points stay unchanged.
    if (cdRec.depth >= d)
        return 0;
    cdRec.TakePointContactDepth(d);
    // Points from side 0 toward side 1: with the sphere on side 0 that is against the face normal.
    cdRec.normal = orie == 0 ? -face.normal : face.normal;
    cdRec.normalSum += cdRec.normal * d;
    const int faceSide = 1 - orie;
    // The face side gets the centre's projection on the plane, the sphere side its own centre and
    // its lowest point toward the face.
    cdRec.sideSphere[faceSide].centre = p;
    cdRec.sidePoint[faceSide] = p;
    cdRec.sideSphere[orie].centre = c;
    cdRec.sidePoint[orie] = c - face.normal * g;
    cdRec.bestCollidee = cdRec.collidee;
    ++cdRec.count;
    return 1;
}

int QvVolumeCDIsect(const Sphere<int32_t>& prim, const QvvFacef32& face, QvCDRec& cdRec, int orie)
{
    return QvVolumeCDIsect(ToFloat(prim), face, cdRec, orie);
}

int QvVolumeCDIsect(const Capsulef& prim, const QvvFacef32& face, QvCDRec& cdRec, int orie)
{
    const KvVec3f p1 = prim.p0 + prim.dir * prim.length;
    const int first = QvVolumeCDIsect(Sphere<float>{prim.p0.x, prim.p0.y, prim.p0.z, prim.radius}, face, cdRec, orie);
    // The second end meets the record as the first left it, so over the interior it registers only
    // if it is deeper.
    const int second = QvVolumeCDIsect(Sphere<float>{p1.x, p1.y, p1.z, prim.radius}, face, cdRec, orie);
    isectCapsule.Report();
    return first || second ? 1 : 0;
}

int QvVolumeCDIsect(const KvCDSegment& prim, const QvvFacef32& face, QvCDRec& cdRec, int /*orie*/)
{
    const float k = KvDot(prim.dir, face.normal);
    // Only a segment running against the normal can hit; the margin also keeps the divisor below
    // away from zero.
    if (!(k <= -0.00001f))
        return 0;
    const float d0 = PlaneDistance(face, prim.origin);
    // Compares the height with the descent over the usable length, so nothing is divided yet. From
    // height 10 with k = -0.5, t would be 20, so a hitT of 15 rejects it (10 > 7.5).
    if (!(d0 >= 0.0f && d0 <= std::min(prim.length, cdRec.hitT) * -k))
        return 0;
    const float t = d0 / -k;
    if (!InsideAllEdges(face, prim.origin + prim.dir * t, 0.0f))
        return 0;
    CountCDStat(kCDStatSegFaceHits);
    cdRec.AddHit(prim, t);
    // Set after AddHit, so the face normal is what remains in hitOffset.
    cdRec.hitOffset = face.normal;
    return 1;
}

int QvVolumeCDIsect(const KvVec3f&, const QvvFacef32&, QvCDRec&, int)
{
    isectPoint.Report();
    return 0;
}

int QvVolumeCDIsect(const QvCDOBBm4&, const QvvFacef32&, QvCDRec&, int)
{
    isectBox.Report();
    return 0;
}

int QvVolumeCDIsect(const QvvFacef32&, const QvvFacef32&, QvCDRec&, int)
{
    isectFace.Report();
    return 0;
}

int QvVolumeCDTest(const Sphere<float>& prim, const QvvFacef32& face, int swell)
{
    const KvVec3f c{prim.x, prim.y, prim.z};
    const float rho = float(swell) + prim.r;
    const float rhoSq = rho * rho;
    const float d0 = PlaneDistance(face, c);
    // Unlike the contact query, a sphere just touching at the full reach counts.
    if (!(d0 >= 0.0f && d0 <= rho))
        return 0;
    const FaceFeature f = Classify(face, c);
    // Over the interior the plane distance already is the distance to the face.
    if (f.region == Region::Interior)
        return 1;
    if (!FeatureAllowed(face, f))
        return 0;
    if (f.region == Region::Corner)
        return DistanceSq(c, face.vertex[f.index]) <= rhoSq ? 1 : 0;
    const KvVec3f& a = face.vertex[f.index];
    const KvVec3f& b = EdgeEnd(face, f.index);
    const KvVec3f& dir = face.edgeDir[f.index];
    if (!(LineDistanceSq(face, f.index, c) <= rhoSq))
        return 0;
    // At an acute corner the edge region extends past the edge's end, where the line may be near
    // but the corner is not; there the distance to the corner decides.
    if (KvDot(c - a, dir) < 0.0f && DistanceSq(c, a) > rhoSq)
        return 0;
    if (KvDot(c - b, dir) > 0.0f && DistanceSq(c, b) > rhoSq)
        return 0;
    return 1;
}

int QvVolumeCDTest(const Sphere<int32_t>& prim, const QvvFacef32& face, int swell)
{
    return QvVolumeCDTest(ToFloat(prim), face, swell);
}

int QvVolumeCDTest(const Capsulef&, const QvvFacef32&, int)
{
    testCapsule.Report();
    return 0;
}

int QvVolumeCDTest(const KvCDSegment& prim, const QvvFacef32& face, int swell)
{
    const float k = KvDot(prim.dir, face.normal);
    if (!(k <= -0.00001f))
        return 0;
    const float d0 = PlaneDistance(face, prim.origin);
    // Swell lets the segment stop short of the plane: from height 10 straight down with length 8,
    // swell 2 passes and swell 1 does not. The crossing point below may then lie beyond the
    // segment's end.
    if (!(d0 >= 0.0f && d0 - float(swell) <= -k * prim.length))
        return 0;
    const float t = d0 / -k;
    return InsideAllEdges(face, prim.origin + prim.dir * t, float(swell)) ? 1 : 0;
}

int QvVolumeCDTest(const KvVec3f& prim, const QvvFacef32& face, int swell)
{
    const float d = PlaneDistance(face, prim);
    // Both signs are checked, so a point counts on either side of the face, unlike spheres and
    // segments.
    if (!(d <= float(swell) && -d <= float(swell)))
        return 0;
    return InsideAllEdges(face, prim, float(swell)) ? 1 : 0;
}

int QvVolumeCDTest(const QvCDOBBm4&, const QvvFacef32&, int)
{
    testBox.Report();
    return 0;
}

int QvVolumeCDTest(const QvvFacef32&, const QvvFacef32&, int)
{
    testFace.Report();
    return 0;
}
