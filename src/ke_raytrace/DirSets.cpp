/*
 * Makes sets of unit vectors spread over a sphere, or over the half facing a main direction, by
 * pushing random starts apart. Init sizes the buffer, then tries the sample file. Only without a
 * usable one does it compute the set, drop and sort vectors for a half-sphere, and save the
 * result. InitAll fills the sets of every group and level and then the specular set, whose
 * cut-offs rely on that sorting.
 */
#include "ke_raytrace/DirSets.h"

#include "Core/File/FileStream.h"
#include "kv_t/Capacity.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"
#include "kv_t/RandTable.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

static_assert(std::endian::native == std::endian::little, "sample files hold little-endian floats");
// Sets are read and written as raw bytes, 12 per vector, so the type must have no padding.
static_assert(sizeof(KvVec3f) == 12);

namespace
{
constexpr double kPi = 3.14159265358979323846;

// The capacity counts vectors, not bytes, and must be the length the array was allocated with.
void ZeroAndFree(KvVec3f* dirs, uint32_t capacity)
{
    if (!dirs)
        return;
    std::memset(static_cast<void*>(dirs), 0, sizeof(KvVec3f) * capacity);
    delete[] dirs;
}

// std::to_chars ignores the locale, so a set has the same file name on every machine. 64
// characters hold even the largest float, which has 39 digits before the point.
std::string Fixed2(float value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

bool IsMainDirActive(const KvVec3f& mainDir)
{
    return KvLength(mainDir) > 0.001f;
}

// The vectors of a sample file when the file is usable for this set (see the
// header), else nothing; `present` tells whether there was a file at all.
std::vector<KvVec3f> ReadUsable(const std::filesystem::path& path, int32_t count, bool halfSphere,
                                const KvVec3f& mainDir, bool& present)
{
    std::error_code error;
    const uintmax_t bytes = std::filesystem::file_size(path, error);
    present = !error;
    if (error || bytes % 12 != 0 || bytes == 0 || bytes > 12 * static_cast<uintmax_t>(count))
        return {};
    const size_t n = bytes / 12;
    // A full sphere must have exactly the requested count. A half-sphere file may hold fewer,
    // since vectors were removed before it was saved.
    if (!halfSphere && n != static_cast<size_t>(count))
        return {};
    std::vector<KvVec3f> dirs(n);
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(dirs.data()), static_cast<std::streamsize>(bytes)))
        return {};
    for (size_t i = 0; i < n; ++i)
    {
        const KvVec3f& v = dirs[i];
        const bool finite = std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
        if (!finite || std::fabs(KvLength(KvVecCast<double>(v)) - 1.0) > 1e-5)
            return {};
        // These are the two properties Init gives a half-sphere set, a positive dot product and
        // descending x. InitSpecular's search depends on the order.
        if (halfSphere && (KvDot(mainDir, v) <= 0.0f || (i > 0 && v.x > dirs[i - 1].x)))
            return {};
    }
    return dirs;
}

// One pass set of the relaxation, in double precision, updating in place.
void Relax(KvVec3f* dirs, int32_t count, int32_t trials, bool mainActive, const KvVec3d& main, double exponent)
{
    std::vector<KvVec3d> p(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        p[i] = KvVecCast<double>(dirs[i]);
    // The main direction's weight of every vector changes only when the
    // vector moves: keep it per vector.
    const auto mainWeight = [&](const KvVec3d& v)
    {
        // With an exponent above 1 the weight is lowest near the main direction. For exponent 4
        // and m = 0.9999, e is about 0.006, s about 0.28 and the weight about 0.46, rising to 1
        // far away. Vectors near the main direction thus push less and end up closer together.
        // Exponent 1 gives 1 everywhere.
        const double m = std::clamp(KvDot(main, v), 0.0001, 0.9999);
        const double e = std::clamp(std::acos(m) * 0.4244131697680152, 0.0, 1.0);
        const double s = std::sqrt(std::sqrt(e));
        return exponent > 1.0 ? s + (1.0 - s) / exponent : (1.0 - s) + s * exponent;
    };
    std::vector<double> weight(static_cast<size_t>(count), 1.0);
    if (mainActive)
        for (int32_t j = 0; j < count; ++j)
            weight[j] = mainWeight(p[j]);
    for (int32_t trial = 0; trial < trials; ++trial)
        for (int32_t i = 0; i < count; ++i)
        {
            const KvVec3d pi = p[i];
            KvVec3d push{0.0, 0.0, 0.0};
            double total = 0.0;
            for (int32_t j = 0; j < count; ++j)
            {
                if (j == i)
                    continue;
                // The clamp keeps rounding from taking the dot product outside the domain of acos.
                // t then falls from nearly 1 for close vectors to nearly 0 for opposite ones.
                const double d = std::clamp(KvDot(pi, p[j]), -0.9999, 0.9999);
                const double t = std::max(1.0 - std::acos(d) / kPi, 0.0);
                double base = t < 0.0001 ? 0.0001 : std::min(t, 0.9999);
                base *= weight[j];
                // Three squarings make the eighth power, so near neighbours dominate: at 18
                // degrees t = 0.9 gives about 0.43, at 90 degrees t = 0.5 gives about 0.004.
                const double b2 = base * base, b4 = b2 * b2;
                const double w = b4 * b4;
                total += w;
                const KvVec3d diff = pi - p[j];
                // Removing the part along pi leaves a push that slides the vector over the sphere.
                // For coinciding vectors the tangent is zero, and the tiny term below avoids
                // dividing by zero.
                const KvVec3d tangent = diff - pi * KvDot(pi, diff);
                push += tangent * (w / (KvLength(tangent) + 1e-18));
            }
            // Dividing by the total makes the push a weighted mean of directions, at most about
            // one unit long however many vectors there are. The small constant covers a set of
            // one, where the total is 0.
            const KvVec3d n = pi + push / (total + 0.000001);
            double length = KvLength(n);
            if (length == 0.0)
                length = 1.0;
            // Stored as floats: later vectors see the moved one as a float.
            const KvVec3f stored = KvVecCast<float>(n / length);
            dirs[i] = stored;
            p[i] = KvVecCast<double>(stored);
            if (mainActive)
                weight[i] = mainWeight(p[i]);
        }
}
} // namespace

_KERaytrace::_DirSet::~_DirSet()
{
    ZeroAndFree(dirs, capacity);
}

// The name carries the requested count, not the number left after half-sphere removal, so the file
// can be found before the set is known. The specular set gives
// ray_dir_data_cnt1000_seed17_trials100_maindir1.00,0.00,0.00.dat.
std::string _KERaytrace::_DirSet::FileName(int32_t count, int32_t seed, int32_t trials, const KvVec3f& mainDir)
{
    return "ray_dir_data_cnt" + std::to_string(count) + "_seed" + std::to_string(seed) + "_trials" +
           std::to_string(trials) + "_maindir" + Fixed2(mainDir.x) + "," + Fixed2(mainDir.y) + "," +
           Fixed2(mainDir.z) + ".dat";
}

int _KERaytrace::_DirSet::Init(int32_t requested, int32_t seed, int32_t trials, const std::string& folder,
                               bool report, const KvVec3f& mainDir, float exponent)
{
    // A request below 1 only enlarges the buffer and leaves the set empty. Otherwise the buffer is
    // replaced only when too small, and it never shrinks.
    const int64_t wanted =
        requested < 1 ? KvGrowCapacity(std::max<int64_t>(capacity, 2) + 1) : KvGrowCapacity(requested);
    if (requested < 1 || capacity < wanted)
    {
        // The new buffer is obtained before the old one is released, so on failure the old
        // vectors, count and capacity remain.
        auto* grown = new (std::nothrow) KvVec3f[static_cast<size_t>(wanted)]();
        if (!grown)
            return -1;
        if (dirs)
            std::copy(dirs, dirs + capacity, grown);
        ZeroAndFree(dirs, capacity);
        dirs = grown;
        capacity = static_cast<uint32_t>(wanted);
    }
    else if (!dirs)
        return -1;
    count = std::max(requested, 0);
    if (count == 0)
        return 0;

    const bool mainActive = IsMainDirActive(mainDir);
    // An empty path stands for no folder and turns off both loading and saving.
    const std::filesystem::path path = folder.empty() ? std::filesystem::path()
                                                      : std::filesystem::path(folder) /
                                                            FileName(requested, seed, trials, mainDir);
    if (!path.empty())
    {
        bool present = false;
        const std::vector<KvVec3f> loaded = ReadUsable(path, count, mainActive, mainDir, present);
        if (!loaded.empty())
        {
            std::copy(loaded.begin(), loaded.end(), dirs);
            // For a half-sphere this can be less than requested, so callers must go by count.
            count = static_cast<int32_t>(loaded.size());
            kvOut.WriteStr(kvStrWithBackspaces("Dir data loaded..             "));
            return 0;
        }
        // A file that is there but short, corrupt or of another set is named,
        // so that a damaged data folder is seen; it is replaced below.
        if (present)
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warning: _KERaytrace::_DirSet::Init: '")
                .WriteStr(path.string().c_str())
                .WriteStr("' holds no usable set of ")
                .WriteInt(count)
                .WriteStr(" directions; they are computed anew.\n")
                .SetMsgType(kvMsgGrey);
    }

    for (int32_t i = 0; i < count; ++i)
        dirs[i] = kvRandTableDirection(seed + i);
    Relax(dirs, count, trials, mainActive, KvVecCast<double>(mainDir), exponent);

    if (mainActive)
    {
        int32_t removed = 0;
        for (int32_t i = 0; i < count;)
        {
            // The last vector fills the gap and i stays put, because that vector has not been
            // tested yet. This upsets the order, which the sort below then sets.
            if (KvDot(mainDir, dirs[i]) <= 0.0f)
            {
                dirs[i] = dirs[--count];
                ++removed;
            }
            else
                ++i;
        }
        std::sort(dirs, dirs + count, [](const KvVec3f& a, const KvVec3f& b) { return a.x > b.x; });
        if (report)
            kvOut.WriteStr("Note: ")
                .WriteInt(removed)
                .WriteStr(" half-sphere samples were removed (dot < 0) .. ");
    }

    // A folder that does not exist is not made: the sets then stay unsaved.
    std::error_code error;
    if (!path.empty() && count > 0 && std::filesystem::is_directory(folder, error))
        ke::FileStream::WriteFile(ke::FilePath(path), dirs, 12 * static_cast<uint64_t>(count));
    kvOut.WriteStr(kvStrWithBackspaces("Dir data calculated and saved..   "));
    return 0;
}

int _KERaytrace::_DirSets::InitSpecular(int32_t count, int32_t seed, int32_t trials, const std::string& folder,
                                        bool report)
{
    const int result = specular.Init(count, seed, trials, folder, report, KvVec3f{1.0f, 0.0f, 0.0f}, 4.0f);
    if (result < 0)
        return result;
    // For each power e this finds the first vector whose x to the power e falls below 0.01; for e
    // = 2 that is the first x below 0.1. Descending x makes all later vectors smaller still. For e
    // = 0 the power is 1, so the cut-off stays at the last index; an empty set gives -1.
    for (int32_t e = 0; e < kCutoffs; ++e)
    {
        int32_t cutoff = specular.count - 1;
        for (int32_t i = 0; i + 1 < specular.count; ++i)
            if (std::pow(std::max(static_cast<double>(specular.dirs[i].x), 0.0), e) < 0.01)
            {
                cutoff = i;
                break;
            }
        specularCutoff[e] = cutoff;
    }
    return 0;
}

void _KERaytrace::_DirSets::InitAll(const std::string& folder, int32_t firstGroup)
{
    kvOut.WriteStr("Initializing nset.. ");
    // The double remainder brings negative groups into range too: -1 becomes kGroups - 1.
    const int32_t start = ((firstGroup % kGroups) + kGroups) % kGroups;
    for (int32_t step = 0; step < kGroups; ++step)
    {
        const int32_t g = (start + step) % kGroups;
        // Sizes halve per level, 1000, 500, 250, 125, 62 and so on, but not below 4. The seed
        // depends on g and not on step, so firstGroup changes the order of the work but not the
        // sets.
        for (int32_t k = 0; k < kLevels; ++k)
            nset[g][k].Init(std::max(1000 >> k, 4), 179 * g + 29 * k, 20, folder, true, KvVec3f{0.0f, 0.0f, 0.0f},
                            1.0f);
    }
    kvOut.WriteStr("initializing specular halfsphere.. ");
    // The relaxation compares every pair in each trial, here 1000 * 999 * 100 or about 100 million
    // steps, which a usable file saves.
    InitSpecular(1000, 17, 100, folder, true);
    kvOut.WriteStr("done.\n");
}
