#pragma once

// What the voxel streaming asks of the voxel scene: the process's view
// camera, which each side sends to the other once per frame, and the
// renderer's camera slots, where a server puts the cameras its clients send
// so that each client's levels of detail follow its own view.

#include "game_core/kvStreamingInterfaces.h"

struct _KvRendVolumeSettings;

namespace KERendVolume
{
class _KEVVRenderer;
class _KEVVRendContext;
} // namespace KERendVolume

namespace ke::studio
{
class StreamingScene final : public kvstreaming::IVoxelScene
{
public:
    StreamingScene(KERendVolume::_KEVVRenderer& renderer, KERendVolume::_KEVVRendContext& context,
                   const _KvRendVolumeSettings& settings)
        : m_renderer(renderer), m_context(context), m_settings(settings)
    {
    }

    // The render context's view camera with the detail the settings ask for
    // and the resolution mode as the super-sampling mode.
    kvstreaming::ViewCamera CurrentViewCamera() override;
    // A client's camera into the renderer's slot of its client index (slots
    // outside 0..63 are ignored); the slot keeps its local-camera marks.
    void WriteRenderCamera(int32_t clientIndex, const kvstreaming::RenderCameraSlot& slot) override;

private:
    KERendVolume::_KEVVRenderer& m_renderer;
    KERendVolume::_KEVVRendContext& m_context;
    const _KvRendVolumeSettings& m_settings;
};
} // namespace ke::studio
