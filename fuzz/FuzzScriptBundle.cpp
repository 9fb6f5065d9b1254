// A server's LuaScripts bundle through the client's unpacking and install
// into a Corvane folder. The first byte picks the road: bit 0 set, the rest
// is the block as sent compressed (a zstd frame of any claims); bit 1 set
// (and bit 0 clear), the target packs the rest into a sound frame first, so
// that the install sees what a frame may carry; else the rest is an
// uncompressed block. The next two bytes are the announced file count.
// Nothing may be thrown, nothing may be written outside the folder (a link
// in it leads to a sibling that must stay empty), the files the program
// keeps for the AI tools keep their content, and a bundle that ends before
// its count says so.

#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "FuzzCheck.h"
#include "Studio/Client/InitialSync.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
namespace fs = std::filesystem;

constexpr uint64_t kMaxBundleBytes = 1 << 20;
const char* const kReserved[] = {"apiEmmyKelvora.lua", "Skills/tool.lua"};
const std::string kReservedText = "-- the program's own";

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Folders
{
    Folders()
    {
        KETypeInitNameMaps();
        base = fs::temp_directory_path() / ("FuzzScriptBundle-" + std::to_string(getpid()));
        fs::remove_all(base);
        fs::create_directories(base / "outside");
        fs::create_directories(base / "Corvane/Skills");
        fs::create_directory_symlink(base / "outside", base / "Corvane/link");
        for (const char* name : kReserved)
            std::ofstream(base / "Corvane" / name, std::ios::binary) << kReservedText;
    }
    ~Folders() { fs::remove_all(base); }

    // What the installs wrote goes now and then, so the folder stays small.
    void Sweep()
    {
        if (++runs % 256 != 0)
            return;
        for (const fs::directory_entry& entry : fs::directory_iterator(base / "Corvane"))
            if (const std::string name = entry.path().filename().string(); name != "link" && name != "Skills" &&
                                                                           name != kReserved[0])
                fs::remove_all(entry.path());
    }

    fs::path base;
    size_t runs = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folders folders;
    folders.Sweep();
    if (size < 3)
        return 0;
    const uint8_t road = data[0];
    const uint32_t count = data[1] | uint32_t{data[2]} << 8;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);

    bool compressed = (road & 1) != 0;
    std::string block(rest);
    if (!compressed && (road & 2) != 0)
    {
        ke::XFile frame;
        if (!frame.Compress(rest, 1))
            return 0;
        block = std::move(frame.data);
        compressed = true;
    }

    std::string bundle;
    if (!ke::studio::detail::UnpackScriptBundle(block, compressed, kMaxBundleBytes, bundle))
    {
        KE_FUZZ_CHECK(bundle.empty());
        return 0;
    }
    KE_FUZZ_CHECK(bundle.size() <= kMaxBundleBytes);
    if (!compressed || (road & 1) == 0)
        KE_FUZZ_CHECK(bundle == rest);

    ke::XFile reader;
    reader.data = std::move(bundle);
    const ke::studio::detail::BundleInstall installed =
        ke::studio::detail::InstallScriptBundle(folders.base / "Corvane", reader, count);
    KE_FUZZ_CHECK(installed.read <= count);
    KE_FUZZ_CHECK(installed.written <= installed.read);
    KE_FUZZ_CHECK(installed.shaderFiles <= installed.read);
    KE_FUZZ_CHECK(installed.cutShort.empty() == (installed.read == count));
    KE_FUZZ_CHECK(fs::is_empty(folders.base / "outside"));
    for (const char* name : kReserved)
        KE_FUZZ_CHECK(ReadAll(folders.base / "Corvane" / name) == kReservedText);
    for (const fs::directory_entry& entry : fs::directory_iterator(folders.base))
        KE_FUZZ_CHECK(entry.path().filename() == "Corvane" || entry.path().filename() == "outside");
    return 0;
}
