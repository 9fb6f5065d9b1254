#pragma once

// The names the program gives its own asset sources and folders, one text
// each, so that whoever adds, finds or writes into one of them uses the same
// bytes. Names compare by exact byte equality.
//
// The sources keep a precedence: Corvane-Client, Corvane-Server, App Data,
// Common Assets-Client, Common Assets, then every other name (rank 5).
// Assets::AddSource inserts a new source before the first one of greater
// rank, so equal ranks keep the order of addition.
//
// Constants, built before the program's entry and never changed; any
// thread may read them.

#include <array>
#include <string>
#include <string_view>

namespace ke
{
// The Corvane's assets on the client side ("<user data>/Corvane-Client").
inline const std::string kCorvaneClientSource = "Corvane-Client";
// The Corvane's assets on the server side.
inline const std::string kCorvaneServerSource = "Corvane-Server";
// The program's data folder, with the SDK's built-in assets under "Sdk/Assets/".
inline const std::string kAppDataSource = "App Data";
// The common assets on the client side ("<user data>/Common Assets").
inline const std::string kCommonAssetsClientSource = "Common Assets-Client";
// The common assets on the server side.
inline const std::string kCommonAssetsSource = "Common Assets";
// The folder inside a source's root that holds asset thumbnails.
inline const std::string kThumbnailFolder = ".ke-thumbnails";
// The file in the user data folder from which the client may read its
// Corvane URL.
inline const std::string kCorvaneUrlFileName = "corvane_url.xml";

inline const std::array<std::string, 5> kAssetSourcePrecedence = {
    kCorvaneClientSource, kCorvaneServerSource, kAppDataSource, kCommonAssetsClientSource, kCommonAssetsSource};

// The index of the name in kAssetSourcePrecedence; 5 for any other name.
inline int AssetSourceRank(std::string_view name)
{
    for (size_t i = 0; i < kAssetSourcePrecedence.size(); ++i)
        if (name == kAssetSourcePrecedence[i])
            return static_cast<int>(i);
    return static_cast<int>(kAssetSourcePrecedence.size());
}
} // namespace ke
