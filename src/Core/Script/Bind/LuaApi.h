#pragma once

// The Lua 5.4 C API as this program links it: Debian's C++ build of Lua
// (liblua5.4-c++, pkg-config module lua5.4-c++). Its luaconf.h declares every
// API function with C linkage when compiled as C++, so the headers are
// included as they are, without an extern "C" block around them. In this
// build a Lua error is a C++ exception, so raising one unwinds native frames
// and runs their destructors.
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
