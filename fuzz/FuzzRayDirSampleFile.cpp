// A ray-direction sample file from outside, loaded by a set of 15 vectors
// with or without a main direction (the first byte chooses): whatever the
// file holds, the set ends with finite unit vectors, the full count without
// a main direction and 1 to 15 in front of (1, 0, 0) in decreasing x with
// one, and the file is then exactly those vectors.

#include "FuzzCheck.h"
#include "ke_raytrace/DirSets.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const bool front = (data[0] & 1) != 0;
    const KvVec3f main = front ? KvVec3f{1.0f, 0.0f, 0.0f} : KvVec3f{0.0f, 0.0f, 0.0f};
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kvfuzz-dirset-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / _KERaytrace::_DirSet::FileName(15, 4, 2, main);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

    _KERaytrace::_DirSet set;
    KE_FUZZ_CHECK(set.Init(15, 4, 2, folder.string(), false, main, front ? 4.0f : 1.0f) == 0);
    KE_FUZZ_CHECK(front ? set.count >= 1 && set.count <= 15 : set.count == 15);
    for (int32_t i = 0; i < set.count; ++i)
    {
        const KvVec3f& v = set.dirs[i];
        KE_FUZZ_CHECK(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
        KE_FUZZ_CHECK(std::fabs(KvLength(v) - 1.0f) < 1e-4f);
        KE_FUZZ_CHECK(!front || (v.x > 0.0f && (i == 0 || v.x <= set.dirs[i - 1].x)));
    }
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    KE_FUZZ_CHECK(bytes.size() == 12 * static_cast<size_t>(set.count));
    KE_FUZZ_CHECK(std::memcmp(bytes.data(), set.dirs, bytes.size()) == 0);
    return 0;
}
