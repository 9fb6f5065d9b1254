// Script assets: object scripts run through compiled wrappers, compiled once
// per state and kept in `precompiled`; Lua text run directly; and the text of
// script files for scripts.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Misc/StringUtils.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/LuaStateInternal.h"
#include "Core/System/Log.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace ke
{
namespace
{
// The script body as a function: loading and running the wrapper only
// makes the function; calling it runs the body. The body's first line stays
// line 1 of the chunk, so line numbers match the file.
std::string WrapperText(std::string_view text)
{
    std::string wrapper;
    wrapper.reserve(text.size() + 24);
    wrapper += "return function() ";
    wrapper += text;
    wrapper += "\nend";
    return wrapper;
}

bool IsTableOrUserdata(const ke::lua::Object& value)
{
    return value.Type() == LUA_TTABLE || value.Type() == LUA_TUSERDATA;
}

// The chunk name of Lua text without a name of its own: its start. Built
// by appends into reserved room: GCC 12's -O2 takes a joined temporary for
// an overflow of the short-string buffer (-Warray-bounds).
std::string ChunkNameOfCode(const std::string& code)
{
    constexpr size_t kMaxName = 508;
    if (code.size() <= kMaxName)
        return code;
    std::string name;
    name.reserve(kMaxName + 3);
    name.append(code.data(), kMaxName);
    name.append("...", 3);
    return name;
}
} // namespace

bool LuaState::DoFileAsset(Asset* asset, ke::lua::Object& out, const std::string& chunkNameIn)
{
    if (!asset)
    {
        ReportAndLogError("Lua error, DoFile - null asset! file: " + chunkNameIn);
        return false;
    }
    if (!state)
    {
        ReportAndLogError("Lua error, DoFile called but Lua state is not initialized! file: " + chunkNameIn);
        return false;
    }
    const std::string chunkName = chunkNameIn.empty() ? asset->relpath : chunkNameIn;

    // A script compiled before runs its kept function; any other is compiled
    // here and kept once its first run gives its object.
    ke::lua::Function function;
    const auto cached = precompiled.find(asset->filepath);
    const bool compiledBefore = cached != precompiled.end();
    if (compiledBefore)
        function = cached->second;
    else
    {
        if (!asset->ReadText())
        {
            ReportAndLogError("Lua error, DoFile - failed to load asset: " + chunkName);
            return false;
        }
        const LuaResult compiled = state->Run(WrapperText(script::detail::WithoutByteOrderMark(asset->text)), chunkName);
        if (!compiled)
        {
            ReportAndLogError(compiled.error);
            return false;
        }
        if (compiled.values.empty())
        {
            ReportAndLogError("Lua error, DoFile - compiled script did not return a function: " + chunkName);
            return false;
        }
        if (compiled.values.front().Type() != LUA_TFUNCTION)
        {
            ReportAndLogError("Lua error, DoFile - compiled function is invalid: " + chunkName);
            return false;
        }
        function = compiled.values.front().As<ke::lua::Function>();
    }

    LuaResult result;
    {
        LuaCallBudget budget(*this);
        result = safeCaller.Call(function);
        if (budget.Stopped())
        {
            result.ok = false;
            result.error = budget.Error();
        }
    }
    if (!result)
    {
        ReportAndLogError(result.error);
        return false;
    }
    if (result.values.empty() || !IsTableOrUserdata(result.values.front()))
        return false;
    out = result.values.front();
    if (!compiledBefore)
        precompiled[asset->filepath] = function;
    return true;
}

bool LuaState::PrecompileObjScript(Asset* asset)
{
    if (!state || !asset)
        return false;
    if (precompiled.contains(asset->filepath))
        return true;
    if (!asset->ReadText())
        return false;
    std::string chunkName = asset->relpath;
    const std::string& prefix = ActivePrefix();
    if (asset->filepath.size() > prefix.size() && asset->filepath.starts_with(prefix))
        chunkName = asset->filepath.substr(prefix.size());
    // A byte-order mark is kept here: such a file fails to compile now and
    // is compiled by its first DoFileAsset instead.
    const LuaResult compiled = state->Run(WrapperText(asset->text), chunkName);
    if (!compiled)
    {
        KE_LOG_ERROR("Error precompiling Lua script {} - error: {}", chunkName, compiled.error);
        return false;
    }
    if (compiled.values.empty() || compiled.values.front().Type() != LUA_TFUNCTION)
        return false;
    precompiled[asset->filepath] = compiled.values.front().As<ke::lua::Function>();
    return true;
}

void LuaState::PrecompileAllScripts()
{
    if (!state)
        return;
    std::string root = ActivePrefix();
    root.pop_back();
    for (const std::shared_ptr<Asset>& asset : Assets::ListFolderByExtension(root, "lua"))
        if (asset->name != "apiEmmyKelvora")
            PrecompileObjScript(asset.get());
}

LuaResult LuaState::DoScript(const std::string& code, std::string& errorText)
{
    LuaResult empty;
    if (!state)
    {
        errorText = "Lua DoScript error, Lua state is not initialized!";
        OnAnyError(errorText);
        return empty;
    }
    LuaResult result = state->Run(code, ChunkNameOfCode(code));
    if (result)
    {
        errorText.clear();
        return result;
    }
    ReportError(result.error);
    OnAnyError(result.error);
    errorText = result.error;
    return empty;
}

LuaResult LuaState::DoScript(const std::string& code)
{
    std::string errorText;
    return DoScript(code, errorText);
}

std::string LuaState::ReadScriptText(const std::string& nameIn)
{
    std::string name = nameIn;
    ToForwardSlashes(name);
    // Only relative names inside the two folders: no absolute path, no
    // parent step, and no link that leads out of the folder. A name that
    // names no file (not UTF-8, or holding a NUL) reads nothing either.
    const std::optional<FilePath> relative = TryUtf8ToGenericPath(name, "Lua script name");
    if (!relative || name.empty() || relative->is_absolute() || relative->has_root_name() ||
        relative->has_root_directory())
        return {};
    for (const FilePath& part : *relative)
        if (part == "..")
            return {};
    try
    {
        for (const FilePath* root : {&ActiveRoot(), static_cast<const FilePath*>(&systemRoot)})
        {
            FilePath candidate = JoinPath(*root, name);
            MakeAbsolutePath(candidate);
            candidate = NormalizePath(candidate);
            if (!IsSubPath(candidate, *root))
                continue;
            std::error_code error;
            const FilePath resolved = std::filesystem::weakly_canonical(candidate, error);
            const FilePath resolvedRoot = std::filesystem::weakly_canonical(*root, error);
            if (error || !IsSubPath(resolved, resolvedRoot))
                continue;
            if (std::string text; Assets::ReadTextFile(PathToUtf8(candidate), text))
                return text;
        }
    }
    catch (const std::exception& error)
    {
        OnAnyError(std::string("Lua error, ReadScriptText failed: ") + error.what());
    }
    return {};
}
} // namespace ke
