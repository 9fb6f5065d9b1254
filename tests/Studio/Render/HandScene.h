#pragma once

// An assimp scene built in code for the model objects' tests: one triangle
// mesh (texture coordinates when asked), `materialCount` empty materials,
// diffuse texture texts and embedded textures added on demand. The scene
// frees everything it holds.

#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace ke::test
{
// A scene built in code: one triangle, and materials only when asked.
struct HandScene
{
    explicit HandScene(unsigned materialCount, bool texCoords = false)
    {
        auto* mesh = new aiMesh;
        mesh->mName = "hand";
        mesh->mNumVertices = 3;
        mesh->mVertices = new aiVector3D[3]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        mesh->mNumFaces = 1;
        mesh->mFaces = new aiFace[1];
        mesh->mFaces[0].mNumIndices = 3;
        mesh->mFaces[0].mIndices = new unsigned[3]{0, 1, 2};
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        if (texCoords)
        {
            mesh->mTextureCoords[0] = new aiVector3D[3]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
            mesh->mNumUVComponents[0] = 2;
        }
        scene.mNumMeshes = 1;
        scene.mMeshes = new aiMesh*[1]{mesh};
        scene.mRootNode = new aiNode;
        if (materialCount > 0)
        {
            scene.mNumMaterials = materialCount;
            scene.mMaterials = new aiMaterial*[materialCount];
            for (unsigned i = 0; i < materialCount; ++i)
                scene.mMaterials[i] = new aiMaterial;
        }
    }
    // A diffuse texture whose file text is `text`.
    void SetAlbedo(unsigned material, const char* text)
    {
        const aiString file(text);
        scene.mMaterials[material]->AddProperty(&file, AI_MATKEY_TEXTURE(aiTextureType_DIFFUSE, 0));
    }
    // An embedded texture: encoded bytes (height 0) or raw texels.
    void AddTexture(const std::string& bytes, unsigned height)
    {
        auto** grown = new aiTexture*[scene.mNumTextures + 1];
        for (unsigned i = 0; i < scene.mNumTextures; ++i)
            grown[i] = scene.mTextures[i];
        auto* texture = new aiTexture;
        texture->mWidth = height == 0 ? static_cast<unsigned>(bytes.size()) : 1;
        texture->mHeight = height;
        const size_t texels = height == 0 ? (bytes.size() + 3) / 4 : height;
        texture->pcData = new aiTexel[texels]{};
        std::memcpy(texture->pcData, bytes.data(), std::min(bytes.size(), texels * sizeof(aiTexel)));
        grown[scene.mNumTextures] = texture;
        delete[] scene.mTextures;
        scene.mTextures = grown;
        ++scene.mNumTextures;
    }

    aiScene scene;
};
} // namespace ke::test
