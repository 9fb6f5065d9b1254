#pragma once

// ke::AssetLink: the value an owner stores when it refers to an asset. It
// names the asset by its Guid, says which asset type it expects and may carry
// a legacy id from before assets had ids. It remembers the asset it resolved
// to, so the database is asked once per link; a link whose asset is not found
// asks again each time. The cached asset is never saved, and every load of
// either form drops it.
//
// Binary form, a versioned record: tag 136 and version 1 as u16, the Guid,
// the expected type as u16 and the legacy id as a packed string. Versions 0
// and 1 load. Tree form: the children "id" (the Guid's text) and "type" (the
// type's registered name); the legacy id is not part of it.
//
// A link is a plain value without a lock: one thread uses it at a time.

#include "Core/KEType/DataFwd.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/KEAny/Guid.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ke
{
class Asset;
namespace lua
{
class StateView;
}

class AssetLink
{
public:
    static constexpr uint16_t kTag = CoreTypeId::AssetLink;
    static constexpr uint16_t kVersion = 1;

    // No asset, the zero id, type 0, no legacy id.
    AssetLink() = default;
    // An unresolved link expecting the type of that registered name (0 for a
    // name the registry does not know).
    explicit AssetLink(std::string_view typeName);
    // The link to that asset, with its id and type; an empty pointer gives
    // the empty link.
    explicit AssetLink(std::shared_ptr<Asset> target);

    // Resolves through every source and caches the result: the cached asset
    // when there is one, else the lookup by id, else (only for a link without
    // an id) by legacy id. Null when nothing is found. The pointer stays
    // valid while the link is neither changed nor destroyed.
    Asset* GetAsset();
    AssetLink& Resolve();
    // The same among the sources of one side only: a cached asset whose
    // source does not serve that side (or that has no source) is dropped
    // first. The legacy-id lookup is not limited to one side.
    Asset* GetAsset(bool serverSide);
    AssetLink& Resolve(bool serverSide);
    // Resolve(), then the cached asset.
    std::shared_ptr<Asset> GetSharedAsset();

    // The link names an asset by id and it cannot be found. A link without
    // an id (legacy or empty) is never missing.
    bool IsMissing();
    // The resolved asset's name; empty when nothing is found.
    std::string GetAssetName();
    // The registered name of the expected type ("Invalid" for an id nobody
    // registered).
    std::string GetTypeName() const;
    // "AssetLink(<type name>)".
    std::string ToString() const;

    // Back to the empty link.
    void Clear();
    // Stores a legacy id. A link of type 0 takes its type from the text after
    // the id's last '.'; a link with a type other than VoxelFile gets '.' and
    // its type's name appended. An empty id, or a second id that differs from
    // the first, is reported as an asset-model error (the empty one changes
    // nothing).
    void SetOldId(const std::string& legacyId);

    // Appends the binary form.
    void XSave(XFile& file) const;
    // Reads the binary form at the read position and drops the cached asset.
    // Throws "XFile: LoadTypeVer: Serializable type mismatch." or "...version
    // mismatch." for a foreign record and "XFile: File data load failed."
    // when it is cut short; fields read before the error keep their values.
    void XLoad(XFile& file);
    // Saving first turns a legacy link into an id link when the database
    // knows the legacy id (the found asset is not cached); one it does not
    // know is logged and saved with the zero id. Loading takes each child
    // that is there, leaves the others' fields as they are, and drops the
    // cached asset.
    void XSer(XNode& node);

    // Sets of links are ordered by id: the first halves, then the second
    // halves, both unsigned. Links to one asset are one element of a set.
    friend bool operator<(const AssetLink& a, const AssetLink& b)
    {
        return a.id.hi != b.id.hi ? a.id.hi < b.id.hi : a.id.lo < b.id.lo;
    }

    // The Lua class "AssetLink" with its documentation record, and the call
    // of the class table "Asset" (when the state has one) that makes links.
    static void LuaReg(lua::StateView lua);

    // The resolved asset; a cache, empty until resolved.
    std::shared_ptr<Asset> asset;
    Guid id;
    // The expected asset type; 0 for any or unknown.
    KEType type = 0;
    // Legacy asset id; empty when there is none.
    std::string oldId;
};

// The operations of the AssetLink type record (136) that use the class's own
// forms. The record's Create, Destroy, Copy, ToLua and FromLua are the
// generic ones of plain values.
namespace asset::detail
{
void Save(const void* object, XFile& file);
void Load(void*& out, XFile& file);
void XSer(XNode& node, void* object);
// Inserts a copy of the link held by the value into the set.
void ReferencedAssets(const KEAny& value, AssetLinkSet& links);
} // namespace asset::detail
} // namespace ke
