/*
 * Backs the silent sound classes and the play helpers built on them. The sound helpers get a
 * source from one of the virtual factories and pass it to Start, so a device that overrides the
 * factories keeps the same setup order and error text. The music helpers share m_currentMusic,
 * which PrepareMusic replaces and PlayMusic then starts. UpdateFollow has to be called again
 * whenever a followed object may have moved.
 */
#include "Audio/Audio.h"

#include "Core/Asset/Asset.h"
#include "Scene/Object.h"
#include "Scene/Transform.h"

#include <limits>
#include <stdexcept>

namespace ke::audio
{
void AudioSource::SetFollowObject(scene::Object* object)
{
    // Holds shared ownership, so a followed object stays in memory even after it is destroyed;
    // UpdateFollow therefore asks IsDestroyed instead of waiting for the pointer to go empty.
    m_followObject = object ? object->GetSelf() : std::shared_ptr<scene::Object>();
    UpdateFollow();
}

float AudioSource::GetMaxDistance()
{
    return std::numeric_limits<float>::max();
}

void AudioSource::UpdateFollow()
{
    if (!m_followObject)
        return;
    if (m_followObject->IsDestroyed())
    {
        // Once the pointer is cleared, later calls return at the null check, so Stop runs once per
        // followed object.
        m_followObject.reset();
        Stop();
        return;
    }
    // An object without a transform leaves the position as it was and is still followed.
    if (const scene::Transform* transform = m_followObject->GetTransform())
        SetPos(transform->GetWorldPosition());
}

std::shared_ptr<AudioSource> Audio::CreateSource(std::shared_ptr<Asset> /*asset*/, std::string* /*error*/,
                                                 bool /*force*/)
{
    return std::make_shared<AudioSource>();
}

std::shared_ptr<AudioSource> Audio::CreateSourceByName(std::string /*name*/, std::string* /*error*/, bool /*force*/)
{
    return std::make_shared<AudioSource>();
}

std::shared_ptr<AudioMusic> Audio::CreateMusic(Asset* /*asset*/)
{
    return std::make_shared<AudioMusic>();
}
namespace
{
// error is a reference to the string the factory fills while the call's arguments are evaluated,
// so the reason is there when the throw reads it, whatever the evaluation order.
std::shared_ptr<AudioSource> Start(std::shared_ptr<AudioSource> source, const std::string& label,
                                   const std::string& error, TVector3<float> position, float volume, bool loop,
                                   bool relative)
{
    if (!source)
        throw std::runtime_error("Failed to load sound: " + label + " (" + error + ")");
    source->SetVolume(volume);
    source->SetPos(position);
    source->SetLoop(loop);
    if (relative)
        source->SetRelativePos(true);
    // Play comes last so that the sound starts with its volume, position and loop already set.
    source->Play();
    return source;
}
} // namespace

std::shared_ptr<AudioSource> Audio::PlaySound(const std::string& name)
{
    return PlaySoundRelative(name);
}

std::shared_ptr<AudioSource> Audio::PlaySound(const std::string& name, TVector3<float> position, float volume,
                                              bool loop)
{
    std::string error;
    return Start(CreateSourceByName(name, &error, loop), name, error, position, volume, loop, false);
}

std::shared_ptr<AudioSource> Audio::PlaySound(const std::shared_ptr<Asset>& asset)
{
    return PlaySoundRelative(asset);
}

std::shared_ptr<AudioSource> Audio::PlaySound(const std::shared_ptr<Asset>& asset, TVector3<float> position,
                                              float volume, bool loop)
{
    std::string error;
    // A null asset still reaches CreateSource; only the label falls back to empty.
    const std::string label = asset ? asset->relpath : std::string();
    return Start(CreateSource(asset, &error, loop), label, error, position, volume, loop, false);
}

std::shared_ptr<AudioSource> Audio::PlaySoundRelative(const std::string& name, TVector3<float> position,
                                                      float volume, bool loop)
{
    std::string error;
    return Start(CreateSourceByName(name, &error, loop), name, error, position, volume, loop, true);
}

std::shared_ptr<AudioSource> Audio::PlaySoundRelative(const std::shared_ptr<Asset>& asset, TVector3<float> position,
                                                      float volume, bool loop)
{
    std::string error;
    const std::string label = asset ? asset->relpath : std::string();
    return Start(CreateSource(asset, &error, loop), label, error, position, volume, loop, true);
}

std::shared_ptr<AudioMusic> Audio::PrepareMusic(const std::shared_ptr<Asset>& asset, std::optional<float> volume,
                                                bool loop)
{
    // Checked before the current music is touched, so a refused asset leaves it playing.
    if (!asset || asset->IsDeleted())
        throw std::runtime_error("Failed to load music: a not available");
    if (m_currentMusic)
    {
        // Callers may still hold the returned pointer, so dropping ours alone would not end the
        // playback.
        m_currentMusic->Stop();
        m_currentMusic.reset();
    }
    m_currentMusic = CreateMusic(asset.get());
    if (!m_currentMusic)
        return {};
    // A volume of 1.5 becomes 1.0; an omitted one with the music volume at 0.4 stays 0.4.
    const float level = std::min(volume.value_or(GetMusicVolume()), 1.0f);
    SetMusicVolume(level);
    m_currentMusic->SetVolume(level);
    m_currentMusic->SetLoop(loop);
    return m_currentMusic;
}

std::shared_ptr<AudioMusic> Audio::PlayMusic(const std::shared_ptr<Asset>& asset, std::optional<float> volume,
                                             bool loop)
{
    // A null from CreateMusic is passed on as an empty result, whereas a failed sound throws.
    std::shared_ptr<AudioMusic> music = PrepareMusic(asset, volume, loop);
    if (music)
        music->Play();
    return music;
}
} // namespace ke::audio
