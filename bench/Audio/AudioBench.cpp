// The sound decoders next to their libraries called bare, the device's
// per-frame housekeeping with a full set of sources and musics, and what a
// streamed music keeps in memory.
//
// The files (three minutes of stereo tone, Ogg Vorbis and MP3) are made once
// with sox and ffmpeg below the system's temporary folder. Output goes to
// OpenAL Soft's null driver.
//
// Counters: "frames" per decode; "rss_delta" and "budget" bytes of the
// music: the resident growth while four three-minute musics play against the
// compressed files plus four chunks of 32768 stereo 16-bit frames each.

#include "Audio/AudioDecode.h"
#include "Audio/AudioOpenAL.h"
#include "Audio/AudioStream.h"
#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Lua/CoreTypes.h"

#include <AL/al.h>
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
// This initialiser runs before main, and so before a device is constructed here. The last argument
// 0 leaves an ALSOFT_DRIVERS already in the environment as it is. The constant only gives the
// setenv call a place to run; the comma operator drops its result.
const bool kNullOutput = (setenv("ALSOFT_DRIVERS", "null", 0), true);

// The first call makes the files and later calls return the same path. The process id in the name
// keeps two runs at the same time from sharing a folder.
const std::filesystem::path& Folder()
{
    static const std::filesystem::path folder = []
    {
        const std::filesystem::path made =
            std::filesystem::temp_directory_path() / ("kelvora-audio-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made / "Assets");
        // The quotes let a path with spaces pass through the shell. They close before the slash,
        // so a file name can simply be appended.
        const std::string d = "'" + (made / "Assets").string() + "'/";
        // The order matters: the MP3 is encoded from the WAV, which can only be removed
        // afterwards. Each "synth 180" makes 180 seconds, with one sine per channel.
        const std::string commands[] = {
            "sox -n -r 44100 -c 2 " + d + "long.ogg synth 180 sine 440 sine 660",
            "sox -n -r 44100 -c 2 " + d + "long.wav synth 180 sine 440 sine 660",
            "ffmpeg -loglevel error -y -i " + d + "long.wav -c:a libmp3lame " + d + "long.mp3",
            "rm " + d + "long.wav",
        };
        // A failed command is only reported and the next one still runs, so a missing tool shows
        // up later as a file that is absent.
        for (const std::string& command : commands)
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::atexit([] { std::filesystem::remove_all(Folder()); });
        return made;
    }();
    return folder;
}

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, not an
// error, so it is up to the decoder to reject it. The first call also makes the files through
// Folder(), which is why it belongs before a timed loop.
std::string Bytes(const char* name)
{
    std::ifstream in(Folder() / "Assets" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_DecodeOgg(benchmark::State& state)
{
    const std::string bytes = Bytes("long.ogg");
    int64_t frames = 0;
    for (auto _ : state)
    {
        // The sound is constructed and freed in each pass, so the time includes allocating its
        // samples as well as decoding them.
        ke::audio::DecodedSound sound;
        std::string error;
        if (!ke::audio::DecodeSound(bytes, "long.ogg", ke::audio::kDefaultMaxSoundFrames, sound, error))
            state.SkipWithError(error.c_str());
        // One element of samples counts as one frame; there is no division by the channels, unlike
        // in the bare library runs.
        frames = static_cast<int64_t>(sound.samples.size());
        benchmark::DoNotOptimize(sound.samples.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_DecodeOgg)->Unit(benchmark::kMillisecond);

// A read cursor over a string it does not own, so the string must outlive it. ReadMemory keeps
// position from passing the end.
struct MemoryFile
{
    const std::string* bytes;
    size_t position = 0;
};

// Follows the contract of fread and returns whole items, not bytes. With size 1, count 8192 and
// 100 bytes left it copies 100 and returns 100; the next call returns 0, which libvorbisfile takes
// as the end. The check on size avoids a division by zero.
size_t ReadMemory(void* into, size_t size, size_t count, void* source)
{
    auto* file = static_cast<MemoryFile*>(source);
    const size_t wanted = size * count;
    const size_t left = file->bytes->size() - file->position;
    const size_t taken = wanted < left ? wanted : left;
    std::memcpy(into, file->bytes->data() + file->position, taken);
    file->position += taken;
    return size ? taken / size : 0;
}

// libvorbisfile alone, all channels into 16-bit samples.
void BM_DecodeOggVorbisfile(benchmark::State& state)
{
    const std::string bytes = Bytes("long.ogg");
    std::vector<char> buffer(1 << 16);
    int64_t frames = 0;
    for (auto _ : state)
    {
        // A new cursor in each pass starts again at position 0, so opening the stream and parsing
        // its headers are timed too.
        MemoryFile file{&bytes};
        OggVorbis_File vorbis;
        // Without a seek callback libvorbisfile treats the source as a forward-only stream, and
        // without a close callback it leaves the memory to its owner.
        const ov_callbacks callbacks{&ReadMemory, nullptr, nullptr, nullptr};
        if (ov_open_callbacks(&file, &vorbis, nullptr, 0, callbacks) != 0)
        {
            state.SkipWithError("ov_open_callbacks failed");
            break;
        }
        const int channels = ov_info(&vorbis, -1)->channels;
        int64_t read = 0;
        int section = 0;
        long got = 0;
        // The arguments 0, 2, 1 ask for little-endian, two-byte, signed samples. ov_read returns
        // bytes, 0 at the end and a negative value on an error, so either of the last two ends the
        // loop. Each call overwrites the buffer; only the byte count is kept.
        while ((got = ov_read(&vorbis, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, &section)) > 0)
            read += got;
        // Two bytes per sample and channel: for stereo, 31,752,000 bytes make 7,938,000 frames,
        // which is 180 seconds at 44100 Hz.
        frames = read / (2 * channels);
        ov_clear(&vorbis);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_DecodeOggVorbisfile)->Unit(benchmark::kMillisecond);

void BM_DecodeMp3(benchmark::State& state)
{
    const std::string bytes = Bytes("long.mp3");
    int64_t frames = 0;
    for (auto _ : state)
    {
        ke::audio::DecodedSound sound;
        std::string error;
        if (!ke::audio::DecodeSound(bytes, "long.mp3", ke::audio::kDefaultMaxSoundFrames, sound, error))
            state.SkipWithError(error.c_str());
        frames = static_cast<int64_t>(sound.samples.size());
        benchmark::DoNotOptimize(sound.samples.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond);

// libmpg123 alone: the bytes fed at once, decoded in 16-bit to the end.
void BM_DecodeMp3Mpg123(benchmark::State& state)
{
    const std::string bytes = Bytes("long.mp3");
    mpg123_init();
    std::vector<unsigned char> buffer(1 << 16);
    int64_t frames = 0;
    for (auto _ : state)
    {
        // The handle holds the fed bytes and the decoder's state, so each pass needs its own, and
        // creating and deleting it is timed.
        mpg123_handle* handle = mpg123_new(nullptr, nullptr);
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        mpg123_open_feed(handle);
        mpg123_feed(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        int64_t read = 0;
        // Keeps the division below valid if no format is ever reported.
        int channels = 2;
        for (;;)
        {
            size_t got = 0;
            const int code = mpg123_read(handle, buffer.data(), buffer.size(), &got);
            // Added before the code is looked at, so that bytes delivered together with a final
            // code still count.
            read += static_cast<int64_t>(got);
            // The format is announced through this code, which is no failure: the loop notes the
            // channel count and reads on. Any other code except MPG123_OK ends it, be it the end
            // of the fed data or an error.
            if (code == MPG123_NEW_FORMAT)
            {
                long rate = 0;
                int encoding = 0;
                mpg123_getformat(handle, &rate, &channels, &encoding);
                continue;
            }
            if (code != MPG123_OK)
                break;
        }
        frames = read / (2 * channels);
        mpg123_delete(handle);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_DecodeMp3Mpg123)->Unit(benchmark::kMillisecond);

// The device with its sources and musics over the "App Data" source.
struct Playing
{
    Playing()
    {
        RegisterCoreTypes();
        ke::Assets::AddSource(Folder().generic_string(), "App Data", false, false, false, true);
        const std::shared_ptr<ke::Asset> beep = ke::Assets::GetAssetByRelPath("App Data", "Assets/long.ogg");
        // Only sources that were really created are kept, so the "sources" counter shows how many
        // Update had to handle. Looping keeps them from running out during the measurement.
        for (int i = 0; i < 32; ++i)
            if (auto source = device.CreateSource(beep, nullptr, true))
            {
                source->SetLoop(true);
                source->Play();
                sources.push_back(source);
            }
        for (int i = 0; i < 4; ++i)
            if (auto music = device.CreateMusic(beep.get()))
            {
                music->SetLoop(true);
                music->Play();
                musics.push_back(music);
            }
    }
    // Declared first, so it is constructed before the constructor's body uses it and destroyed
    // after both vectors have dropped their pointers.
    ke::audio::AudioOpenAL device;
    std::vector<std::shared_ptr<ke::audio::AudioSource>> sources;
    std::vector<std::shared_ptr<ke::audio::AudioMusic>> musics;
};

// The first two fields of statm are the total and the resident size in pages: 1000 resident pages
// of 4096 bytes give 4,096,000. If the file cannot be opened or parsed, the result is 0.
long ResidentBytes()
{
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

void BM_UpdateWith32SourcesAnd4Musics(benchmark::State& state)
{
    // Static, because the library may call this function several times while it looks for an
    // iteration count; the device and its sources are built only once, outside the timed loop.
    static Playing playing;
    for (auto _ : state)
        playing.device.Update();
    state.counters["sources"] = static_cast<double>(playing.sources.size());
    state.counters["musics"] = static_cast<double>(playing.musics.size());
}
BENCHMARK(BM_UpdateWith32SourcesAnd4Musics);

// Four musics of the three-minute Ogg, each filling its four buffers
// again and again: what stays resident is their bytes and their chunks,
// not the decoded minutes.
void BM_MusicResidentSize(benchmark::State& state)
{
    RegisterCoreTypes();
    ke::Assets::AddSource(Folder().generic_string(), "App Data", false, false, false, true);
    const std::shared_ptr<ke::Asset> asset = ke::Assets::GetAssetByRelPath("App Data", "Assets/long.ogg");
    ke::audio::AudioOpenAL device;
    // Taken after the asset and the device exist, so that their memory is not charged to the
    // streams.
    const long before = ResidentBytes();
    std::vector<std::unique_ptr<ke::audio::AudioStream>> streams;
    std::array<uint32_t, 4> names{};
    alGenBuffers(static_cast<ALsizei>(names.size()), names.data());
    std::array<int64_t, 4> frames{};
    for (auto _ : state)
    {
        // Cleared at the start of a pass and not at its end: the four streams of the last pass
        // must still be alive when the growth is measured after the loop.
        streams.clear();
        for (int i = 0; i < 4; ++i)
        {
            streams.push_back(std::make_unique<ke::audio::AudioStream>(asset.get()));
            // Eight rounds ask for 32 chunks per stream. All streams fill the same four buffer
            // names, so later fills replace earlier contents instead of adding buffers.
            for (int fill = 0; fill < 8; ++fill)
                streams.back()->FillBuffers(4, names.data(), true, frames.data());
        }
    }
    const long delta = ResidentBytes() - before;
    streams.clear();
    alDeleteBuffers(static_cast<ALsizei>(names.size()), names.data());
    // The chunks of one music take 4 * 32768 * 2 * 2 = 524,288 bytes; for four musics that is
    // 2,097,152 bytes plus four times the file size.
    const double budget = 4.0 * (static_cast<double>(asset->GetFileSize()) + 4.0 * 32768 * 2 * 2);
    state.counters["rss_delta"] = static_cast<double>(delta);
    state.counters["budget"] = budget;
}
BENCHMARK(BM_MusicResidentSize)->Iterations(4)->Unit(benchmark::kMillisecond);
} // namespace
