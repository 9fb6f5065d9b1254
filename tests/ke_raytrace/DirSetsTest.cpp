/*
 * Checks the direction sets used for sampling: how they are computed, filtered, sorted, stored and
 * read back. A set starts from the random table and is relaxed over a number of trials; with a
 * main direction only the half facing it is kept. Given a folder, Init first looks for a file
 * named after its parameters and otherwise computes the set and saves it there; an empty folder
 * name means computing only. The file tests therefore make reference sets without a folder and
 * compare raw bytes, which works because equal parameters give equal sets.
 */
#include "ke_raytrace/DirSets.h"

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "kv_t/OutputCapture.h"
#include "kv_t/RandTable.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using DirSet = _KERaytrace::_DirSet;
using DirSets = _KERaytrace::_DirSets;

// The zero vector stands for no main direction, so the set keeps its full count.
const KvVec3f kNone{0.0f, 0.0f, 0.0f};
const KvVec3f kFront{1.0f, 0.0f, 0.0f};

// A file that cannot be opened reads as an empty string, which the size and content comparisons
// then report.
std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies only the first count vectors; the storage behind them can be larger.
std::vector<KvVec3f> Vectors(const DirSet& set)
{
    return {set.dirs, set.dirs + set.count};
}

// The smallest angle between two vectors of a set: relaxation widens it.
double SmallestAngle(const std::vector<KvVec3f>& dirs)
{
    // Starts above pi, the largest value acos can return. The clamp below is needed because
    // rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
    double smallest = 4.0;
    for (size_t i = 0; i < dirs.size(); ++i)
        for (size_t j = i + 1; j < dirs.size(); ++j)
            smallest = std::min(smallest, std::acos(std::clamp(double(KvDot(dirs[i], dirs[j])), -1.0, 1.0)));
    return smallest;
}

TEST(DirSetsTest, FileNamesPrintNumbersInTheCLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The pointer from setlocale may be invalidated by the next call, so the name is copied before
    // the locale changes.
    const std::string saved = previous ? previous : "C";
    // German prints a decimal comma, which would change the file names and make saved sets
    // impossible to find. If the call fails the locale is unchanged, so leaving early needs no
    // restore.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "locales-all is missing";
    EXPECT_EQ(DirSet::FileName(1000, 0, 20, kNone), "ray_dir_data_cnt1000_seed0_trials20_maindir0.00,0.00,0.00.dat");
    EXPECT_EQ(DirSet::FileName(1000, 17, 100, kFront),
              "ray_dir_data_cnt1000_seed17_trials100_maindir1.00,0.00,0.00.dat");
    EXPECT_EQ(DirSet::FileName(7, -3, 1, KvVec3f{-0.5f, 0.25f, 12.0f}),
              "ray_dir_data_cnt7_seed-3_trials1_maindir-0.50,0.25,12.00.dat");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(DirSetsTest, RelaxationSpreadsUnitVectorsFromTheRandomTable)
{
    struct Case
    {
        int32_t count;
        uint32_t capacity;
    };
    for (const Case c : {Case{7, 8}, Case{62, 64}, Case{300, 320}})
    {
        DirSet set;
        ASSERT_EQ(set.Init(c.count, 5, 20, "", false, kNone, 1.0f), 0);
        EXPECT_EQ(set.count, c.count);
        EXPECT_EQ(set.capacity, c.capacity);
        // Rebuilds the unrelaxed directions from the seed: for count 7 and seed 5 these are table
        // indices 5 to 11. Relaxation must widen their smallest angle.
        std::vector<KvVec3f> start;
        for (int32_t i = 0; i < c.count; ++i)
            start.push_back(kvRandTableDirection(5 + i));
        for (const KvVec3f& v : Vectors(set))
            EXPECT_NEAR(KvLength(v), 1.0f, 1e-5f);
        EXPECT_GT(SmallestAngle(Vectors(set)), SmallestAngle(start)) << c.count;
    }
}

TEST(DirSetsTest, AMainDirectionKeepsTheFrontHalfInDecreasingXAndCutsOffByExponent)
{
    DirSets sets;
    const kvtest::KvOutCapture output;
    ASSERT_EQ(sets.InitSpecular(200, 17, 10, "", true), 0);
    const std::vector<KvVec3f> dirs = Vectors(sets.specular);
    ASSERT_GT(dirs.size(), 80u);
    ASSERT_LT(dirs.size(), 200u);
    for (size_t i = 0; i < dirs.size(); ++i)
    {
        EXPECT_GT(dirs[i].x, 0.0f);
        if (i > 0)
        {
            EXPECT_LE(dirs[i].x, dirs[i - 1].x);
        }
    }
    // The note reports the difference between the 200 directions requested and those kept.
    EXPECT_NE(output.Text().find("Note: " + std::to_string(200 - dirs.size()) +
                                 " half-sphere samples were removed (dot < 0) .. "),
              std::string::npos);
    // A cutoff is the index of the first direction whose x^e is below 0.01, or the last index if
    // there is none. Since x^0 is 1, entry 0 is always the last index. For e = 20 the limit is x =
    // 0.794.
    const int32_t last = sets.specular.count - 1;
    EXPECT_EQ(sets.specularCutoff[0], last);
    for (int32_t e = 1; e < DirSets::kCutoffs; ++e)
    {
        const int32_t cut = sets.specularCutoff[e];
        // At the last index the value may still be 0.01 or more, so only earlier cutoffs are
        // tested for having passed the limit.
        if (cut < last)
        {
            EXPECT_LT(std::pow(double(dirs[cut].x), e), 0.01) << e;
        }
        for (int32_t i = 0; i < cut; ++i)
            ASSERT_GE(std::pow(double(dirs[i].x), e), 0.01) << e << " " << i;
        // x is at most 1, so a higher exponent lowers every power and the cutoff can only move
        // forward in the list.
        EXPECT_LE(cut, sets.specularCutoff[e - 1]) << e;
    }
}

class DirSetFileTest : public ::testing::Test
{
protected:
    std::filesystem::path File(int32_t count, int32_t seed, int32_t trials, const KvVec3f& main) const
    {
        return m_temp.Path() / DirSet::FileName(count, seed, trials, main);
    }

    // The test framework builds a new fixture for each test, so no test can load a set that
    // another one saved.
    const ke::test::TempDir m_temp;
};

TEST_F(DirSetFileTest, AComputedSetIsSavedAndLoadedOnTheNextRun)
{
    kvtest::KvOutCapture output;
    DirSet first;
    ASSERT_EQ(first.Init(62, 3, 5, m_temp.Path().string(), false, kNone, 1.0f), 0);
    // The message is 31 characters plus 3 spaces, and 34 backspaces take the cursor back to its
    // start, so that the next message overwrites it.
    EXPECT_EQ(output.Text(), "Dir data calculated and saved..   " + std::string(34, '\b'));
    const std::string bytes = ReadBytes(File(62, 3, 5, kNone));
    // The file is the bare vectors, three 4-byte floats each and no header: 62 times 12 is 744
    // bytes.
    ASSERT_EQ(bytes.size(), 62u * 12);
    EXPECT_EQ(std::memcmp(bytes.data(), first.dirs, bytes.size()), 0);

    output.Clear();
    DirSet second;
    ASSERT_EQ(second.Init(62, 3, 5, m_temp.Path().string(), false, kNone, 1.0f), 0);
    EXPECT_EQ(output.Text(), "Dir data loaded..             " + std::string(30, '\b'));
    EXPECT_EQ(second.count, 62);
    EXPECT_EQ(std::memcmp(second.dirs, first.dirs, bytes.size()), 0);
    // The temporary file used while saving must not be left behind.
    EXPECT_FALSE(std::filesystem::exists(m_temp / ("." + File(62, 3, 5, kNone).filename().string() + ".ke.tmp")));
}

TEST_F(DirSetFileTest, UnusableFilesAreRecomputedAndRewritten)
{
    DirSet reference;
    ASSERT_EQ(reference.Init(31, 9, 5, "", false, kNone, 1.0f), 0);
    const std::string good(reinterpret_cast<const char*>(reference.dirs), 31 * 12);
    DirSet front;
    ASSERT_EQ(front.Init(62, 9, 5, "", false, kFront, 4.0f), 0);
    const std::string goodFront(reinterpret_cast<const char*>(front.dirs), front.count * 12);
    // The index counts floats, not vectors: 40 is the y of vector 13, and 9 to 11 are the whole of
    // vector 3. The bytes are taken by value, so the good data stays intact for the next case.
    const auto withFloat = [](std::string bytes, size_t index, float value)
    {
        std::memcpy(bytes.data() + 4 * index, &value, 4);
        return bytes;
    };
    struct Case
    {
        const char* what;
        bool halfSphere;
        std::string bytes;
    };
    // Each entry breaks one rule for a stored set: its size, finite values, unit length, or for a
    // front set the sign and falling order of x. Negating only x in the last front vector keeps
    // its length at 1, so the length check cannot be what rejects it.
    const Case cases[] = {
        {"empty", false, ""},
        {"one vector short", false, good.substr(0, 30 * 12)},
        {"70 % of the vectors", false, good.substr(0, 22 * 12)},
        {"one vector too many", false, good + good.substr(0, 12)},
        {"a stray byte", false, good + "x"},
        {"a NaN", false, withFloat(good, 40, std::nanf(""))},
        {"an infinity", false, withFloat(good, 40, INFINITY)},
        {"a zero vector", false, withFloat(withFloat(withFloat(good, 9, 0.0f), 10, 0.0f), 11, 0.0f)},
        {"a vector of length 1.001", false, withFloat(good, 0, reference.dirs[0].x + 0.001f)},
        {"front: the last vector behind", true,
         withFloat(goodFront, 3 * (front.count - 1), -front.dirs[front.count - 1].x)},
        {"front: x rising", true, goodFront.substr(12, 12) + goodFront.substr(0, 12) + goodFront.substr(24)},
        {"front: more than requested", true, goodFront + goodFront.substr(0, 12 * (63 - front.count))},
    };
    for (const Case& c : cases)
    {
        const KvVec3f main = c.halfSphere ? kFront : kNone;
        const int32_t count = c.halfSphere ? 62 : 31;
        const std::filesystem::path path = File(count, 9, 5, main);
        WriteBytes(path, c.bytes);
        kvtest::KvOutCapture output;
        DirSet set;
        // An unusable file is not an error for the caller: Init still returns 0, warns, and
        // replaces the file.
        ASSERT_EQ(set.Init(count, 9, 5, m_temp.Path().string(), false, main, c.halfSphere ? 4.0f : 1.0f), 0);
        EXPECT_EQ(output.Text().find("loaded"), std::string::npos) << c.what;
        EXPECT_NE(output.Text().find("Warning: _KERaytrace::_DirSet::Init: '" + path.string() +
                                     "' holds no usable set of " + std::to_string(count) +
                                     " directions; they are computed anew.\n"),
                  std::string::npos)
            << c.what;
        EXPECT_EQ(ReadBytes(path), c.halfSphere ? goodFront : good) << c.what;
    }
}

// How many directions survive the front-half filter is not known from the request, so a shorter
// file is valid here: 10 of 62 are accepted, whereas 30 of 31 are refused without a main
// direction. The first 10 vectors of a sorted set are still sorted.
TEST_F(DirSetFileTest, AShorterFrontHalfFileIsTakenWithItsCount)
{
    DirSet front;
    ASSERT_EQ(front.Init(62, 9, 5, "", false, kFront, 4.0f), 0);
    const std::string some(reinterpret_cast<const char*>(front.dirs), 10 * 12);
    WriteBytes(File(62, 9, 5, kFront), some);
    DirSet set;
    ASSERT_EQ(set.Init(62, 9, 5, m_temp.Path().string(), false, kFront, 4.0f), 0);
    EXPECT_EQ(set.count, 10);
    EXPECT_EQ(std::memcmp(set.dirs, some.data(), some.size()), 0);
}

TEST_F(DirSetFileTest, AMissingFolderIsNeverMadeAndTheSetComputedEachRun)
{
    const std::string missing = (m_temp / "missing").string();
    // The second run would print "loaded" if the first had managed to save anything.
    for (int run = 0; run < 2; ++run)
    {
        const kvtest::KvOutCapture output;
        DirSet set;
        ASSERT_EQ(set.Init(15, 1, 3, missing, false, kNone, 1.0f), 0);
        EXPECT_EQ(output.Text().find("loaded"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(DirSetFileTest, AllSetsAreComputedOnceAndThenLoaded)
{
    kvtest::KvOutCapture output;
    {
        DirSets sets;
        EXPECT_TRUE(sets.NeedsInit());
        sets.InitAll(m_temp.Path().string(), 5);
        EXPECT_FALSE(sets.NeedsInit());
    }
    const std::string first = output.Text();
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // prefix.
    EXPECT_EQ(first.rfind("Initializing nset.. ", 0), 0u);
    EXPECT_NE(first.find("initializing specular halfsphere.. "), std::string::npos);
    EXPECT_EQ(first.find("loaded"), std::string::npos);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_temp.Path()))
        files += entry.path().extension() == ".dat";
    EXPECT_EQ(files, 137u);
    EXPECT_EQ(ke::test::RunTool(ke::test::Python3() + " " + KE_RAYTRACE_CHECKS + " samples " +
                                ke::test::ShellQuote(m_temp.Path().string()))
                  .value_or("python3 or numpy failed"),
              "ok\n");

    output.Clear();
    DirSets again;
    // The second argument differs from the first run's 5 and all sets still load, so it plays no
    // part in the file names.
    again.InitAll(m_temp.Path().string(), 0);
    const std::string second = output.Text();
    EXPECT_EQ(second.find("calculated"), std::string::npos);
    size_t loads = 0;
    const std::string loaded = "Dir data loaded..";
    // Resuming one character after each hit counts every occurrence.
    for (size_t at = second.find(loaded); at != std::string::npos; at = second.find(loaded, at + 1))
        ++loads;
    EXPECT_EQ(loads, 137u);
    EXPECT_GT(again.specular.count, 400);
    // Only directions are stored, so the cutoffs must be filled in again after loading.
    EXPECT_EQ(again.specularCutoff[0], again.specular.count - 1);
    EXPECT_NE(second.find("done.\n"), std::string::npos);
}

TEST(DirSetTest, StorageGrowsKeepingItsVectors)
{
    DirSet set;
    ASSERT_EQ(set.Init(7, 0, 1, "", false, kNone, 1.0f), 0);
    const std::vector<KvVec3f> seven = Vectors(set);
    ASSERT_EQ(set.Init(0, 0, 1, "", false, kNone, 1.0f), 0);
    EXPECT_EQ(set.capacity, 16u); // KvGrowCapacity(8 + 1)
    EXPECT_EQ(set.count, 0);
    // The count is now 0, but the old vectors must have been copied into the larger storage.
    // Reading seven is within the capacity of 16.
    EXPECT_EQ(std::vector<KvVec3f>(set.dirs, set.dirs + 7), seven);
}
} // namespace
