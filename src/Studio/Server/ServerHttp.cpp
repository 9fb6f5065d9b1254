// The HTTP requests of the server's scripts and their delivery, and asset
// URLs (a clean-named copy for an upload that this build does not make).

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/KEAny/Guid.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"
#include "Core/Thread/ThreadPool.h"
#include "Network/Http/Jobs/HttpJobs.h"
#include "Studio/App/Context.h"
#include "Studio/Server/Server.h"

#include <optional>
#include <stdexcept>

namespace ke::studio
{
namespace
{
// Keeps ASCII letters and digits only: "My Tree-01" becomes "MyTree01". The bytes of accented or
// non-Latin UTF-8 characters are dropped, so the result can be empty and the caller needs a
// fallback.
std::string LettersAndDigits(const std::string& text)
{
    std::string kept;
    for (const char c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            kept.push_back(c);
    return kept;
}
} // namespace

// The job list is made by the first request and not at startup. Null means there is no main
// dispatcher; the callers then start nothing, and the script's callback is not called.
HttpJobs* Server::Jobs()
{
    if (!m_httpJobs)
    {
        const std::shared_ptr<Dispatcher>& main = GetContext().GetMainDispatcher();
        if (!main)
        {
            KE_LOG_ERROR("Server HTTP request dropped: no main dispatcher");
            return nullptr;
        }
        m_httpJobs = std::make_unique<HttpJobs>(*main, GetLongPool());
    }
    return m_httpJobs.get();
}

void Server::LuaHttpGet(const std::string& url, const lua::Reference& headers, lua::Reference onResponse)
{
    // The Lua state counter travels with the request, and DeliverHttpResults hands over the
    // counter of its own time, so a result can be told apart from one that an earlier Lua state
    // asked for.
    if (HttpJobs* jobs = Jobs())
        jobs->StartGet(HttpJobs::Side::Server, url, std::move(onResponse), static_cast<int32_t>(luaStateCounter),
                       headers);
}

void Server::LuaHttpPost(const std::string& url, const lua::Reference& headers, const std::string& data,
                         lua::Reference onResponse)
{
    if (HttpJobs* jobs = Jobs())
        jobs->StartPost(url, headers, data, std::move(onResponse), static_cast<int32_t>(luaStateCounter));
}

void Server::LuaHttpDownload(const std::string& url, const lua::Reference& headers, const std::string& destination,
                             lua::Reference onResponse)
{
    // A link below the Corvane folder (a Corvane brings its own files) would
    // lead the download anywhere: the destination must stay inside.
    const std::optional<FilePath> target =
        ke::detail::IsValidDestination(destination) ? ConfinedPath(m_corvaneFolder, destination) : std::nullopt;
    // A malformed name and a path that leaves the folder both arrive here as an empty target. The
    // script gets an error before any job is started.
    if (!target)
        throw std::runtime_error("HttpDownload: invalid destination path: " + destination);
    if (HttpJobs* jobs = Jobs())
        jobs->StartDownload(HttpJobs::Side::Server, url, std::move(onResponse), static_cast<int32_t>(luaStateCounter),
                            *target, headers);
}

void Server::DeliverHttpResults()
{
    // Delivery never creates the job list, and without a scene the results are left where they are
    // for a later call.
    if (m_scene && m_httpJobs)
        m_httpJobs->Deliver(static_cast<int32_t>(luaStateCounter), HttpJobs::Callbacks::Callables);
}

size_t Server::GetHttpJobCount() const
{
    // Zero also when no request has been made yet; asking does not create the job list.
    return m_httpJobs ? m_httpJobs->Size() : 0;
}

void Server::MakeUrlForAsset(const std::shared_ptr<Asset>& asset, lua::Reference eventUpdate,
                             lua::Reference eventFinish)
{
    // Checked before anything is written: a deleted asset, or one whose file is gone from disk,
    // leaves neither a folder nor a copy behind.
    if (!asset || asset->IsDeleted() || !IsRegularFile(Utf8ToGenericPath(asset->filepath)))
        throw std::runtime_error("Can't make URL for asset, asset not available");
    const FilePath file = Utf8ToGenericPath(asset->filepath);
    std::string name = LettersAndDigits(PathToUtf8(GetPathStem(file)));
    // The filter also removes a leading dot if the extension comes with one, so the name built
    // below has exactly one.
    std::string extension = LettersAndDigits(GetPathExtension(file));
    if (name.empty())
        name = "file";
    if (extension.empty())
        extension = "txt";
    const FilePath folder = JoinPath(GetContext().GetUserDataPath(), "!UrlUpload");
    FileSystem::CreateDir(folder);
    // The new Guid keeps copies of equally named assets apart: "Old Oak.png" becomes "OldOak~",
    // then the Guid's hex text, then ".png".
    const std::string target = PathToUtf8(JoinPath(folder, name + "~" + Guid::Generate().ToHexString() + "." + extension));
    if (!Assets::Copy(asset->filepath, target, 0))
        throw std::runtime_error("Can't make URL for asset, copy failed");
    // No upload exists: neither callback is ever called.
    eventUpdate = lua::Reference();
    eventFinish = lua::Reference();
    throw std::runtime_error("Can't make URL for asset, S3 not enabled");
}
} // namespace ke::studio
