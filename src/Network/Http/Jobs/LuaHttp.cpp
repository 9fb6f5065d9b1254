// The client session's Lua entry points of the HTTP jobs. Their checks run
// before any job exists; a refusal raises its script error and sends
// nothing.

#include "Core/File/Paths.h"
#include "Network/Http/Jobs/HttpJobs.h"
#include "Network/Http/PlatformSettings.h"

#include <stdexcept>

namespace ke
{
namespace
{
// Registers HttpGet and HttpDownload on the client's script table and turns their calls into jobs
// of HttpJobs. Both first pass the URL through CheckClientUrl, which tests it against the
// clientHttpHosts of a fresh settings copy and throws with the reason when it is refused. A
// download then has its file name checked and may be answered by AnswerFromCache; otherwise a
// client-side job starts.
void CheckClientUrl(const char* function, const std::string& url)
{
    std::string reason;
    if (!studio::IsUrlAllowed(url, network::GetPlatformSettings().clientHttpHosts, reason))
    {
        std::string error = "Client:";
        error.append(function).append(" refused '").append(url).append("': ").append(reason);
        throw std::runtime_error(error);
    }
}

// The client's cache rule: an existing file that is (or becomes) an asset
// is answered without a request.
bool AnswerFromCache(HttpJobs& jobs, const std::string& url, const lua::Reference& callback, int32_t generation,
                     const FilePath& target, const HttpAssetHooks& hooks)
{
    // The asset hook may be unset; then no file counts as cached and the download goes ahead.
    if (!IsRegularFile(target) || !hooks.assetForFile)
        return false;
    std::shared_ptr<Asset> asset = hooks.assetForFile(target);
    // A file that exists but yields no asset is no hit, so the caller downloads to the same
    // target.
    if (!asset)
        return false;
    // For "a.png" this is "a.png.keTexture"; when present it goes through the hook too, and its
    // result is not needed.
    FilePath side = target;
    side += ".keTexture";
    if (IsRegularFile(side))
        hooks.assetForFile(side);
    // No request ran, so the result is filled in by hand to look like a successful one.
    HttpResult result;
    result.success = 1;
    result.text = "cached";
    result.status = 200;
    result.asset = std::move(asset);
    jobs.AddFinished(url, callback, generation, std::move(result));
    return true;
}
} // namespace

// `jobs` is captured by reference and must outlive the registered functions. The two callables are
// copied and asked at each script call, so a job gets the generation current at that moment.
void RegisterClientHttpFunctions(const lua::Table& api, HttpJobs& jobs, std::function<int32_t()> generation,
                                 std::function<FilePath()> corvaneFolder)
{
    api.SetFunction("HttpGet", [&jobs, generation](lua::Reference, const std::string& url, lua::Reference callback) {
        CheckClientUrl("HttpGet", url);
        jobs.StartGet(HttpJobs::Side::Client, url, std::move(callback), generation());
    });
    api.SetFunction("HttpDownload", [&jobs, generation, corvaneFolder](lua::Reference, const std::string& url,
                                                                      const std::string& fileName,
                                                                      lua::Reference callback) {
        CheckClientUrl("HttpDownload", url);
        if (!detail::IsPlainImageFileName(fileName))
            throw std::runtime_error("Client:HttpDownload: '" + fileName +
                                     "' must be a plain file name ending in .png, .jpg, .jpeg or .webp");
        const FilePath target = JoinPath(corvaneFolder(), "Cache/Http/" + fileName);
        // The file name alone decides a hit: another URL with the same name gets the existing
        // file. The callback is passed without a move because StartDownload still needs it after a
        // miss.
        if (AnswerFromCache(jobs, url, callback, generation(), target, GetHttpAssetHooks()))
            return;
        jobs.StartDownload(HttpJobs::Side::Client, url, std::move(callback), generation(), target);
    });
}
} // namespace ke
