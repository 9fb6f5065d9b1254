#pragma once

// Prefabs and object links.
//
// ke::scene::Prefab is an object tree kept as an asset of its own (a
// ".kePrefab" file: the document type "Prefab", the object node under the
// child "Obj"). Instances are ordinary scene objects whose prefab id names
// the prefab's asset; resetting one copies the prefab's content back in with
// new ids. Legacy prefab files (extension "prefab", the object under
// "Objects") are converted into ".kePrefab" files; the old file and its
// ".zma" side file go only once the new file is written and registered.
//
// ke::scene::ObjectLink names a scene object by its Guid: binary form u16
// 615, u16 1, the id; tree form a child "id" with the hex text. Loading sets
// only the id; Resolve finds the object in a scene's registry.

#include "Core/KEAny/Guid.h"

#include <memory>
#include <string>

class XNode;
struct lua_State;

namespace ke
{
class Asset;
class XFile;
} // namespace ke

namespace ke::scene
{
class Object;
class Scene;

class Prefab
{
public:
    Prefab() = default;
    // The object is in no scene: its self references go with the prefab.
    ~Prefab();
    Prefab(const Prefab&) = delete;
    Prefab& operator=(const Prefab&) = delete;

    // Loading replaces the object by a new one read from "Obj"; saving
    // writes the object (when there is one) under "Obj".
    void XSer(XNode& node);
    // Reads a ".kePrefab" file; null, with a log line, when it cannot be
    // read or holds no object node.
    static std::shared_ptr<Prefab> LoadFile(const std::string& utf8Path);
    // The prefab of an asset of type 617: its loaded object when that is a
    // prefab, else its file read afresh; null for any other asset.
    static std::shared_ptr<Prefab> FromAsset(const std::shared_ptr<Asset>& asset);

    std::shared_ptr<Object> object;
};

class ObjectLink
{
public:
    static constexpr uint16_t kTag = 615;
    static constexpr uint16_t kVersion = 1;

    ObjectLink() = default;
    // Gives an object without id a new one.
    explicit ObjectLink(const std::shared_ptr<Object>& object);

    void Resolve(const Scene* scene);
    // The scene published in the state; throws "requires scene" or
    // "invalid server scene".
    void Resolve(lua_State* L);
    void XSave(XFile& file) const;
    void XLoad(XFile& file);
    void XSer(XNode& node);

    std::shared_ptr<Object> object;
    Guid id;
};

// Converts every legacy prefab below the folder (see above).
void ConvertOldPrefabs(const std::string& utf8Folder);
} // namespace ke::scene
