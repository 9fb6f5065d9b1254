/*
 * Checks the 16-bit normal codes, the set of 65536 directions with its file, and the tables that
 * connect them. A code packs a 7-bit X, an 8-bit Y and the sign of z; a set entry packs 16-bit x
 * and y and takes the sign of z from its index. FindNearest maps a direction to an entry among the
 * first 2^pow, and a subset map stores that answer for each code. The entries and the ready state
 * are static, so they carry over between tests of one process, and the order of the tests matters.
 */
#include "kv_t/tSampleAttr.h"

#include "kv_t/tSampleAttrInternal.h"

#include "OutputCapture.h"
#include "PythonCheck.h"
#include "Support/TempDir.h"
#include "tSampleAttrTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace KE_SAMPLE_ATTR;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, so callers compare the size or the content.
std::vector<char> ReadChars(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces an existing file. The temporary stream is closed at the end of the statement, so the
// bytes can be read back at once.
void WriteChars(const fs::path& path, const std::vector<char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Some bytes that are not a set, to see that a file is left as it was.
std::vector<char> Pattern(size_t size)
{
    // 7 is odd, so the values run through all 256 bytes before they repeat, and a shifted or
    // partly overwritten file does not compare equal.
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// A well-formed set file of random directions (odd entries z < 0): cheap to
// make, so the tests that only need some valid set do not generate one.
// Every test that loads a set loads this one.
fs::path WriteRandomSetFile(const fs::path& path)
{
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    // Entry 0 stays 0; it is not a direction, and the loop starts at 1.
    std::vector<uint32_t> entries(kvHUSetEntries, 0);
    for (int32_t i = 1; i < kvHUSetEntries; ++i)
    {
        double x, y, z, r2;
        // Points outside the unit ball are drawn again, so the directions are spread evenly
        // instead of crowding towards the corners of the cube. The lower bound keeps the division
        // by r away from zero.
        do
        {
            x = uniform(random);
            y = uniform(random);
            z = uniform(random);
            r2 = x * x + y * y + z * z;
        } while (r2 > 1.0 || r2 < 1e-6);
        const double r = std::sqrt(r2);
        // Maps -1..1 to 0..65534 with 0 at 32767, so a component fits in 16 bits.
        const auto quantised = [](double c) { return static_cast<uint32_t>(std::lround(c * 32767.0) + 32767); };
        // y goes in the high half and x in the low half. The z drawn above is needed for the
        // length only; its sign is not stored, since the entry's index decides it.
        entries[i] = quantised(y / r) << 16 | quantised(x / r);
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(entries.data()), std::streamsize(entries.size() * 4));
    return path;
}

float DistanceSquared(const KvVec3f& a, const KvVec3f& b)
{
    const KvVec3f d = a - b;
    return KvDot(d, d);
}

TEST(N16Sample, DecodeNormal)
{
    // 0x4040 is X = 64 and Y = 128, the centre of both ranges, so x and y are 0 and z is 1. Bit 15
    // turns it to -1.
    EXPECT_EQ(_N16Sample::DecodeNormal(0x4040), (KvVec3f{0, 0, 1}));
    EXPECT_EQ(_N16Sample::DecodeNormal(0xC040), (KvVec3f{0, 0, -1}));
    const KvVec3f east = _N16Sample::DecodeNormal(127 | 128 << 7); // X = 127, Y = 128
    EXPECT_NEAR(east.x, 1.0f, 1e-6f);
    EXPECT_NEAR(east.z, 0.0f, 1e-3f);
    // X runs 63 steps to either side of 64, and Y runs 127 steps to either side of 128, so 127 and
    // 255 are the ends on the positive side.
    const KvVec3f north = _N16Sample::DecodeNormal(64 | 255 << 7);
    EXPECT_NEAR(north.y, 1.0f, 1e-6f);

    // Every code the encoder can produce is a unit vector of its hemisphere.
    for (uint32_t code = 0; code < 0x10000; ++code)
    {
        // The smallest X and Y the encoder gives are 1, so codes with a 0 in either field are left
        // out.
        if ((code & 0x7F) == 0 || ((code >> 7) & 0xFF) == 0)
            continue;
        const KvVec3f n = _N16Sample::DecodeNormal(static_cast<uint16_t>(code));
        ASSERT_NEAR(KvLength(n), 1.0f, 2e-6f) << code;
        // z may be 0 on the equator whichever way the sign bit is set, so both checks allow
        // equality.
        if (code & 0x8000)
        {
            ASSERT_LE(n.z, 0.0f) << code;
        }
        else
        {
            ASSERT_GE(n.z, 0.0f) << code;
        }
    }
}

TEST(HUSet, LoadFromFileReportsWhatItCannotUse)
{
    ke::test::TempDir dir;
    kvtest::KvOutCapture out;
    const fs::path missing = dir / "missing.dat";
    EXPECT_EQ(_HUSet::LoadFromFile(missing.c_str()), -1);
    EXPECT_EQ(out.Text(), "_HUSet::LoadFromFile: Failed to open the HU set file \"" + missing.string() +
                              "\". The set will be generated.\n");

    // One byte short, one byte long and empty: the size must be exactly 65536 * 4 = 262144 bytes.
    // A wrong size gives -2, where a file that cannot be opened gives -1.
    for (size_t size : {size_t{262143}, size_t{262145}, size_t{0}})
    {
        out.Clear();
        const fs::path path = dir / ("size" + std::to_string(size) + ".dat");
        WriteChars(path, Pattern(size));
        EXPECT_EQ(_HUSet::LoadFromFile(path.c_str()), -2);
        const std::string shown = size == 262143 ? "262,143" : (size == 262145 ? "262,145" : "0");
        EXPECT_EQ(out.Text(), "_HUSet::LoadFromFile: Failed to load the HU set from file \"" + path.string() +
                                  "\". The file data is of a different size (" + shown +
                                  "B) than the target set (262,144B). The set will be generated.\n");
        EXPECT_EQ(ReadChars(path), Pattern(size));
    }
    EXPECT_EQ(kvOut.GetMsgType(), kvMsgGrey) << "these lines are not error lines";

    // Declared before the first load that succeeds, because that load overwrites the static
    // entries.
    kvtest::HUSetEntriesGuard guard;
    const fs::path valid = WriteRandomSetFile(dir / "valid.dat");
    out.Clear();
    ASSERT_EQ(_HUSet::LoadFromFile(valid.c_str()), 0);
    EXPECT_EQ(out.Text(), "");
    const std::vector<char> bytes = ReadChars(valid);
    EXPECT_EQ(std::memcmp(bytes.data(), _HUSet::entries, bytes.size()), 0);
}

TEST(HUSet, SaveToFileNeverReplacesAFile)
{
    ke::test::TempDir dir;
    kvtest::KvOutCapture out;
    const fs::path existing = dir / "existing.dat";
    WriteChars(existing, Pattern(100));
    _HUSet::SaveToFile(existing.c_str());
    EXPECT_EQ(out.Text(),
              "Error: _HUSet::SaveToFile: Failed to create the HU set file \"" + existing.string() + "\".\n");
    // The refusal must also leave the old bytes alone, so the file may not be opened in a way that
    // truncates it.
    EXPECT_EQ(ReadChars(existing), Pattern(100));
    // The error line changes the message type only for itself; afterwards it is grey again.
    EXPECT_EQ(kvOut.GetMsgType(), kvMsgGrey);

    out.Clear();
    const fs::path fresh = dir / "fresh.dat";
    _HUSet::SaveToFile(fresh.c_str());
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(fs::file_size(fresh), kvHUSetFileBytes);
}

// Checks a set file the way another program would: little-endian words in
// index order, decoded by the hemisphere of the index parity.
const char* const kSetReader = R"(import math, struct
data = open(path, 'rb').read()
print('bytes', len(data))
entries = struct.unpack('<65536I', data)
scale = 3.0518509e-05
def decode(i):
    qx, qy = entries[i] & 0xFFFF, entries[i] >> 16
    x, y = (qx - 32767) * scale, (qy - 32767) * scale
    z = math.sqrt(max(0.0, 1.0 - x * x - y * y))
    return x, y, -z if i % 2 else z
print('entry0', entries[0])
points = [None] + [decode(i) for i in range(1, 65536)]
print('not unit', sum(1 for p in points[1:] if abs(math.sqrt(sum(c * c for c in p)) - 1.0) > 1e-4))
print('wrong hemisphere', sum(1 for i in range(1, 65536) if ((points[i][2] > 0) if i % 2 else (points[i][2] < 0))))
# Every prefix of 2^k - 1 entries is spread evenly: the nearest neighbour of
# each entry lies between 0.4 and 1.5 average spacings away.
for k in (8, 9, 10):
    n = (1 << k) - 1
    subset = points[1:n + 1]
    spacing = math.sqrt(4 * math.pi / n)
    ratios = []
    for a in subset:
        ratios.append(min(math.dist(a, b) for b in subset if b is not a) / spacing)
    even = 0.4 < min(ratios) and max(ratios) < 1.5
    print('subset', k, 'even' if even else 'uneven %.3f %.3f' % (min(ratios), max(ratios)))
)";

// What the reader prints for a good set. A point with z exactly 0 counts as right for either
// parity, because the reader's hemisphere comparisons are strict.
const char* const kExpectedReading = "bytes 262144\nentry0 0\nnot unit 0\nwrong hemisphere 0\n"
                                     "subset 8 even\nsubset 9 even\nsubset 10 even\n";

// The first run without a set file generates the set and saves it there.
TEST(HUSet, AbsentFileIsGeneratedAndSaved)
{
    ke::test::TempDir dir;
    kvtest::HUSetEntriesGuard guard;
    kvtest::KvOutCapture out;
    kvtest::LogCapture log;
    const fs::path path = dir / "hu_set64k.dat";
    ASSERT_EQ(_HUSet::LoadOrGenerate(path.c_str(), 0), 0);

    EXPECT_EQ(out.Text(), "_HUSet::LoadFromFile: Failed to open the HU set file \"" + path.string() +
                              "\". The set will be generated.\n");
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].level, kvLogLevel::Error);
    EXPECT_EQ(log.Records()[0].function, "KE_SAMPLE_ATTR::_HUSet::Init");
    // The set is generated all the same, but the error is logged because both ends of a connection
    // must use identical entries. The function name in the record is Init, although this test
    // calls LoadOrGenerate.
    EXPECT_EQ(log.Records()[0].message, "The HU normal set must be present - a newly generated one would not match "
                                        "the one our VVs and server and/or client(s) require");

    // Read into memory here, because the static entries are overwritten further down and the saved
    // bytes are compared with them twice.
    const std::vector<char> saved = ReadChars(path);
    ASSERT_EQ(saved.size(), kvHUSetFileBytes);
    EXPECT_EQ(std::memcmp(saved.data(), _HUSet::entries, saved.size()), 0);

    // Entries 1..255 are the relaxed first level on its own.
    _DirSetHelper firstLevel;
    ASSERT_EQ(firstLevel.PrepareSet(8, 8, 0), 0);
    // Overwrites entries 0 to 255 with a first level made on its own. Equality with the saved
    // bytes shows that generating all the later levels left it unchanged, and that generation is
    // repeatable.
    _HUSet::QuantizeFromHelper(firstLevel);
    EXPECT_EQ(std::memcmp(saved.data(), _HUSet::entries, 256 * 4), 0);

    // A missing interpreter fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    if (!kvtest::HasPython3())
        FAIL() << "python3 is not installed (package python3)";
    const auto reading = kvtest::RunPython(dir / "read_set.py", "path = r'" + path.string() + "'\n" + kSetReader);
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(*reading, kExpectedReading);
}

// A set file of the wrong size is reported and kept: a set is generated for
// this run only, so the same report comes on every run.
TEST(HUSet, WrongSizeFileIsKeptAndReported)
{
    ke::test::TempDir dir;
    kvtest::HUSetEntriesGuard guard;
    kvtest::KvOutCapture out;
    kvtest::LogCapture log;
    const fs::path path = dir / "hu_set64k.dat";
    // One byte short of a full set, so the file opens but is refused by its size.
    WriteChars(path, Pattern(262143));
    ASSERT_EQ(_HUSet::LoadOrGenerate(path.c_str(), 0), 0);

    EXPECT_EQ(out.Text(), "_HUSet::LoadFromFile: Failed to load the HU set from file \"" + path.string() +
                              "\". The file data is of a different size (262,143B) than the target set (262,144B)."
                              " The set will be generated.\n");
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].function, "KE_SAMPLE_ATTR::_HUSet::Init");
    EXPECT_EQ(ReadChars(path), Pattern(262143)) << "the file stays as it was";

    // Entry 0 is left out of the length check: a stored 0 would decode to x = y = -1, which is not
    // a unit vector.
    EXPECT_EQ(_HUSet::entries[0], 0u);
    for (int32_t i = 1; i < kvHUSetEntries; ++i)
        ASSERT_NEAR(KvLength(_HUSet::DecodeEntry(i)), 1.0f, 1e-4f) << i;
}

TEST(HUSet, SubsetMapNeedsAReadySet)
{
    // These tests have no step that makes a ready set unready again, so the failure can be seen
    // only before the first successful Init of the process.
    if (_HUSet::IsReady())
        GTEST_SKIP() << "an earlier test of this process made the set ready";
    kvtest::KvOutCapture out;
    EXPECT_EQ(_N16Sample::_NLUT::_InitHUSubsetMap(10), -1);
    EXPECT_EQ(out.Text(), "Error: _N16Sample::_NLUT::_InitHUSubsetMap: Can't init _N16Sample to hyperuniform subset "
                          "map while hyperuniform set not ready.\n");
    EXPECT_EQ(kvOut.GetMsgType(), kvMsgGrey);
}

// The set made ready from the random set file (at once when an earlier test
// of this process did so).
class HUSetReady : public ::testing::Test
{
protected:
    // Runs before each test of the fixture. The first call loads the file; later ones return 0 at
    // once and leave the new file unused. With ASSERT a failed Init stops the test before its body
    // runs.
    void SetUp() override
    {
        const fs::path path = WriteRandomSetFile(m_dir / "random_set.dat");
        ASSERT_EQ(_HUSet::Init(path.c_str(), 0), 0);
    }

    ke::test::TempDir m_dir;
};

TEST_F(HUSetReady, LookupTables)
{
    ASSERT_TRUE(_HUSet::IsReady());
    // The path does not exist, so a result of 0 shows that it was not even tried.
    EXPECT_EQ(_HUSet::Init("no such file", 0), 0) << "a ready set stays";

    struct Expected
    {
        int32_t pow, variant, res, size;
    };
    // res doubles when the subset grows fourfold, which keeps the number of entries per cell about
    // level: 9 for 2^8, 36 for 2^12 and 144 for 2^16. Variant 1 halves the cells once more, to
    // 288.
    for (const Expected& e : {Expected{8, 0, 9, 301}, {12, 0, 36, 6107}, {16, 0, 144, 97717}, {16, 1, 288, 390865}})
    {
        const _SampleLookupHT& table = _SampleLookupHT::Table(e.pow, e.variant);
        EXPECT_EQ(table.res, e.res) << e.pow << " " << e.variant;
        EXPECT_EQ(table.size, e.size) << e.pow << " " << e.variant;
        EXPECT_FLOAT_EQ(table.cellSize, 2.0f / e.res);
    }

    // Every entry of a subset is chained once, in increasing index order.
    const _SampleLookupHT& table = _SampleLookupHT::Table(10, 0);
    std::vector<int> seen(1024, 0);
    // head gives the first entry of a bucket, next the one after it, and a negative index ends the
    // chain. Because previous starts at 0, entry 0 fails the check if it was chained, and a chain
    // that loops back fails instead of running forever.
    for (int32_t b = 0; b < table.size; ++b)
        for (int32_t e = table.head[b], previous = 0; e >= 0; previous = e, e = table.next[e])
        {
            ASSERT_GT(e, previous);
            ++seen[e];
        }
    EXPECT_EQ(seen[0], 0);
    // Together with seen[0] == 0 this accounts for all 1024 places: none is missing and none sits
    // in two chains.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), 1023);
}

TEST_F(HUSetReady, FindNearestWithinTheCellsAround)
{
    std::mt19937 random(99);
    std::normal_distribution<float> normal;
    for (int32_t pow : {8, 11})
    {
        const _SampleLookupHT& table = _SampleLookupHT::Table(pow, 0);
        const int32_t last = (1 << pow) - 1;
        int32_t checked = 0;
        for (int trial = 0; trial < 300; ++trial)
        {
            // Three normally distributed components, once divided by their length, give directions
            // spread evenly over the sphere.
            KvVec3f v{normal(random), normal(random), normal(random)};
            v = v / KvLength(v);
            int32_t examined = 0;
            const int32_t found = _SampleLookupHT::FindNearest(v, pow, &examined);
            ASSERT_GE(found, 1);
            ASSERT_LE(found, last);
            EXPECT_GT(examined, 0);

            // The reference answer comes from comparing v with each entry of the subset, without
            // the table.
            int32_t nearest = 1;
            for (int32_t e = 2; e <= last; ++e)
                if (DistanceSquared(v, _HUSet::DecodeEntry(e)) < DistanceSquared(v, _HUSet::DecodeEntry(nearest)))
                    nearest = e;
            int32_t vx, vy, vz, nx, ny, nz;
            // The table looks at nearby cells, so it promises the true nearest entry only if that
            // entry lies in the block of 3 x 3 x 3 cells around v. Other trials are checked for a
            // valid index alone.
            table.CellOf(v, vx, vy, vz);
            table.CellOf(_HUSet::DecodeEntry(nearest), nx, ny, nz);
            // The search always covers the 27 cells around v.
            if (std::abs(vx - nx) <= 1 && std::abs(vy - ny) <= 1 && std::abs(vz - nz) <= 1)
            {
                // Distances are compared, not indices, because two entries can be equally near.
                EXPECT_EQ(DistanceSquared(v, _HUSet::DecodeEntry(found)),
                          DistanceSquared(v, _HUSet::DecodeEntry(nearest)));
                ++checked;
            }
        }
        // Guards against the condition above turning down most of the 300 trials, which would let
        // the test pass with little checked.
        EXPECT_GT(checked, 200) << pow;
    }
    // 17 is above the largest subset, 2^16, and gives -1 instead of an index.
    EXPECT_EQ(_SampleLookupHT::FindNearest({0, 0, 1}, 17), -1);
    // Huge components count as their sign, NaN as 0.
    for (const KvVec3f& axis : {KvVec3f{1, 0, 0}, KvVec3f{0, -1, 0}})
        EXPECT_EQ(_SampleLookupHT::FindNearest(axis * 1e30f, 11), _SampleLookupHT::FindNearest(axis, 11));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(_SampleLookupHT::FindNearest({nan, 1, nan}, 11), _SampleLookupHT::FindNearest({0, 1, 0}, 11));
}

TEST_F(HUSetReady, SubsetMaps)
{
    kvtest::KvOutCapture out;
    ASSERT_EQ(_N16Sample::_NLUT::_InitHUSubsetMap(8), 0);
    const _N16Sample::_NLUT& slot = _N16Sample::_NLUT::slots[0];
    ASSERT_NE(slot.map, nullptr);
    // The size counts entry 0, so the map's values run up to 255.
    EXPECT_EQ(slot.size, 256);
    EXPECT_EQ(slot.pow, 8);
    // Code 0 is not a normal, as the encoder never gives it, and it maps to entry 0, which is not
    // a direction.
    EXPECT_EQ(slot.map[0], 0);
    // A stride of 97 tests 676 codes instead of 65535. Being odd, it still varies X, Y and the
    // sign bit.
    for (uint32_t code = 1; code < 0x10000; code += 97)
        ASSERT_EQ(slot.map[code], static_cast<uint16_t>(_SampleLookupHT::FindNearest(
                                      _N16Sample::DecodeNormal(static_cast<uint16_t>(code)), 8)))
            << code;

    // The same address after a second call means the map was kept, so pointers into it stay
    // usable.
    uint16_t* const built = slot.map;
    EXPECT_EQ(_N16Sample::_NLUT::_InitHUSubsetMap(8), 0);
    EXPECT_EQ(slot.map, built) << "kept, not rebuilt";
    EXPECT_EQ(out.Text(), "");

    EXPECT_EQ(_N16Sample::_NLUT::_InitHUSubsetMap(17), -1);
    EXPECT_EQ(out.Text(), "Error: _N16Sample::_NLUT::_InitHUSubsetMap: Can't init _N16Sample to hyperuniform subset "
                          "map of size=17, hyperuniform set size pow range is <8, 16>.\n");
    out.Clear();
    EXPECT_EQ(_N16Sample::_NLUT::_InitHUSubsetMap(7), -1);
    EXPECT_NE(out.Text().find("size=7,"), std::string::npos);
    EXPECT_EQ(kvOut.GetMsgType(), kvMsgGrey);
}
TEST(N16Sample, NormalCodesBothWays)
{
    struct Case
    {
        KvVec3f v;
        uint16_t code;
    };
    // The codes are X + 128 * Y, plus 32768 for negative z: {1, 0, 0} is 127 + 128 * 128 = 16511,
    // and {0, -1, 0} is 64 + 128 * 1 = 192.
    const Case cases[] = {{{1, 0, 0}, 16511}, {{-1, 0, 0}, 16385}, {{0, 1, 0}, 32704},
                          {{0, -1, 0}, 192},   {{0, 0, 1}, 16448},   {{0, 0, -1}, 49216},
                          // Rounding past unit length keeps the pole.
                          {{0, 1.0000001f, 0}, 32704}, {{0, -1.0000001f, 0}, 192}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(_N16Sample::EncodeNormal(c.v), c.code);
        const KvVec3f back = _N16Sample::DecodeNormal(c.code);
        EXPECT_NEAR(back.x, c.v.x, 1e-3f);
        EXPECT_NEAR(back.y, c.v.y, 1e-3f);
        EXPECT_NEAR(back.z, c.v.z, 1e-3f);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With x, y and z all 0 the code is the centre one, 16448, the same as for {0, 0, 1}.
    EXPECT_EQ(_N16Sample::EncodeNormal({nan, nan, nan}), 16448) << "NaN components count as 0";
    // Round trips elsewhere stay close and never give 0.
    const KvVec3f v{0.6f, -0.48f, 0.64f};
    const uint16_t code = _N16Sample::EncodeNormal(v);
    EXPECT_NE(code, 0);
    const KvVec3f back = _N16Sample::DecodeNormal(code);
    // Both vectors have unit length, so this is the cosine of the angle between them; 0.998 allows
    // about 3.6 degrees.
    EXPECT_NEAR(back.x * v.x + back.y * v.y + back.z * v.z, 1.0f, 2e-3f);
}

TEST(N16Sample, DecodedCodesEncodeWithinOneStepOverTheSphere)
{
    int checked = 0;
    for (int i = 0; i <= 36; ++i)
        for (int j = 0; j < 72; ++j)
        {
            // Steps of 5 degrees both ways, with y as the polar axis: 37 * 72 = 2664 directions
            // before the ones near z = 0 are skipped.
            const float polar = 3.1415927f * float(i) / 36.0f, azimuth = 3.1415927f * float(j) / 36.0f;
            const KvVec3f v{std::sin(polar) * std::cos(azimuth), std::cos(polar), std::sin(polar) * std::sin(azimuth)};
            // The sign bit of a direction in the z = 0 plane is a coin toss.
            if (std::fabs(v.z) < 0.05f)
                continue;
            const uint16_t code = _N16Sample::EncodeNormal(v);
            const uint16_t again = _N16Sample::EncodeNormal(_N16Sample::DecodeNormal(code));
            SCOPED_TRACE(testing::Message() << "polar " << i << " azimuth " << j << " code " << code);
            // Decoding and encoding again may round to the neighbouring step, so X and Y may
            // differ by 1, but the hemisphere must not change.
            EXPECT_LE(std::abs((code & 0x7f) - (again & 0x7f)), 1);
            EXPECT_LE(std::abs(((code >> 7) & 0xff) - ((again >> 7) & 0xff)), 1);
            EXPECT_EQ(code & 0x8000, again & 0x8000);
            ++checked;
        }
    // Makes sure that the skip above leaves out only a small part of the 2664 directions.
    EXPECT_GT(checked, 2000);
}

} // namespace
