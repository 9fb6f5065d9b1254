/*
 * Opens the default output through OpenAL, hands out sounds and streamed music, and carries volume
 * changes to them. A new sound goes through an asset-keyed cache, which decodes and uploads on a
 * miss, and is then attached to a new source and listed. The frame path is UpdateListener, then
 * Update, which refills music, drops finished objects and moves the remaining sources. One mutex
 * guards both lists, while the buffer cache is used without it in CreateSource. OpenAudioDevice is
 * the way in and falls back to a plain Audio when no device or context opens.
 */
#include "Audio/AudioOpenAL.h"

#include "Audio/AudioMusicOpenAL.h"
#include "Audio/AudioSourceOpenAL.h"
#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetContent.h"
#include "Core/Asset/Assets.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Core/System/Log.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <cstring>
#include <string_view>

namespace ke::audio
{
namespace
{
// The ALC_SOFT_reopen_device and ALC_SOFT_system_events entry points and
// constants: older OpenAL Soft headers lack them, so they are looked up at
// run time and the values are ours.
constexpr ALCenum kPlaybackDeviceSoft = 0x19D4;
constexpr ALCenum kEventTypeDefaultDeviceChangedSoft = 0x19D6;
constexpr ALCenum kEventSupportedSoft = 0x19D9;

using EventProc = void(ALC_APIENTRY*)(ALCenum eventType, ALCenum deviceType, ALCdevice* device, ALCsizei length,
                                      const ALCchar* message, void* userParam);
using ReopenDeviceProc = ALCboolean(ALC_APIENTRY*)(ALCdevice* device, const ALCchar* name, const ALCint* attribs);
using EventIsSupportedProc = ALCenum(ALC_APIENTRY*)(ALCenum eventType, ALCenum deviceType);
using EventControlProc = ALCboolean(ALC_APIENTRY*)(ALCsizei count, const ALCenum* events, ALCboolean enable);
using EventCallbackProc = void(ALC_APIENTRY*)(EventProc callback, void* userParam);

// Shared by the whole process and filled by the AudioOpenAL constructor. The callback is used only
// when all four are set.
ReopenDeviceProc g_reopenDevice = nullptr;
EventIsSupportedProc g_eventIsSupported = nullptr;
EventControlProc g_eventControl = nullptr;
EventCallbackProc g_eventCallback = nullptr;

// Both for creating the context and for reopening the device.
constexpr ALCint kContextAttributes[] = {ALC_HRTF_SOFT, ALC_TRUE, 0};

// Formatting a null C string is an error, so a missing string is replaced before it reaches the
// log.
const char* OrNone(const char* text)
{
    return text ? text : "none";
}

void LogDeviceNames()
{
    // Both queries pass a null device, so they work before anything is opened. For the names "A"
    // and "BC" the loop below steps 2 bytes, then 3, and lands on the empty name.
    const char* defaultName = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
    KE_LOG_DEBUG("Default device: {}", defaultName ? defaultName : "(null)");
    const char* names = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
    // One NUL between names, an empty name at the end.
    for (const char* name = names; name && *name; name += std::strlen(name) + 1)
        KE_LOG_DEBUG("{}", name);
}

void EventCallbackThunk(ALCenum eventType, ALCenum deviceType, ALCdevice* device, ALCsizei length,
                        const ALCchar* message, void* userParam)
{
    AudioOpenAL::OpenALSystemEventCallback(eventType, deviceType, device, length, message, userParam);
}
} // namespace

namespace
{
// Gives null for AL_NO_ERROR and for codes outside the list, so callers can use the pointer itself
// as the error test.
const char* ErrorName(ALenum code)
{
    switch (code)
    {
    case AL_INVALID_NAME: return "AL_INVALID_NAME";
    case AL_INVALID_ENUM: return "AL_INVALID_ENUM";
    case AL_INVALID_VALUE: return "AL_INVALID_VALUE";
    case AL_INVALID_OPERATION: return "AL_INVALID_OPERATION";
    case AL_OUT_OF_MEMORY: return "AL_OUT_OF_MEMORY";
    default: return nullptr;
    }
}
} // namespace

void CheckOpenALError()
{
    // alGetError also clears the error it returns, so after this call the next check reports only
    // what came later.
    if (const char* name = ErrorName(alGetError()))
        KE_LOG_WARN("OpenAL error {}", name);
}

// An early return leaves m_device or m_context null. IsOpen then reports false, and the destructor
// cleans up whichever of the two exists.
AudioOpenAL::AudioOpenAL()
{
    LogDeviceNames();
    m_device = alcOpenDevice(nullptr);
    if (!m_device)
        return;
    m_context = alcCreateContext(m_device, kContextAttributes);
    if (!m_context)
        return;
    // The al* calls act on the current context, so this must come before the extension query and
    // the error check.
    alcMakeContextCurrent(m_context);
    KE_LOG_INFO("Initializing OpenAL audio. Extensions {} # {}", OrNone(alcGetString(m_device, ALC_EXTENSIONS)),
                OrNone(alGetString(AL_EXTENSIONS)));
    CheckOpenALError();

    // A lookup gives null when the library lacks the function, hence the test of all four before
    // any is called.
    g_reopenDevice = reinterpret_cast<ReopenDeviceProc>(alcGetProcAddress(m_device, "alcReopenDeviceSOFT"));
    g_eventIsSupported =
        reinterpret_cast<EventIsSupportedProc>(alcGetProcAddress(m_device, "alcEventIsSupportedSOFT"));
    g_eventControl = reinterpret_cast<EventControlProc>(alcGetProcAddress(m_device, "alcEventControlSOFT"));
    g_eventCallback = reinterpret_cast<EventCallbackProc>(alcGetProcAddress(m_device, "alcEventCallbackSOFT"));
    if (g_reopenDevice && g_eventIsSupported && g_eventControl && g_eventCallback)
    {
        // Having the entry points is not enough: the playback backend must also be able to report
        // a change of the default device.
        if (g_eventIsSupported(kEventTypeDefaultDeviceChangedSoft, kPlaybackDeviceSoft) == kEventSupportedSoft)
        {
            KE_LOG_INFO("OpenAL reopen device and system events supported");
            const ALCenum events[] = {kEventTypeDefaultDeviceChangedSoft};
            g_eventControl(1, events, ALC_TRUE);
            // OpenAL keeps this raw pointer, so the object must stay at its address until the
            // destructor clears the callback.
            g_eventCallback(&EventCallbackThunk, this);
        }
        else
            KE_LOG_INFO("OpenAL reopen device and system events not supported");
    }
    CheckOpenALError();
}

AudioOpenAL::~AudioOpenAL()
{
    // Objects that only the lists hold go while the context still exists.
    m_music.clear();
    // Sources go before buffers, because OpenAL refuses to delete a buffer that is still attached
    // to a source.
    m_sources.clear();
    for (const auto& [asset, cached] : m_buffers)
        alDeleteBuffers(1, &cached.buffer);
    m_buffers.clear();
    if (m_context)
    {
        // The callback is cleared first, so the event thread is not left with a pointer to an
        // object that is going away.
        if (g_eventCallback && g_reopenDevice && g_eventIsSupported && g_eventControl)
            g_eventCallback(nullptr, nullptr);
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
    }
    // Tested apart from the context, since a device can open and its context creation still fail.
    // The context belongs to the device and is therefore destroyed before it.
    if (m_device)
        alcCloseDevice(m_device);
}

void AudioOpenAL::OpenALSystemEventCallback(int eventType, int deviceType, ALCdevice* /*device*/, int length,
                                            const char* message, void* user)
{
    // The view is bounded by length instead of relying on a terminator. A negative length counts
    // as 0, because the cast would turn -1 into a huge size.
    KE_LOG_DEBUG("{} {} {}", eventType, deviceType,
                 message ? std::string_view(message, static_cast<size_t>(length > 0 ? length : 0)) : "");
    // This runs on OpenAL's thread, so it only raises the flag. The reopening is left to
    // UpdateListener.
    if (eventType == kEventTypeDefaultDeviceChangedSoft && user)
        static_cast<AudioOpenAL*>(user)->m_deviceChanged.store(1);
}

void AudioOpenAL::UpdateListener(TVector3<float> position, TVector3<float> up, TVector3<float> at)
{
    // Suspending until alcProcessContext lets the new orientation and position take effect
    // together, not one after the other.
    alcSuspendContext(m_context);
    // OpenAL wants the forward vector first and the up vector second, the reverse of the parameter
    // order.
    const ALfloat orientation[] = {at.x, at.y, at.z, up.x, up.y, up.z};
    alListenerfv(AL_ORIENTATION, orientation);
    alListener3f(AL_POSITION, position.x, position.y, position.z);
    alcProcessContext(m_context);
    // The exchange reads and clears the flag in one step: three events between two frames cause
    // one reopen, and an event arriving during the reopen is kept for the next call. The null name
    // asks for the current default output, and the same attributes repeat the HRTF request.
    if (m_deviceChanged.exchange(0) != 0 && g_reopenDevice && m_device)
        g_reopenDevice(m_device, nullptr, kContextAttributes);
    Update();
    CheckOpenALError();
}

void AudioOpenAL::SetMasterVolume(float volume)
{
    // The listener's gain scales every source in the context, so no list has to be walked and the
    // value needs no member here.
    alListenerf(AL_GAIN, volume);
}

float AudioOpenAL::GetMasterVolume()
{
    // Stays 1 if the query fails, because OpenAL then leaves the output untouched.
    ALfloat gain = 1.0f;
    alGetListenerf(AL_GAIN, &gain);
    return gain;
}

void AudioOpenAL::SetSoundVolume(float volume)
{
    MutexLock lock(m_mutex);
    m_soundVolume = volume;
    for (const std::shared_ptr<AudioSource>& source : m_sources)
    {
        // For an OpenAL source, SetGroupVolume only stores the factor, and setting the source's
        // own volume again recomputes the gain. With an own volume of 0.5 and a group volume of
        // 0.4 the gain becomes 0.2. In the opposite order the old factor would be used.
        source->SetGroupVolume(volume);
        source->SetVolume(source->GetVolume());
    }
}

float AudioOpenAL::GetSoundVolume()
{
    return m_soundVolume;
}

void AudioOpenAL::SetMusicVolume(float volume)
{
    MutexLock lock(m_mutex);
    m_musicVolume = volume;
    for (const std::shared_ptr<AudioMusic>& music : m_music)
        music->SetVolume(volume);
}

float AudioOpenAL::GetMusicVolume()
{
    return m_musicVolume;
}

template <typename Call>
void AudioOpenAL::ForEachListed(Call call)
{
    // The lock is held through all the calls. A call must not add to or remove from either list,
    // as that could invalidate the iterators of these loops.
    MutexLock lock(m_mutex);
    // A held copy keeps each object alive through its own call.
    for (std::shared_ptr<AudioSource> source : m_sources)
        call(*source);
    for (std::shared_ptr<AudioMusic> music : m_music)
        call(*music);
}

void AudioOpenAL::PauseAll()
{
    ForEachListed([](AudioPlayback& playback) { playback.Pause(); });
}

void AudioOpenAL::ResumeAll()
{
    ForEachListed([](AudioPlayback& playback) { playback.Play(); });
}

void AudioOpenAL::StopAll()
{
    ForEachListed([](AudioPlayback& playback) { playback.Stop(); });
}

void AudioOpenAL::GetMemoryUsage(MemoryUsageReport& report)
{
    MutexLock lock(m_mutex);
    // A running sum, raised in CreateSource and lowered in ReleaseUnusedBuffers. It must match the
    // entries of m_buffers, because the budget check relies on it too.
    report.AddBytes("Audio Buffers", m_cachedBytes);
    report.AddItems("Audio Buffers", m_buffers.size());
    report.AddItems("Audio Sources", m_sources.size());
}

std::shared_ptr<AudioSource> AudioOpenAL::CreateSource(std::shared_ptr<Asset> asset, std::string* error, bool force)
{
    if (!asset)
    {
        if (error)
            *error = "audio asset not found";
        KE_LOG_WARN("audio asset not found");
        return {};
    }
    if (!force)
    {
        MutexLock lock(m_mutex);
        // Counts listed sources, including finished ones that Update has not dropped yet. At the
        // default limit of 32, the 33rd request gets a silent source before anything is looked up
        // or decoded.
        if (static_cast<int64_t>(m_sources.size()) >= m_sourceLimit)
            return std::make_shared<AudioSource>();
    }
    auto cached = m_buffers.find(asset.get());
    if (cached == m_buffers.end())
    {
        std::string decodeError;
        uint64_t bytes = 0;
        // Decoding can erase other cache entries to make room, so the iterator is taken afresh
        // from emplace afterwards.
        const uint32_t buffer = DecodeAudioAsset(*asset, decodeError, bytes);
        if (buffer == 0)
        {
            if (error)
                *error = "failed to decode audio asset: " + asset->relpath + " (" + decodeError + ")";
            return {};
        }
        // Read before the move below empties asset. The order in which the arguments of one call
        // are evaluated could not be relied on for this.
        const Asset* key = asset.get();
        cached = m_buffers.emplace(key, CachedBuffer{std::move(asset), buffer, bytes}).first;
        m_cachedBytes += bytes;
    }
    auto source = std::make_shared<AudioSourceOpenAL>();
    source->SetBuffer(cached->second.buffer);
    // Volume and listing share one lock, so a SetSoundVolume cannot fall between them and miss the
    // new source.
    MutexLock lock(m_mutex);
    source->SetGroupVolume(m_soundVolume);
    source->SetVolume(source->GetVolume());
    m_sources.push_back(source);
    CheckOpenALError();
    return source;
}

std::shared_ptr<AudioSource> AudioOpenAL::CreateSourceByName(std::string name, std::string* error, bool force)
{
    // The order is the priority: for "door", "Assets/door.ogg" wins over "Sdk/Assets/door.ogg",
    // and both win over any mp3. Only a missing asset moves on to the next pattern; one that is
    // found but fails to decode ends the search.
    for (const char* pattern : {"Assets/{}.ogg", "Sdk/Assets/{}.ogg", "Assets/{}.mp3", "Sdk/Assets/{}.mp3"})
        if (std::shared_ptr<Asset> asset = Assets::GetAssetByRelPath("App Data", fmt::format(fmt::runtime(pattern), name)))
            return CreateSource(std::move(asset), error, force);
    // The empty asset makes CreateSource report the "not found" error, so the message is kept in
    // one place.
    return CreateSource({}, error, force);
}

std::shared_ptr<AudioMusic> AudioOpenAL::CreateMusic(Asset* asset)
{
    if (!asset)
        return {};
    {
        MutexLock lock(m_mutex);
        // The music this one replaces goes now rather than at the next frame,
        // so that a script replacing its music in a loop does not pile up
        // streams and their decoders until the frame ends.
        ReleaseFinishedMusic();
        // A script that keeps what it makes is held to the limit: each music
        // costs a decoder and its chunks, about 0.4 MB outside Lua's memory.
        if (m_music.size() >= kMusicLimit)
        {
            KE_LOG_WARN("{} musics are kept already; '{}' plays nothing", m_music.size(), asset->relpath);
            return std::make_shared<AudioMusic>();
        }
    }
    // The stream loads the asset and opens its decoder here with the mutex free. The lock is taken
    // again only to set the volume and list the music.
    auto music = std::make_shared<AudioMusicOpenAL>(std::make_unique<AudioStream>(asset));
    MutexLock lock(m_mutex);
    music->SetVolume(m_musicVolume);
    m_music.push_back(music);
    CheckOpenALError();
    return music;
}

void AudioOpenAL::ReleaseUnusedBuffers()
{
    // Reads away any older error, which would otherwise make the first deletion below look
    // refused.
    CheckOpenALError();
    std::erase_if(m_buffers,
                  [this](const auto& entry)
                  {
                      // OpenAL refuses to delete a buffer that a source has.
                      alDeleteBuffers(1, &entry.second.buffer);
                      // The check also clears the error, so one refused buffer does not affect the
                      // verdict on the next. A refused buffer keeps its entry and its share of
                      // m_cachedBytes.
                      if (alGetError() != AL_NO_ERROR)
                          return false;
                      m_cachedBytes -= entry.second.bytes;
                      return true;
                  });
}

uint32_t AudioOpenAL::DecodeAudioAsset(Asset& asset, std::string& error, uint64_t& bytes)
{
    const std::string& path = asset.relpath;
    asset.EnsureLoaded();
    // The type is compared before the cast, because GetObject's result is cast without any check
    // of its own.
    const auto* file = asset.object.GetType() == CoreTypeId::AudioFile
                           ? static_cast<const std::shared_ptr<AudioFile>*>(asset.object.GetObject())
                           : nullptr;
    if (!file || !*file)
    {
        error = "Failed to load audio file: " + path;
        KE_LOG_ERROR("Failed to load audio file '{}'", path);
        return 0;
    }
    DecodedSound sound;
    if (!DecodeSound((*file)->content, path, m_maxSoundFrames, sound, error))
        return 0;
    // One 16-bit sample per frame, as the upload is mono: 44100 frames take 88200 bytes.
    bytes = sound.samples.size() * sizeof(int16_t);
    // With a budget of 100, 90 cached and 20 new, the sum of 110 triggers a release. If that frees
    // 30, the second test sees 80 and the sound fits; if it frees nothing, the sound is rejected.
    if (m_cachedBytes + bytes > m_bufferBudget)
        ReleaseUnusedBuffers();
    if (m_cachedBytes + bytes > m_bufferBudget)
    {
        error = "the sound buffers would pass " + std::to_string(m_bufferBudget) + " bytes";
        KE_LOG_ERROR("Audio file '{}' not loaded: {}", path, error);
        return 0;
    }
    // An error left by an earlier call (a script's invalid pitch, say) is
    // logged now, so that it is not taken for this buffer's.
    CheckOpenALError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (const char* name = ErrorName(alGetError()))
    {
        error = std::string("OpenAL failed to create buffer for ") + path + ": " + name;
        KE_LOG_WARN("OpenAL error {}", name);
        return 0;
    }
    alBufferData(buffer, AL_FORMAT_MONO16, sound.samples.data(),
                 static_cast<ALsizei>(sound.samples.size() * sizeof(int16_t)), sound.rate);
    if (const char* name = ErrorName(alGetError()))
    {
        error = std::string("OpenAL failed to upload audio data for ") + path + ": " + name;
        KE_LOG_WARN("OpenAL error {}", name);
        // The name was already generated, and the caller only sees 0, so it has to be given back
        // here.
        alDeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}

void AudioOpenAL::AddSource(std::shared_ptr<AudioSource> source)
{
    // Neither the limit nor the current sound volume is applied: the source keeps its own settings
    // until the next SetSoundVolume.
    MutexLock lock(m_mutex);
    m_sources.push_back(std::move(source));
}

void AudioOpenAL::AddMusic(std::shared_ptr<AudioMusic> music)
{
    MutexLock lock(m_mutex);
    m_music.push_back(std::move(music));
}

void AudioOpenAL::ReleaseFinishedMusic()
{
    // A stopped music that only the list holds was replaced or has ended:
    // nothing can start it again.
    std::erase_if(m_music,
                  [](const std::shared_ptr<AudioMusic>& music)
                  {
                      // Called before the test and for every listed music, since music held
                      // elsewhere needs its refill too. Moved behind the use_count test, it would
                      // be skipped for exactly those.
                      const bool streaming = music->StreamBuffers(false);
                      return music.use_count() == 1 && (!streaming || music->IsStopped());
                  });
}

void AudioOpenAL::Update()
{
    MutexLock lock(m_mutex);
    ReleaseFinishedMusic();
    std::erase_if(m_sources,
                  [](const std::shared_ptr<AudioSource>& source)
                  {
                      // A count of 1 is the list's own reference, so no caller is left who could
                      // start the source again.
                      if (source.use_count() == 1 && !source->IsPlaying())
                          return true;
                      source->UpdateFollow();
                      return false;
                  });
}

std::unique_ptr<Audio> OpenAudioDevice()
{
    // The result is never null. A device that failed halfway is destroyed on leaving, which closes
    // whatever it had opened.
    auto device = std::make_unique<AudioOpenAL>();
    if (device->IsOpen())
        return device;
    KE_LOG_ERROR("Could not open an OpenAL output device; the client runs without sound");
    return std::make_unique<Audio>();
}
} // namespace ke::audio
