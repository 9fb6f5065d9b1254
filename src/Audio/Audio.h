#pragma once

// The client's sound output as seen by its callers. Every class here is a
// complete silent implementation: an Audio by itself plays nothing and
// answers the defaults, so a client without a sound card runs unchanged.
// The OpenAL device (AudioOpenAL.h) overrides the operations. All calls are
// made on the client's main thread.

#include "Core/Math/Vector.h"

#include <memory>
#include <optional>
#include <string>

namespace ke
{
class Asset;
struct MemoryUsageReport;
namespace scene
{
class Object;
}
} // namespace ke

namespace ke::audio
{
enum class PlaybackState : int32_t
{
    Playing = 0,
    Paused = 1,
    Stopped = 2,
};

// What sounds and music share: transport, loop, volume, pitch, position.
class AudioPlayback
{
public:
    virtual void Play() {}
    virtual void Pause() {}
    virtual void Stop() {}
    virtual PlaybackState GetState() { return PlaybackState::Stopped; }
    virtual void SetLoop(bool /*loop*/) {}
    virtual bool GetLoop() { return false; }
    virtual void SetVolume(float /*volume*/) {}
    virtual float GetVolume() { return 1.0f; }
    virtual void SetPitch(float /*pitch*/) {}
    virtual float GetPitch() { return 1.0f; }
    // Seconds.
    virtual float GetPlaybackPos() { return 0.0f; }
    virtual void SetPlaybackPos(float /*seconds*/) {}
    virtual float GetPlaybackLength() { return 0.0f; }
    virtual ~AudioPlayback() = default;

    bool IsPlaying() { return GetState() == PlaybackState::Playing; }
    bool IsPaused() { return GetState() == PlaybackState::Paused; }
    bool IsStopped() { return GetState() == PlaybackState::Stopped; }
};

// A positional sound. Following an object works the same for silent
// sources: the device moves the sources it lists once per frame.
class AudioSource : public AudioPlayback
{
public:
    virtual void SetPos(TVector3<float> /*position*/) {}
    virtual TVector3<float> GetPos() { return {}; }
    virtual void SetVelocity(TVector3<float> /*velocity*/) {}
    virtual TVector3<float> GetVelocity() { return {}; }
    virtual std::shared_ptr<scene::Object> GetFollowObject() { return m_followObject; }
    // Null clears it; the position is taken at once.
    virtual void SetFollowObject(scene::Object* object);
    virtual void SetRelativePos(bool /*relative*/) {}
    virtual bool GetRelativePos() { return false; }
    virtual void SetMinDistance(float /*distance*/) {}
    virtual float GetMinDistance() { return 1.0f; }
    virtual void SetMaxDistance(float /*distance*/) {}
    virtual float GetMaxDistance();
    virtual void SetAttenuation(float /*attenuation*/) {}
    virtual float GetAttenuation() { return 1.0f; }
    // Moves to the followed object's world position; a destroyed object is
    // forgotten and the sound stops.
    virtual void UpdateFollow();
    // The device's sound volume, by which the own volume is multiplied.
    virtual void SetGroupVolume(float /*volume*/) {}

private:
    std::shared_ptr<scene::Object> m_followObject;
};

// Streamed music: the playback operations, and the refill the device runs
// once per frame.
class AudioMusic : public AudioPlayback
{
public:
    // False once the stream has run out while playing.
    virtual bool StreamBuffers(bool /*force*/) { return true; }
};

// The device: three volumes, the listener, the factories of sources and
// music, and the per-frame housekeeping that UpdateListener runs.
class Audio
{
public:
    virtual ~Audio() = default;

    // The listener looks along "at" with "up" above it.
    virtual void UpdateListener(TVector3<float> /*position*/, TVector3<float> /*up*/, TVector3<float> /*at*/) {}
    virtual void SetMasterVolume(float /*volume*/) {}
    virtual float GetMasterVolume() { return 1.0f; }
    virtual void SetSoundVolume(float /*volume*/) {}
    virtual float GetSoundVolume() { return 1.0f; }
    virtual void SetMusicVolume(float /*volume*/) {}
    virtual float GetMusicVolume() { return 1.0f; }
    virtual void PauseAll() {}
    virtual void ResumeAll() {}
    virtual void StopAll() {}
    virtual void GetMemoryUsage(MemoryUsageReport& /*report*/) {}
    // error, when given, receives the reason of a failure; force lifts the
    // device's source limit.
    virtual std::shared_ptr<AudioSource> CreateSource(std::shared_ptr<Asset> asset, std::string* error, bool force);
    virtual std::shared_ptr<AudioSource> CreateSourceByName(std::string name, std::string* error, bool force);
    virtual std::shared_ptr<AudioMusic> CreateMusic(Asset* asset);
    // Frees finished objects that nobody else holds and refills the music.
    virtual void Update() {}

    // The script helpers. A sound is found by name (CreateSourceByName) or
    // given as an asset; loop also lifts the source limit. Failures throw
    // std::runtime_error "Failed to load sound: NAME (REASON)". A sound
    // without a position plays at the listener.
    std::shared_ptr<AudioSource> PlaySound(const std::string& name);
    std::shared_ptr<AudioSource> PlaySound(const std::string& name, TVector3<float> position, float volume = 1.0f,
                                           bool loop = false);
    std::shared_ptr<AudioSource> PlaySound(const std::shared_ptr<Asset>& asset);
    std::shared_ptr<AudioSource> PlaySound(const std::shared_ptr<Asset>& asset, TVector3<float> position,
                                           float volume = 1.0f, bool loop = false);
    std::shared_ptr<AudioSource> PlaySoundRelative(const std::string& name, TVector3<float> position = {},
                                                   float volume = 1.0f, bool loop = false);
    std::shared_ptr<AudioSource> PlaySoundRelative(const std::shared_ptr<Asset>& asset, TVector3<float> position = {},
                                                   float volume = 1.0f, bool loop = false);
    // The one current music: the previous one is stopped and forgotten. The
    // volume (the music volume when omitted, lowered to 1 when above) becomes
    // the device's music volume. An empty or deleted asset throws
    // "Failed to load music: a not available".
    std::shared_ptr<AudioMusic> PrepareMusic(const std::shared_ptr<Asset>& asset, std::optional<float> volume = {},
                                             bool loop = false);
    std::shared_ptr<AudioMusic> PlayMusic(const std::shared_ptr<Asset>& asset, std::optional<float> volume = {},
                                          bool loop = false);

protected:
    // The music the script helpers play and replace.
    std::shared_ptr<AudioMusic> m_currentMusic;
};

// The client's device: OpenAL on the default output, or the silent base
// (after one error line) when no output or context can be had.
std::unique_ptr<Audio> OpenAudioDevice();
} // namespace ke::audio
