#pragma once

// The Lua classes "AudioSource", "AudioMusic" and "Audio". With client set
// the classes are bound in the state; the documentation is recorded in
// every state, as client classes. The global "Audio" is the client's to set
// (a non-owning reference to its device). Registering needs the type ids
// 500 (AudioSource), 501 (AudioMusic) and 503 (Audio) in the registry.

#include "Core/Script/Bind/LuaBind.h"

namespace ke::audio
{
void LuaRegAudioSourceAndMusic(lua::StateView lua, bool client);
void LuaRegAudio(lua::StateView lua, bool client);
} // namespace ke::audio
