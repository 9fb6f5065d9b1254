// Sound files from outside, through both decoders. The first byte picks:
//   0, 1: the whole-file decoder of sounds, the rest named ".ogg" (0) or
//         ".mp3" (1); it succeeds with a rate, 1 to 255 channels and at most
//         the cap of frames, or fails with a text, the same twice over;
//   2, 3: the music stream over an asset of those bytes (".ogg" or ".mp3"),
//         after an 8-byte seek target and a loop byte: fills before and after
//         the seek hand out whole chunks only, never more buffers than asked.

#include "Audio/AudioDecode.h"
#include "Audio/AudioStream.h"
#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetContent.h"
#include "Core/Lua/CoreTypes.h"
#include "FuzzCheck.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace
{
// About 20 s at 48 kHz: enough for the cap to bite without slow inputs.
constexpr int64_t kMaxFrames = 1 << 20;

void FuzzSound(std::string_view bytes, const std::string& path)
{
    ke::audio::DecodedSound sound;
    std::string error;
    ke::fuzz::FillStack(0x00);
    const bool decoded = ke::audio::DecodeSound(bytes, path, kMaxFrames, sound, error);
    ke::audio::DecodedSound again;
    std::string againError;
    ke::fuzz::FillStack(0xFF);
    KE_FUZZ_CHECK(ke::audio::DecodeSound(bytes, path, kMaxFrames, again, againError) == decoded);
    KE_FUZZ_CHECK(again.samples == sound.samples && again.rate == sound.rate && again.channels == sound.channels);
    if (!decoded)
    {
        KE_FUZZ_CHECK(!error.empty());
        return;
    }
    KE_FUZZ_CHECK(sound.rate > 0);
    KE_FUZZ_CHECK(sound.channels >= 1 && sound.channels <= 255);
    KE_FUZZ_CHECK(static_cast<int64_t>(sound.samples.size()) <= kMaxFrames);
}

struct OutputContext
{
    OutputContext()
    {
        setenv("ALSOFT_DRIVERS", "null", 1);
        device = alcOpenDevice(nullptr);
        context = device ? alcCreateContext(device, nullptr) : nullptr;
        alcMakeContextCurrent(context);
        alGenBuffers(static_cast<ALsizei>(buffers.size()), buffers.data());
    }
    ~OutputContext()
    {
        alDeleteBuffers(static_cast<ALsizei>(buffers.size()), buffers.data());
        alcMakeContextCurrent(nullptr);
        if (context)
            alcDestroyContext(context);
        if (device)
            alcCloseDevice(device);
    }
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    std::array<uint32_t, 4> buffers{};
};

void CheckFill(ke::audio::AudioStream& stream, const OutputContext& output, bool loop)
{
    std::array<int64_t, 4> frames{};
    const uint32_t filled = stream.FillBuffers(static_cast<uint32_t>(output.buffers.size()), output.buffers.data(),
                                               loop, frames.data());
    KE_FUZZ_CHECK(filled <= output.buffers.size());
    KE_FUZZ_CHECK(stream.HasDecoder() || filled == 0);
    for (uint32_t i = 0; i < filled; ++i)
        KE_FUZZ_CHECK(frames[i] > 0 && frames[i] <= ke::audio::AudioStream::kChunkFrames);
}

void FuzzStream(std::string_view rest, const std::string& path)
{
    static const OutputContext output;
    if (rest.size() < 9)
        return;
    int64_t seekTo = 0;
    std::memcpy(&seekTo, rest.data(), sizeof seekTo);
    const bool loop = (rest[8] & 1) != 0;
    rest.remove_prefix(9);

    ke::Asset asset(path, "/fuzz/" + path, ke::Guid{}, "");
    asset.object.Set(std::make_shared<ke::AudioFile>(std::string(rest)));
    ke::audio::AudioStream stream(&asset);
    KE_FUZZ_CHECK(stream.GetLengthFrames() >= 0);
    CheckFill(stream, output, loop);
    stream.Seek(seekTo);
    CheckFill(stream, output, loop);
    stream.Rewind();
    CheckFill(stream, output, false);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = (RegisterCoreTypes(), true);
    (void)registered;
    if (size < 1)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4)
    {
    case 0: FuzzSound(rest, "fuzz.ogg"); break;
    case 1: FuzzSound(rest, "fuzz.mp3"); break;
    case 2: FuzzStream(rest, "fuzz.ogg"); break;
    default: FuzzStream(rest, "fuzz.mp3"); break;
    }
    return 0;
}
