// The renderable voxel object's GPU-side holdings.

#include "Studio/Kelvora/VPuzzleObject.h"

#include "Renderer/Textures/Texture.h"

namespace ke::studio
{
VPuzzleObject::VPuzzleObject(renderer::Renderer* renderer)
    : RenderObject("VPuzzleObject"), m_vertexBuffer(renderer, "ke_vpuzzle")
{
}

// The staging image first, then the textures, then the vertex buffer.
VPuzzleObject::~VPuzzleObject()
{
    m_staging.reset();
    m_textures.clear();
}

uint64_t VPuzzleObject::GetGChunkStreamBytes() const
{
    return m_vertexBuffer.dataStreams.empty() || !m_vertexBuffer.dataStreams.front()
               ? 0
               : m_vertexBuffer.dataStreams.front()->capacity;
}
} // namespace ke::studio
