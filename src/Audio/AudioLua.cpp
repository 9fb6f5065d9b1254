/*
 * Exposes sound and music playback to Lua scripts and records the matching documentation. Each
 * bound member is a small lambda that forwards to the C++ object, so the playback state lives in
 * those objects and none is kept here. Members common to sounds and music are bound by one
 * template, and the play functions of Audio are generated from a name and a flag. Bindings and
 * documentation are separate lists written by hand, so a member added, renamed or made writable in
 * one has to be changed in the other too.
 */
#include "Audio/AudioLua.h"

#include "Audio/Audio.h"
#include "Core/Asset/Asset.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Scene/Object.h"

#include <optional>

namespace ke::audio
{
namespace
{
using Vec3 = TVector3<float>;
using AssetPtr = std::shared_ptr<Asset>;

// The members that sounds and music share, bound on either class.
template <typename T>
void BindPlayback(lua::Usertype<T>& type)
{
    // T is AudioSource or AudioMusic, and a class lacking one of these methods would not compile.
    // Entries with a single lambda have no setter and must agree with the readonly marks in the
    // documentation. Setters pass the value on as given; a limit such as the clamp on the position
    // in AudioMusicOpenAL belongs to the implementation.
    type.Property(
            "volume", [](T& p) { return p.GetVolume(); }, [](T& p, float v) { p.SetVolume(v); })
        .Property(
            "loop", [](T& p) { return p.GetLoop(); }, [](T& p, bool v) { p.SetLoop(v); })
        .Property(
            "pitch", [](T& p) { return p.GetPitch(); }, [](T& p, float v) { p.SetPitch(v); })
        .Property("playing", [](T& p) { return p.IsPlaying(); })
        .Property("paused", [](T& p) { return p.IsPaused(); })
        .Property("stopped", [](T& p) { return p.IsStopped(); })
        .Property(
            "playbackPos", [](T& p) { return p.GetPlaybackPos(); }, [](T& p, float v) { p.SetPlaybackPos(v); })
        .Property("playbackLength", [](T& p) { return p.GetPlaybackLength(); });
    // The transport lambdas return nothing, as the empty result lists in the documentation say.
    type.Function("Play", [](T& p) { p.Play(); });
    type.Function("Pause", [](T& p) { p.Pause(); });
    type.Function("Stop", [](T& p) { p.Stop(); });
}

void DocumentSourceAndMusic(lua::StateView lua)
{
    // Each entry holds name, parameters, results and text. The array behind an initializer_list
    // lives as long as this local, so both classes below can take their functions from it.
    const std::initializer_list<LuaDocFunctionText> transport = {
        {"Play", {}, {}, ""}, {"Pause", {}, {}, ""}, {"Stop", {}, {}, ""}};
    LuaDocClass source("AudioSource", false, true);
    // An entry reads name, type and, where there is no setter, a readonly mark, split by colons.
    // The 15 entries are the eight members from BindPlayback and the seven bound on AudioSource
    // alone.
    source.AddProperties({
        {"pos : Vec3", ""},
        {"velocity : Vec3", ""},
        {"followObject : Object", ""},
        {"volume : number", ""},
        {"loop : boolean", ""},
        {"relativePos : boolean", ""},
        {"pitch : number", ""},
        {"minDistance : number", ""},
        {"maxDistance : number", ""},
        {"attenuation : number", ""},
        {"playing : boolean : readonly", ""},
        {"paused : boolean : readonly", ""},
        {"stopped : boolean : readonly", ""},
        {"playbackPos : number", "Current playback position in seconds"},
        {"playbackLength : number : readonly", "Total length of the audio in seconds"},
    });
    source.AddFunctions(transport);
    source.PushToLua(lua);

    LuaDocClass music("AudioMusic", false, true);
    // These are just the eight members from BindPlayback.
    music.AddProperties({
        {"volume : number", "Music volume, 0..1"},
        {"loop : boolean", "Whether the music should loop when it reaches the end"},
        {"pitch : number", "Music pitch, 0.5..2.0"},
        {"playing : boolean : readonly", "Returns true if the music is currently playing"},
        {"paused : boolean : readonly", "Returns true if the music is currently paused"},
        {"stopped : boolean : readonly", "Returns true if the music is currently stopped"},
        {"playbackPos : number", "Current playback position in seconds"},
        {"playbackLength : number : readonly", "Total length of the audio in seconds"},
    });
    music.AddFunctions(transport);
    music.PushToLua(lua);
}

void DocumentAudio(lua::StateView lua)
{
    LuaDocClass doc("Audio", false, true);
    doc.AddProperties({
        {"masterVolume : number", "The master volume level."},
        {"soundVolume : number", "The sound effects volume level."},
        {"musicVolume : number", "The music volume level."},
    });
    // One signature stands for all overloads: the question marks cover the shorter calls, and
    // "string | Asset" the two ways to name a sound.
    const std::vector<std::string> sound = {"sound : string | Asset", "position : Vec3?", "volume : float?",
                                            "loop : bool?"};
    // Music has no string form and no position, matching the overloads bound in LuaRegAudio.
    const std::vector<std::string> music = {"music : Asset", "volume : float?", "loop : bool?"};
    doc.AddFunctions({
        {"PlaySound", sound, {"AudioSource"},
         "Plays a sound (by a path or Asset) at the specified position with the specified volume and loop option."},
        {"PlaySoundRelative", sound, {"AudioSource"},
         "Like PlaySound, but the position is relative to the listener (the sound follows the camera)."},
        {"PlayMusic", music, {"AudioMusic"}, "Plays a music Asset (AudioFile) with volume and loop options."},
        {"PrepareMusic", music, {"AudioMusic"},
         "Prepares a music Asset with volume and loop options. This will load the music but not play it. Use Play "
         "function on result in the moment when needed."},
        {"PauseAudio", {}, {}, "Pauses all audio playback."},
        {"ResumeAudio", {}, {}, "Resumes all audio playback."},
        {"StopAudio", {}, {}, "Stops all audio playback."},
    });
    doc.PushToLua(lua);
}
} // namespace

// Covers the two classes that scripts get back from the play and prepare functions of Audio; Audio
// itself is registered in LuaRegAudio.
void LuaRegAudioSourceAndMusic(lua::StateView lua, bool client)
{
    if (client)
    {
        auto source = LuaRegisterTypedClass<AudioSource>(lua, "AudioSource");
        BindPlayback(source);
        // The followObject setter takes a shared_ptr but passes on only the raw pointer, so this
        // binding gives the source no share in the object's lifetime. An empty shared_ptr arrives
        // as null.
        source
            .Property(
                "pos", [](AudioSource& s) { return s.GetPos(); }, [](AudioSource& s, const Vec3& v) { s.SetPos(v); })
            .Property(
                "velocity", [](AudioSource& s) { return s.GetVelocity(); },
                [](AudioSource& s, const Vec3& v) { s.SetVelocity(v); })
            .Property(
                "followObject", [](AudioSource& s) { return s.GetFollowObject(); },
                [](AudioSource& s, const std::shared_ptr<scene::Object>& o) { s.SetFollowObject(o.get()); })
            .Property(
                "relativePos", [](AudioSource& s) { return s.GetRelativePos(); },
                [](AudioSource& s, bool v) { s.SetRelativePos(v); })
            .Property(
                "minDistance", [](AudioSource& s) { return s.GetMinDistance(); },
                [](AudioSource& s, float v) { s.SetMinDistance(v); })
            .Property(
                "maxDistance", [](AudioSource& s) { return s.GetMaxDistance(); },
                [](AudioSource& s, float v) { s.SetMaxDistance(v); })
            .Property(
                "attenuation", [](AudioSource& s) { return s.GetAttenuation(); },
                [](AudioSource& s, float v) { s.SetAttenuation(v); });
        auto music = LuaRegisterTypedClass<AudioMusic>(lua, "AudioMusic");
        // Music gets the shared members and nothing more, so it offers scripts no position or
        // distance settings.
        BindPlayback(music);
    }
    DocumentSourceAndMusic(lua);
}

void LuaRegAudio(lua::StateView lua, bool client)
{
    if (client)
    {
        auto type = LuaRegisterTypedClass<Audio>(lua, "Audio");
        type.Property(
                "masterVolume", [](Audio& a) { return a.GetMasterVolume(); },
                [](Audio& a, float v) { a.SetMasterVolume(v); })
            .Property(
                "soundVolume", [](Audio& a) { return a.GetSoundVolume(); },
                [](Audio& a, float v) { a.SetSoundVolume(v); })
            .Property(
                "musicVolume", [](Audio& a) { return a.GetMusicVolume(); },
                [](Audio& a, float v) { a.SetMusicVolume(v); });
        // One argument plays at the listener; a position places it in the
        // world (PlaySound) or about the listener (PlaySoundRelative).
        const auto sounds = [&type](const char* name, bool relative)
        {
            // Eight overloads: a path or an Asset, each with one to four arguments. Arguments can
            // be left off only from the end, so a loop flag needs a position and a volume before
            // it, as in PlaySound(n, p, 0.5, true). A shorter call runs the C++ method with the
            // same few arguments, so the defaults live in Audio and not here. The flag is captured
            // by value because the bound lambdas outlive this helper's call.
            type.Function(
                name,
                [relative](Audio& a, const std::string& n)
                { return relative ? a.PlaySoundRelative(n) : a.PlaySound(n); },
                [relative](Audio& a, const std::string& n, const Vec3& p)
                { return relative ? a.PlaySoundRelative(n, p) : a.PlaySound(n, p); },
                [relative](Audio& a, const std::string& n, const Vec3& p, float v)
                { return relative ? a.PlaySoundRelative(n, p, v) : a.PlaySound(n, p, v); },
                [relative](Audio& a, const std::string& n, const Vec3& p, float v, bool loop)
                { return relative ? a.PlaySoundRelative(n, p, v, loop) : a.PlaySound(n, p, v, loop); },
                [relative](Audio& a, const AssetPtr& s)
                { return relative ? a.PlaySoundRelative(s) : a.PlaySound(s); },
                [relative](Audio& a, const AssetPtr& s, const Vec3& p)
                { return relative ? a.PlaySoundRelative(s, p) : a.PlaySound(s, p); },
                [relative](Audio& a, const AssetPtr& s, const Vec3& p, float v)
                { return relative ? a.PlaySoundRelative(s, p, v) : a.PlaySound(s, p, v); },
                [relative](Audio& a, const AssetPtr& s, const Vec3& p, float v, bool loop)
                { return relative ? a.PlaySoundRelative(s, p, v, loop) : a.PlaySound(s, p, v, loop); });
        };
        // Name and flag are paired by hand, and a wrong pairing would still compile.
        sounds("PlaySound", false);
        sounds("PlaySoundRelative", true);
        const auto musics = [&type](const char* name, bool play)
        {
            // The same scheme with three overloads, where the flag picks the method at the time of
            // the call. PrepareMusic(m, 0.5) finds play false and runs a.PrepareMusic(m, 0.5),
            // leaving the loop default to Audio.
            type.Function(
                name,
                [play](Audio& a, const AssetPtr& m) { return play ? a.PlayMusic(m) : a.PrepareMusic(m); },
                [play](Audio& a, const AssetPtr& m, float v)
                { return play ? a.PlayMusic(m, v) : a.PrepareMusic(m, v); },
                [play](Audio& a, const AssetPtr& m, float v, bool loop)
                { return play ? a.PlayMusic(m, v, loop) : a.PrepareMusic(m, v, loop); });
        };
        musics("PlayMusic", true);
        musics("PrepareMusic", false);
        // The Lua names end in Audio and the C++ ones in All; the documentation has to use the Lua
        // names.
        type.Function("PauseAudio", [](Audio& a) { a.PauseAll(); });
        type.Function("ResumeAudio", [](Audio& a) { a.ResumeAll(); });
        type.Function("StopAudio", [](Audio& a) { a.StopAll(); });
    }
    DocumentAudio(lua);
}
} // namespace ke::audio
