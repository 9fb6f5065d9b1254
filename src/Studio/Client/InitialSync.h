#pragma once

// The LuaScripts bundle of a server: unpacking it and writing its files into
// the client's Corvane folder. The client's chunk handler (InitialSync.cpp)
// uses these; they are apart so that the rules can be tried on their own.
//
// A server may be anyone's. A bundle is unpacked only when its size is known
// before anything is allocated (a zstd frame must declare its content size)
// and lies at most at the ceiling. A file is written only when its type by
// extension is LuaFile or ShaderFile, its path stays inside the folder with
// no link on the way, and it is none of the files the program keeps for the
// Corvane's AI tools. Anything else is refused with one warning, and the
// other files go on.
//
// Main thread (the asset database's writes).

#include "Core/File/FilePath.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ke
{
class XFile;
}

namespace ke::studio::detail
{
// The bundle's bytes from the chunk's block: a zstd frame when compressed.
// False (with a warning naming the reason) when its size is not declared,
// lies above maxBytes, or the frame is damaged; nothing is allocated then
// beyond what the declared size allows.
bool UnpackScriptBundle(std::string_view block, bool compressed, uint64_t maxBytes, std::string& bundle);

struct BundleInstall
{
    uint32_t read = 0;    // files read from the bundle
    uint32_t written = 0; // files whose content changed on disk
    uint64_t bytes = 0;   // content bytes of the files read
    uint32_t shaderFiles = 0;
    uint64_t shaderBytes = 0;
    bool shaderWritten = false;
    // Why the bundle ended before its announced count; empty when it did not.
    std::string cutShort;
};

// Writes the announced number of files of an unpacked bundle (per file: the
// asset meta record, the path relative to the folder, the content) into the
// folder: the side file first, then the content through the asset
// database's save-if-changed. A bundle that ends early keeps the files
// before the cut.
BundleInstall InstallScriptBundle(const FilePath& folder, XFile& bundle, uint32_t count);

// Whether a bundle file may land at that path of the Corvane folder; the
// reason when it may not.
bool MayInstallScriptFile(const FilePath& folder, std::string_view relative, FilePath& target, std::string& why);
} // namespace ke::studio::detail
