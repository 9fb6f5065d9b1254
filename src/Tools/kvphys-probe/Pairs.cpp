/*
 * Turns text lines into shape pairs, then runs each pair through a quick overlap test and, for
 * most kinds, a full intersection, reporting the results as text and as a running hash. ParsePairs
 * checks how many numbers a line holds, and RunPair relies on that, because its Reader takes
 * numbers in order without checking for the end. The collision counters in CDStats are global, so
 * RunPair copies them first and reports only what changed. The hash carries over from pair to
 * pair, so it depends on their order as well as their results.
 */
#include "Tools/kvphys-probe/Pairs.h"

#include "kvPhys/CDPairTests.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/QvJoint.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace kvphysprobe
{
// Takes the word's bytes from low to high by shifting, so the result doesn't depend on the
// machine's byte order: 0x01020304 goes in as 04, 03, 02, 01.
void Hash::Add(uint32_t word)
{
    for (int i = 0; i < 4; ++i)
    {
        value ^= (word >> (8 * i)) & 0xffu;
        value *= 16777619u;
    }
}

// Hashes the bit pattern rather than the value, so 0.0 and -0.0 give different hashes although
// they compare equal.
void Hash::Add(float f)
{
    Add(std::bit_cast<uint32_t>(f));
}

void Hash::Add(const KvVec3f& v)
{
    Add(v.x);
    Add(v.y);
    Add(v.z);
}

namespace
{

// Numbers each kind takes.
const std::map<std::string, size_t>& Arity()
{
    // Each count is the sum of what RunPair reads for that kind. For seg-caps that is 7 for the
    // segment, 8 for the capsule, then swell and hitT, 17 in all. A change to the reads in RunPair
    // needs the same change here. "list" is absent because its length varies.
    static const std::map<std::string, size_t> arity = {
        {"sphi-sphi", 9},  {"sphf-sphi", 9}, {"point-sphi", 8}, {"seg-sphi", 13}, {"seg-caps", 17},
        {"caps-caps", 17}, {"sphf-caps", 13}, {"sphf-box", 14}, {"seg-box", 18},  {"box-box", 19},
        {"frame", 10},
    };
    return arity;
}

// Nine significant digits are enough to tell any two different finite floats apart, so a printed
// value can be read back exactly.
std::string Text(float f)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", double(f));
    return buffer;
}

std::string Text(const KvVec3f& v)
{
    return "(" + Text(v.x) + "," + Text(v.y) + "," + Text(v.z) + ")";
}

// The whole word must be used up: "1.5x" fails because end stops at the x. errno is cleared first
// because strtof sets it on a range error but doesn't reset it on success, so an old ERANGE would
// reject a good number.
bool ParseFloat(const std::string& word, float& out)
{
    errno = 0;
    char* end = nullptr;
    out = std::strtof(word.c_str(), &end);
    return end && *end == 0 && end != word.c_str() && errno != ERANGE;
}

} // namespace

// Appends to pairs without clearing it. On failure the pairs from earlier lines stay in the
// vector, so the caller must look at the result before using them.
bool ParsePairs(std::istream& input, const std::string& name, std::vector<Pair>& pairs, std::string& error)
{
    std::string text;
    for (int line = 1; std::getline(input, text); ++line)
    {
        // Cutting the comment before the split lets one follow the numbers, and turns a
        // comment-only line into a blank one, which is skipped but still counted.
        if (const size_t hash = text.find('#'); hash != std::string::npos)
            text.resize(hash);
        std::istringstream words(text);
        Pair pair{{}, {}, line};
        if (!(words >> pair.kind))
            continue;
        std::string word;
        while (words >> word)
        {
            float value;
            if (!ParseFloat(word, value))
            {
                error = name + ":" + std::to_string(line) + ": malformed: '" + word + "' is not a number";
                return false;
            }
            pair.values.push_back(value);
        }
        const auto arity = Arity().find(pair.kind);
        // The first number of a list is its limit, a whole number from 0 to 1024. The range is
        // tested before the cast to int, so the cast can't overflow; 2.5 becomes 2, differs from
        // itself and is refused.
        const bool listOk = pair.kind == "list" && !pair.values.empty() && pair.values[0] >= 0 &&
                            pair.values[0] <= 1024 && float(int(pair.values[0])) == pair.values[0];
        if (pair.kind == "list" ? !listOk : (arity == Arity().end() || arity->second != pair.values.size()))
        {
            error = name + ":" + std::to_string(line) + ": malformed: " + pair.kind + " with " +
                    std::to_string(pair.values.size()) + " numbers";
            return false;
        }
        pairs.push_back(std::move(pair));
    }
    return true;
}

namespace
{
// Reads the pair's numbers in order.
struct Reader
{
    const std::vector<float>& v;
    size_t at = 0;

    float F() { return v[at++]; }
    int I() { return kvphys::TruncToInt(F()); }
    // The order of reads matters here and in the functions below. Separate declarators and braced
    // lists are evaluated left to right, whereas the arguments of an ordinary call may be
    // evaluated in any order and could swap the numbers.
    KvVec3f V()
    {
        const float x = F(), y = F();
        return {x, y, F()};
    }
    Sphere<int32_t> Sphi()
    {
        const KvVec3f c = V();
        return {kvphys::TruncToInt(c.x), kvphys::TruncToInt(c.y), kvphys::TruncToInt(c.z), I()};
    }
    Sphere<float> Sphf()
    {
        const KvVec3f c = V();
        return {c.x, c.y, c.z, F()};
    }
    KvCDSegment Seg()
    {
        const KvVec3f o = V(), d = V();
        return {o, d, F()};
    }
    Capsulef Caps()
    {
        const KvVec3f p0 = V(), d = V();
        const float length = F();
        return {p0, d, length, F()};
    }
    // The box rotation lives in storage that outlasts the box.
    QvCDOBBm4 Box(TMatrix4<float>& rotation)
    {
        const KvVec3f centre = V(), half = V(), angles = V();
        const TMatrix3<float> r = QvJoint::Rotation(angles);
        // The loop fills only the upper-left 3x3 part, so the last row and column keep their
        // identity values.
        rotation.SetIdentity();
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 3; ++c)
                rotation(row, c) = r(row, c);
        return {centre, half, &rotation};
    }
};

void PrintRecord(const QvCDRec& rec, std::string& out, Hash& hash)
{
    out += " count=" + std::to_string(rec.count) + " depth=" + Text(rec.depth) + " normal=" + Text(rec.normal) +
           " side0=" + Text(rec.sidePoint[0]) + " side1=" + Text(rec.sidePoint[1]) + " hitT=" + Text(rec.hitT);
    hash.Add(static_cast<uint32_t>(rec.count));
    hash.Add(rec.depth);
    hash.Add(rec.normal);
    hash.Add(rec.sidePoint[0]);
    hash.Add(rec.sidePoint[1]);
    hash.Add(rec.hitT);
}

} // namespace

// "frame" and "list" print their own results and return early, without the pre flag, record or
// counters. The other kinds share the ending at the bottom.
void RunPair(const Pair& pair, std::string& out, Hash& hash)
{
    int32_t before[kCDStatsCount];
    std::memcpy(before, CDStats, sizeof before);
    Reader in{pair.values};
    QvCDRec rec;
    bool pre = false;
    out += std::to_string(pair.line) + ": " + pair.kind;
    const std::string& k = pair.kind;
    TMatrix4<float> rotationA, rotationB;
    if (k == "frame")
    {
        QvJointf frame;
        QvJoint::Reset(frame, 3u | uint32_t(in.I() & 7) << kQvJointKindShift);
        frame.offset = in.V();
        frame.angles = in.V();
        const KvVec3f p = QvJoint::ToParent(frame, in.V());
        out += " point=" + Text(p) + "\n";
        hash.Add(p);
        return;
    }
    if (k == "list")
    {
        rec.contactList.maxHits = int32_t(pair.values[0]);
        out += " added=";
        for (size_t i = 1; i < pair.values.size(); ++i)
        {
            // Position and normal are the same for each contact, so only the depth varies. A null
            // return is shown as 0, meaning the contact was not added.
            const bool added = rec.AddContact({0, 0, 0}, {0, 0, 1}, pair.values[i]) != nullptr;
            out += added ? "1" : "0";
            hash.Add(uint32_t(added));
        }
        out += " depths=";
        for (const QvCDContactNode* node = rec.contactList.hitChain; node; node = node->next)
        {
            out += (node == rec.contactList.hitChain ? "" : ",") + Text(node->value.key);
            hash.Add(node->value.key);
        }
        out += "\n";
        return;
    }
    if (k == "sphi-sphi" || k == "sphf-sphi" || k == "point-sphi")
    {
        // Only the chosen side of each conditional reads numbers, so a kind uses up just its own
        // and the following reads stay in step. A point becomes a sphere of radius 0.
        const KvVec3f point = k == "point-sphi" ? in.V() : KvVec3f{};
        const Sphere<float> a = k == "point-sphi" ? Sphere<float>{point.x, point.y, point.z, 0} : in.Sphf();
        const Sphere<int32_t> b = in.Sphi();
        const int swell = in.I();
        rec.Init(float(swell), 0.0f);
        const Sphere<int32_t> ai{kvphys::TruncToInt(a.x), kvphys::TruncToInt(a.y), kvphys::TruncToInt(a.z),
                                 kvphys::TruncToInt(a.r)};
        if (k == "sphi-sphi")
        {
            pre = QvVolumeCDTestSphiSphi(ai, b, swell);
            QvVolumeCDIsect(ai, b, rec, 0);
        }
        else if (k == "sphf-sphi")
        {
            pre = QvVolumeCDTestSphfSphi(a, b, swell);
            QvVolumeCDIsect(a, b, rec, 0);
        }
        else
        {
            pre = QvVolumeCDTestPointSphi(point, b, swell);
            QvVolumeCDIsectPointSphere(point, {float(b.x), float(b.y), float(b.z)}, float(b.r), rec, 0);
        }
    }
    else if (k == "seg-sphi" || k == "seg-caps" || k == "seg-box")
    {
        const KvCDSegment s = in.Seg();
        const Sphere<int32_t> sphere = k == "seg-sphi" ? in.Sphi() : Sphere<int32_t>{};
        const Capsulef capsule = k == "seg-caps" ? in.Caps() : Capsulef{};
        const QvCDOBBm4 box = k == "seg-box" ? in.Box(rotationA) : QvCDOBBm4{};
        const int swell = in.I();
        rec.Init(float(swell), 0.0f);
        // Set after Init, so nothing Init writes can replace the number from the file.
        rec.hitT = in.F();
        if (k == "seg-sphi")
        {
            pre = QvVolumeCDTestSegSphi(s, sphere, swell);
            QvVolumeCDIsect(s, sphere, rec);
        }
        else if (k == "seg-caps")
        {
            pre = QvVolumeCDTestSegCaps(s, capsule, swell);
            QvVolumeCDIsectSegCaps(s, capsule, rec);
        }
        else
        {
            pre = QvVolumeCDTestSegBox(s, box, swell);
            QvVolumeCDIsectSegBox(s, box, rec);
        }
    }
    else if (k == "caps-caps")
    {
        const Capsulef a = in.Caps(), b = in.Caps();
        const int swell = in.I();
        rec.Init(float(swell), 0.0f);
        pre = QvVolumeCDTestCapsCapsPre(a, b, swell);
        QvVolumeCDIsect(a, b, rec, 0);
    }
    else if (k == "sphf-caps")
    {
        const Sphere<float> a = in.Sphf();
        const Capsulef b = in.Caps();
        const int swell = in.I();
        rec.Init(float(swell), 0.0f);
        // This test takes one combined radius: a swell of 4 and a sphere of radius 10 give 14.
        pre = QvVolumeCDTestCapsPointPre({a.x, a.y, a.z}, float(swell) + a.r, b);
        QvVolumeCDIsectSphereCaps({a.x, a.y, a.z}, a.r, b, rec, 0, true);
    }
    else if (k == "sphf-box")
    {
        const Sphere<float> a = in.Sphf();
        const QvCDOBBm4 box = in.Box(rotationA);
        const int swell = in.I();
        rec.Init(float(swell), 0.0f);
        pre = QvVolumeCDTestSphereBox(a, box, swell);
        QvVolumeCDIsectSphereBox(a, box, rec, 0);
    }
    else
    {
        // Each box keeps a pointer to its rotation, so two boxes need two matrices; with one, both
        // would take the second rotation. This kind runs only the overlap test, so the record is
        // printed as Init left it.
        const QvCDOBBm4 a = in.Box(rotationA), b = in.Box(rotationB);
        const int swell = in.I();
        rec.Init(float(swell), 0.0f);
        pre = QvVolumeCDTestBoxBox(a, b, swell);
    }
    out += pre ? " pre=1" : " pre=0";
    hash.Add(uint32_t(pre));
    PrintRecord(rec, out, hash);
    out += " stats=";
    bool first = true;
    // Counters that didn't change are left out. The index is hashed with the amount, so the same
    // change in another counter gives a different hash.
    for (int i = 0; i < kCDStatsCount; ++i)
        if (const int32_t delta = CDStatSpent(CDStats[i], before[i]))
        {
            out += (first ? "" : ",") + std::to_string(i) + ":" + std::to_string(delta);
            hash.Add(uint32_t(i));
            hash.Add(uint32_t(delta));
            first = false;
        }
    out += "\n";
}
} // namespace kvphysprobe
