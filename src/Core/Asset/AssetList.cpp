/*
 * Builds the list of asset paths of a folder from a saved text list, a walk of the disk, or both.
 * LoadAndBuild parses "assets.list" first and then matches it against the files found: entries
 * whose file is gone are dropped, new files are added, and entries that stay keep their side file
 * bytes. Parse and XSer both replace the entries they find, but only the text form carries side
 * file bytes; the tree form holds paths alone.
 */
#include "Core/Asset/AssetList.h"

#include "Core/Asset/AssetSource.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"
#include "Core/Time/Clock.h"
#include "Core/XNode/XNode.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <unordered_set>

namespace ke
{
namespace
{
// The bytes of a hex column; false for an odd length or a non-hex character.
bool DecodeHex(std::string_view column, std::string& bytes)
{
    // Two digits make one byte, the high one first: "41" gives 4 * 16 + 1 = 65.
    if (column.size() % 2 != 0)
        return false;
    bytes.resize(column.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        const std::optional<int> high = HexDigitValue(column[2 * i]);
        const std::optional<int> low = HexDigitValue(column[2 * i + 1]);
        if (!high || !low)
        {
            // Cleared so that a bad column leaves no half-decoded bytes in the entry.
            bytes.clear();
            return false;
        }
        bytes[i] = static_cast<char>(*high * 16 + *low);
    }
    return true;
}

std::string_view Trim(std::string_view line)
{
    // Dropping '\r' lets lists with Windows line ends parse. A trailing tab goes too, so a path
    // followed by a bare tab reads as a path without a column.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}
} // namespace

void AssetList::XSer(XNode& node)
{
    if (!node.loading)
    {
        XNode& assets = node.AddChild("assets");
        for (const AssetListEntry& entry : entries)
            assets.AddArrayItem().AddChild("path").value.SetText(entry.relPath);
        return;
    }
    entries.clear();
    XNode* assets = node.FindChild("assets");
    if (!assets)
        return;
    // Items without a path, or with an empty one, are skipped; the entries made here are marked as
    // having no side file bytes.
    for (const std::unique_ptr<XNode>& child : assets->children)
        if (XNode* path = child->FindChild("path"); path && !path->value.GetText().empty())
            entries.push_back(AssetListEntry{path->value.GetText(), false, {}});
}

void AssetList::Parse(std::string_view text)
{
    entries.clear();
    while (!text.empty())
    {
        const size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        // A last line without '\n' has end at npos: the line is the whole rest, and the text
        // becomes empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        AssetListEntry entry;
        const size_t tab = line.find('\t');
        entry.relPath = std::string(line.substr(0, tab));
        std::replace(entry.relPath.begin(), entry.relPath.end(), '\\', '/');
        if (tab != std::string_view::npos)
        {
            const std::string_view column = line.substr(tab + 1);
            // "-" marks the side file bytes as known and empty. That differs from a line without
            // the column, or with one that is not valid hex, where the flag stays false.
            if (column == "-")
                entry.hasSidecarBytes = true;
            else
                entry.hasSidecarBytes = DecodeHex(column, entry.sidecarBytes);
        }
        entries.push_back(std::move(entry));
    }
}

bool AssetList::LoadAndBuild(const std::string& root, bool load, bool rebuild)
{
    entries.clear();
    complete = false;
    if (load)
    {
        const std::string listPath = root.empty() ? std::string("assets.list") : root + "/assets.list";
        std::string text;
        if (const std::optional<FilePath> file = TryUtf8ToGenericPath(listPath, "AssetList: path");
            file && FileStream::ReadTextFile(*file, text) && !text.empty())
        {
            Parse(text);
            // all_of is true for an empty range, so without this test a list holding only comments
            // would count as complete.
            if (!entries.empty())
            {
                complete = std::all_of(entries.begin(), entries.end(),
                                       [](const AssetListEntry& entry) { return entry.hasSidecarBytes; });
                KE_LOG_INFO("Loaded {} entries from asset list '{}'", entries.size(), listPath);
            }
        }
    }
    // Without a rebuild the entries are just what the list gave, possibly none; the result is true
    // in either case.
    if (!rebuild)
        return true;

    const Stopwatch watch;
    const FileSystem::OpStats before = FileSystem::GetOpStats();
    std::vector<std::string> onDisk;
    if (const std::optional<FilePath> folder = TryUtf8ToGenericPath(root, "AssetList: root"))
        asset::detail::CollectCandidateFiles(*folder, onDisk);
    // An empty walk, which a root that does not convert also gives, keeps the loaded entries
    // instead of erasing them all.
    if (onDisk.empty())
    {
        KE_LOG_INFO("No files found in asset folder iterating it, skipping assets list update");
        return true;
    }
    KE_LOG_INFO("Iterated asset folder and found {} files on disk in {} seconds ({}), updating assets list",
                onDisk.size(), watch.ElapsedSeconds(), asset::detail::OpsSince(before).ToString());
    const size_t before_size = entries.size();
    std::unordered_set<std::string> listed;
    // The binary search relies on the walk's paths being sorted. It must also run before the loop
    // below, which moves strings out of onDisk.
    std::erase_if(entries, [&](const AssetListEntry& entry) {
        return !std::binary_search(onDisk.begin(), onDisk.end(), entry.relPath);
    });
    bool changed = entries.size() != before_size;
    for (const AssetListEntry& entry : entries)
        listed.insert(entry.relPath);
    entries.reserve(entries.size() + onDisk.size());
    for (std::string& path : onDisk)
        // Without a list, no path needs the search.
        if (listed.empty() || !listed.contains(path))
        {
            entries.push_back(AssetListEntry{std::move(path), false, {}});
            changed = true;
        }
    // The walk has now covered the folder, so the list counts as complete even though newly added
    // entries have no side file bytes.
    complete = true;
    const auto byPath = [](const AssetListEntry& a, const AssetListEntry& b) { return a.relPath < b.relPath; };
    // Without a list the entries come in the walk's order, sorted already.
    if (changed && !std::is_sorted(entries.begin(), entries.end(), byPath))
        std::stable_sort(entries.begin(), entries.end(), byPath);
    KE_LOG_INFO("done updating assets list");
    return true;
}
} // namespace ke
