#pragma once

// The client's audio device over OpenAL Soft. It opens the system's default
// output with HRTF asked for, keeps every source and music it made in two
// lists (guarded by one mutex, held while it calls into them), drops
// finished objects that nobody else holds, and carries three volumes:
// master (the listener's gain), sound (multiplies each source's own volume)
// and music (replaces each music's volume). No volume is clamped.
//
// Where the library offers ALC_SOFT_reopen_device and ALC_SOFT_system_events
// the device follows a change of the default output: OpenAL's event thread
// only raises an atomic flag, and the next UpdateListener reopens. Without
// them the device stays on the output it opened.
//
// OpenAL errors are read once after each group of calls and logged as
// "OpenAL error NAME" at warning level; nothing throws. Every call is made
// on the client's main thread, apart from the event callback.

#include "Audio/Audio.h"
#include "Audio/AudioDecode.h"
#include "Core/Thread/Mutex.h"

#include <AL/alc.h>

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace ke::audio
{
class AudioOpenAL : public Audio
{
public:
    // Opens the default device; IsOpen tells whether it got one with a
    // context. A device that did not open makes no further OpenAL calls.
    AudioOpenAL();
    ~AudioOpenAL() override;
    AudioOpenAL(const AudioOpenAL&) = delete;
    AudioOpenAL& operator=(const AudioOpenAL&) = delete;

    bool IsOpen() const { return m_device && m_context; }

    // Sets the orientation and the position together, reopens the device
    // after a change of the default output, then runs Update.
    void UpdateListener(TVector3<float> position, TVector3<float> up, TVector3<float> at) override;
    void SetMasterVolume(float volume) override;
    float GetMasterVolume() override;
    void SetSoundVolume(float volume) override;
    float GetSoundVolume() override;
    void SetMusicVolume(float volume) override;
    float GetMusicVolume() override;
    void PauseAll() override;
    void ResumeAll() override;
    void StopAll() override;
    // "Audio Buffers": the bytes and the number of cached sound buffers;
    // "Audio Sources": the listed sources.
    void GetMemoryUsage(MemoryUsageReport& report) override;
    // A source of the asset's sound, listed and not yet playing; empty, with
    // the reason in error, when the asset is missing or does not decode.
    // Past the source limit (unless forced) a silent source, not listed.
    // Each asset is decoded once; its buffer is shared and cached for the
    // device's life, and the cache holds the asset so its address stays its
    // own. Only when a new sound would take the cache past its budget are
    // the buffers that no source has deleted; a sound that still does not
    // fit fails.
    std::shared_ptr<AudioSource> CreateSource(std::shared_ptr<Asset> asset, std::string* error, bool force) override;
    // The name without extension: the first of "Assets/N.ogg",
    // "Sdk/Assets/N.ogg", "Assets/N.mp3", "Sdk/Assets/N.mp3" in "App Data".
    std::shared_ptr<AudioSource> CreateSourceByName(std::string name, std::string* error, bool force) override;
    // A music over the asset, listed, at the music volume, not yet playing;
    // empty for a null asset. A file that does not open gives a music that
    // plays nothing. Listed music that Update would drop goes first; with
    // kMusicLimit musics still listed, a silent music, not listed.
    std::shared_ptr<AudioMusic> CreateMusic(Asset* asset) override;
    // The longest sound that is decoded, in frames.
    void SetMaxSoundFrames(int64_t frames) { m_maxSoundFrames = frames; }
    // The most bytes the cached sound buffers may take together.
    void SetSoundBufferBudget(uint64_t bytes) { m_bufferBudget = bytes; }
    // Music: refilled, and dropped when it ran out and only the list holds
    // it. Sources: dropped when not playing and only the list holds them,
    // otherwise moved to the object they follow.
    void Update() override;

    // The OpenAL event callback; user is the device.
    static void OpenALSystemEventCallback(int eventType, int deviceType, ALCdevice* device, int length,
                                          const char* message, void* user);

    // Lists an object at the end of its list, as the factories do: from
    // then on the device pauses, resumes, stops, updates and releases it.
    void AddSource(std::shared_ptr<AudioSource> source);
    void AddMusic(std::shared_ptr<AudioMusic> music);

private:
    template <typename Call>
    void ForEachListed(Call call);
    // Refills the listed music and drops what ran out or stopped and only
    // the list holds. With the mutex held.
    void ReleaseFinishedMusic();
    // An OpenAL buffer of the asset's sound (16-bit mono) and its size, 0 on
    // failure. A sound that would take the cache past its budget first
    // makes room (ReleaseUnusedBuffers) and fails when that is not enough.
    uint32_t DecodeAudioAsset(Asset& asset, std::string& error, uint64_t& bytes);
    // Deletes the cached buffers that no source has attached; their assets
    // decode again when asked for.
    void ReleaseUnusedBuffers();

    struct CachedBuffer
    {
        std::shared_ptr<Asset> asset;
        uint32_t buffer = 0;
        uint64_t bytes = 0;
    };

    ALCdevice* m_device = nullptr;
    ALCcontext* m_context = nullptr;
    // Guards the two lists and the volumes while they are handed on.
    Mutex m_mutex;
    std::vector<std::shared_ptr<AudioMusic>> m_music;
    std::vector<std::shared_ptr<AudioSource>> m_sources;
    // Raised by OpenAL's event thread, consumed by the next UpdateListener.
    std::atomic<int32_t> m_deviceChanged{0};
    float m_soundVolume = 1.0f;
    float m_musicVolume = 1.0f;
    int32_t m_sourceLimit = 32;
    static constexpr size_t kMusicLimit = 32;
    int64_t m_maxSoundFrames = kDefaultMaxSoundFrames;
    // Main thread only: source creation and the memory report use it.
    std::unordered_map<const Asset*, CachedBuffer> m_buffers;
    // What the cached buffers take (the memory report shows it), and how
    // much they may: a server's assets, each a small file of a long sound,
    // would otherwise fill the memory one sound at a time.
    uint64_t m_cachedBytes = 0;
    uint64_t m_bufferBudget = kDefaultSoundBufferBudget;
};

// The OpenAL error check: reads alGetError once and logs the five named
// codes.
void CheckOpenALError();
} // namespace ke::audio
