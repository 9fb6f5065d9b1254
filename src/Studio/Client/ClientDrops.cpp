// The client's share of the window events: the ten-tap corner gesture that
// asks for developer rights, releasing held input when the window loses
// focus, and files dropped from the desktop, which the UI sees as a drag
// over its widgets, become assets of the Corvane, go to the server and are
// offered to the widget under the drop point, else to the client scripts.

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Script/AnyVar.h"
#include "Core/Services/OSServices.h"
#include "Core/System/Log.h"
#include "Core/UI/Input.h"
#include "Studio/Client/Client.h"
#include "UI/UI.h"

#include <SDL.h>

#include <chrono>
#include <string_view>

namespace ke::studio
{
namespace
{
// Longest pause, in seconds, between two corner taps of one series. Ten taps have nine gaps, so
// the whole gesture takes at most 2.7 seconds.
constexpr double kCornerTapGapSeconds = 0.3;
constexpr int32_t kCornerTapsForDevDebug = 10;

// Reads the steady clock, so a change of the system time can't stretch or shorten a tap gap. Only
// the difference of two readings has a meaning.
double MonotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A dropped file whose name is taken counts from 1 ("photo 1.png"), where the
// shared helper, whose numbering downloads and prefabs keep, starts at 2; a
// stem that already ends in a number goes on from it either way.
FilePath UniqueDropTarget(const FilePath& wanted)
{
    if (!FileExists(wanted))
        return wanted;
    std::string stem = wanted.stem().native();
    // A stem ending in a digit goes straight to the helper: "photo 7.png" must not turn into
    // "photo 7 1.png".
    if (!stem.empty() && stem.back() >= '0' && stem.back() <= '9')
        return MakeUniquePath(wanted);
    // The space is added only when the stem lacks one, so "photo" and "photo " both give "photo
    // 1". That name may be taken as well, so it still passes through MakeUniquePath.
    if (!stem.empty() && stem.back() != ' ')
        stem += ' ';
    stem += '1';
    return MakeUniquePath(wanted.parent_path() / (stem + wanted.extension().native()));
}
} // namespace

void Client::OnSDLEvent(const SDL_Event& event)
{
    // Corner taps.
    if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_FINGERDOWN)
    {
        // The corner is the top left quarter of the width and height: in a 1280x720 window, x
        // below 320 and y below 180. Mouse positions are in window units and need the division,
        // hence the check for a zero size; SDL's finger positions are already fractions of the
        // window.
        const bool inCorner = event.type == SDL_MOUSEBUTTONDOWN
                                  ? mWindowSizePx[0] > 0 && mWindowSizePx[1] > 0 &&
                                        event.button.x / static_cast<float>(mWindowSizePx[0]) < 0.25f &&
                                        event.button.y / static_cast<float>(mWindowSizePx[1]) < 0.25f
                                  : event.tfinger.x < 0.25f && event.tfinger.y < 0.25f;
        if (!inCorner)
            mCornerTapCount = 0;
        else
        {
            const double now = mTapClock ? mTapClock() : MonotonicSeconds();
            // The first tap counts whatever the time since the last one. A tap that comes too late
            // sets the count to 0, not 1, so the series begins with the tap after it. A press
            // outside the corner also ends the series.
            if (mCornerTapCount == 0)
                mCornerTapCount = 1;
            else if (now - mLastCornerTapTime > kCornerTapGapSeconds)
                mCornerTapCount = 0;
            else
                ++mCornerTapCount;
            mLastCornerTapTime = now;
            if (mCornerTapCount == kCornerTapsForDevDebug)
            {
                // This only sends a request for the permission. The count restarts, so another
                // request takes ten more taps.
                SendRequestClientPermission(static_cast<uint16_t>(ClientPermission::DevDebug));
                mCornerTapCount = 0;
            }
        }
    }
    // Once the focus is gone, the release of a held key or button may go to another window, and
    // the input would stay held here.
    if ((event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) ||
        event.type == SDL_APP_WILLENTERBACKGROUND)
        Input::Instance().ReleaseAll();
    switch (event.type)
    {
    case SDL_DROPBEGIN:
        KE_LOG_DEBUG("SDL_EVENT_DROP_BEGIN");
        // Paths and position belong to one drop. They are reset here so that nothing of an earlier
        // drop is imported or used as the drop point.
        mDroppedFiles.clear();
        mDropPositionKnown = false;
        break;
    case SDL_DROPFILE: {
        // A std::string must not be built from a null pointer, so a missing file name becomes
        // empty text. Files are only collected here; the import waits for SDL_DROPCOMPLETE.
        const std::string text = event.drop.file ? event.drop.file : "";
        FilePath path(text);
        ToGenericSeparators(path);
        KE_LOG_DEBUG("SDL_EVENT_DROP_FILE={}, exist={}", text, IsRegularFile(path) ? "yes" : "no");
        mDroppedFiles.push_back(std::move(path));
        break;
    }
    case SDL_DROPCOMPLETE: {
        KE_LOG_INFO("SDL_EVENT_DROP_COMPLETE");
        // SDL2 reports no position with a drop: the mouse at completion is
        // the drop point.
        if (!mDropPositionKnown)
        {
            SDL_Window* window = SDL_GetWindowFromID(event.drop.windowID);
            if (!window)
                window = SDL_GetMouseFocus();
            if (window)
            {
                int mouseX = 0;
                int mouseY = 0;
                int windowX = 0;
                int windowY = 0;
                // Both positions are in desktop coordinates, and their difference is the point
                // inside the window: mouse 900,500 and window 300,200 give 600,300.
                SDL_GetGlobalMouseState(&mouseX, &mouseY);
                SDL_GetWindowPosition(window, &windowX, &windowY);
                mDropPosition = {static_cast<float>(mouseX - windowX), static_cast<float>(mouseY - windowY)};
                mDropPositionKnown = true;
            }
        }
        // The UI sees the files hover at the drop point before they land,
        // so the widget there can accept or refuse them.
        if (mDropPositionKnown && !mDragOverStarted)
        {
            mDragOverStarted = true;
            BeginExternalDrag(std::string(), false);
            if (mUserInterface)
                mUserInterface->ExternalDragMove({mDropPosition[0], mDropPosition[1]});
        }
        // The import runs between the start and the end of the drag, because OnDropAssets hands
        // the assets to the widget under the drop point. The drag ends even when no file could be
        // imported.
        if (!mDroppedFiles.empty())
            OnDropAssets(mDroppedFiles);
        mDroppedFiles.clear();
        if (mUserInterface)
            mUserInterface->ExternalDragEnd();
        mDragOverStarted = false;
        break;
    }
    default: break;
    }
}

// Imports each path on its own: a failed one is reported to the scripts and skipped, and the
// others go on. A UI widget that claims the drop gets it alone; otherwise the "dropAssets"
// callback receives the list.
void Client::OnDropAssets(const std::vector<FilePath>& paths)
{
    AssetSource* source = Assets::GetClientCorvaneSource();
    if (!source)
        source = Assets::GetServerCorvaneSource();
    if (!source)
    {
        KE_LOG_ERROR("Client::OnDropAssets: no corvane asset source");
        return;
    }
    std::vector<std::shared_ptr<Asset>> assets;
    for (const FilePath& path : paths)
    {
        const std::string fileName = PathToUtf8(path.filename());
        if (!IsRegularFile(path))
        {
            KE_LOG_ERROR("Client::OnDropAssets: dropped path is not a readable file: '{}'", PathToUtf8(path));
            CallDropAssetsFailed("not-a-file", fileName, "");
            continue;
        }
        std::string bytes;
        if (!FileStream::ReadBinaryFile(path, bytes))
        {
            KE_LOG_ERROR("Client::OnDropAssets: can't read dropped file '{}'", PathToUtf8(path));
            CallDropAssetsFailed("unreadable", fileName, "");
            continue;
        }
        // The target is chosen just before each write, so two files of the same name from
        // different folders get different names: the second finds the first already saved.
        const FilePath target =
            UniqueDropTarget(JoinPath(JoinPath(FilePath(source->root), ".dropped-assets"), fileName));
        std::shared_ptr<Asset> asset;
        if (!Assets::SaveBinaryFile(PathToUtf8(target), bytes, &asset) || !asset)
        {
            KE_LOG_ERROR("Client::OnDropAssets: can't write asset file '{}'", PathToUtf8(target));
            CallDropAssetsFailed("write-failed", fileName, "");
            continue;
        }
        // Queue before the move below, which leaves `asset` empty. Sending doesn't depend on an
        // open script state, which is checked only after the loop.
        mAssetSync.QueueSend(asset, false);
        assets.push_back(std::move(asset));
    }
    if (assets.empty() || !mScripts.State().IsOpen())
        return;
    lua_State* L = mScripts.State().state->Lua();
    bool claimed = false;
    if (mDropPositionKnown && mUserInterface)
    {
        std::vector<KEAny> values;
        for (const std::shared_ptr<Asset>& asset : assets)
        {
            // LuaToKEAny takes a Lua object, so each asset passes through a one-element table. An
            // asset that can't be converted is left out of the widget's values.
            lua::Table holder = lua::Table::Create(L, 1);
            holder.RawSet(1, asset);
            KEAny value;
            if (LuaToKEAny(value, holder.RawGet<lua::Object>(1)))
                values.push_back(std::move(value));
        }
        if (!values.empty())
        {
            // A copy, since the whole list is moved in the same call.
            KEAny first = values.front();
            claimed = mUserInterface->ExternalDrop({mDropPosition[0], mDropPosition[1]}, std::move(first),
                                                   std::move(values));
        }
    }
    KE_LOG_INFO("Client::OnDropAssets: {} asset(s), pos {},{} (known={}) -> {}", assets.size(), mDropPosition[0],
                mDropPosition[1], mDropPositionKnown, claimed ? "claimed by a UI widget" : "viewport (unclaimed)");
    mDropPositionKnown = false;
    if (claimed)
        return;
    lua::Table list = lua::Table::Create(L, static_cast<int>(assets.size()));
    lua_Integer next = 1;
    // Lua lists start at 1. The pointers are moved out, so `assets` holds only empty ones
    // afterwards.
    for (std::shared_ptr<Asset>& asset : assets)
        list.RawSet(next++, std::move(asset));
    if (mScripts.State().GetCallback("dropAssets"))
        mScripts.State().CallCallback("dropAssets", list);
}

// Splits the text at newlines into one value per line: "a\nb" gives two. Text without a newline
// still gives one, so `values.front()` is always valid.
void Client::BeginExternalDrag(const std::string& text, bool known)
{
    if (!mUserInterface)
        return;
    std::vector<KEAny> values;
    std::string_view rest = text;
    while (true)
    {
        const size_t newline = rest.find('\n');
        values.push_back(MakeExternalFileAny(rest.substr(0, newline), known));
        if (newline == std::string_view::npos)
            break;
        rest.remove_prefix(newline + 1);
    }
    KEAny first = values.front();
    mUserInterface->ExternalDragBegin(std::move(first), std::move(values));
}

// Asks the system once and keeps the answer, so the error is logged at most once. An empty reason
// is remembered too.
const std::string& Client::GetDragDropBlockedReason()
{
    if (!mDragDropBlockedReasonKnown)
    {
        mDragDropBlockedReasonKnown = true;
        mDragDropBlockedReason = system::GetDragDropBlockedReason();
        if (!mDragDropBlockedReason.empty())
            KE_LOG_ERROR("Drag and drop is blocked: {}", mDragDropBlockedReason);
    }
    return mDragDropBlockedReason;
}

void Client::CallDropAssetsFailed(const std::string& reason, const std::string& fileName, const std::string& detail)
{
    // The callback is optional: without an open state or a registered handler the failure is only
    // in the log.
    if (mScripts.State().IsOpen() && mScripts.State().GetCallback("dropAssetsFailed"))
        mScripts.State().CallCallback("dropAssetsFailed", reason, fileName, detail);
}
} // namespace ke::studio
