#pragma once

// The client's initial synchronisation with a server: the state of the
// initial asset sync (InitialAssetSync), and the LuaScripts bundle,
// unpacked and written into the client's Corvane folder. The client's chunk
// handlers (InitialSync.cpp) use these; they are apart so that the rules
// can be tried on their own.
//
// InitialAssetSync: a Hello names the server's assets with their sizes. The
// ones whose local file has that size are cached; the others are needed
// (the Hello answer lists them) and pending until they arrive or the stall
// rule gives up on them: 25 s on the frame clock without an arrival while
// no transfer is open, counted up to the last receive pass, so that a frame
// the client spent on its own work (building its first scene, say) is not
// taken for the server's silence while what the server sent meanwhile
// waits to be read. A new connection starts over with nothing pending.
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

#include "Core/Asset/AssetSource.h"
#include "Core/File/FilePath.h"
#include "Core/KEAny/Guid.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ke
{
class XFile;
}

namespace ke::studio
{
class InitialAssetSync
{
public:
    // The Hello's asset list: the count (u32), then per asset its id and
    // size (u64). Throws when the count names more entries than the
    // message holds; nothing is needed or pending then.
    void ReceiveHello(XFile& message);
    // An asset received completely: true when it was the last one pending.
    bool Arrived(const Guid& id);
    // A receive pass is reading all that the server has sent so far.
    void Looked();
    // Whether the stall rule gives up on the pending assets now.
    bool IsStalled(size_t openTransfers) const;
    // Logs the pending assets as missing and forgets them.
    void GiveUp();
    // The one statistics line of a sync that completed.
    void LogInitialAssetSyncStats() const;
    void Reset();
    bool IsDone() const { return mInitialSyncPending.empty(); }
    size_t GetPendingCount() const { return mInitialSyncPending.size(); }
    bool IsHelloAnswerDue() const { return mHelloAnswerDue; }
    const std::vector<Guid>& GetNeededAssets() const { return mNeededAssets; }
    // The needed ids once the Hello answer is due, which it is no longer
    // then; nothing while it is not.
    std::optional<std::vector<Guid>> TakeHelloAnswer();

private:
    std::vector<Guid> mNeededAssets;
    bool mHelloAnswerDue = false;
    std::unordered_map<Guid, uint64_t, GuidHash> mInitialSyncPending;
    // The last progress: the Hello, then each arrival of a pending asset.
    double mInitialSyncStart = 0.0;
    // When the client last read what the server had sent.
    double mLastLook = 0.0;
    uint32_t mCount = 0;
    uint64_t mBytes = 0;
    uint32_t mCachedCount = 0;
    uint64_t mCachedBytes = 0;
};
} // namespace ke::studio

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
