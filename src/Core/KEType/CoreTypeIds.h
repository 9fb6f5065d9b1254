#pragma once

// The type ids that Core names in code, each named after the type name it
// carries in the id-to-name table (KETypeNames.cpp), so `CoreTypeId::Color`
// is 101, the id of "Color". The ids are stored in binary data and never
// change. Ids of other subsystems appear here only where Core itself refers
// to them (the script-value types, the component range).

#include "Core/KEType/KEType.h"

namespace ke::CoreTypeId
{
// Scalars.
inline constexpr KEType Float = 1;
inline constexpr KEType Double = 2;
inline constexpr KEType Int8 = 3;
inline constexpr KEType Int16 = 4;
inline constexpr KEType Int32 = 5;
inline constexpr KEType Int64 = 6;
inline constexpr KEType UInt8 = 7;
inline constexpr KEType UInt16 = 8;
inline constexpr KEType UInt32 = 9;
inline constexpr KEType UInt64 = 10;
inline constexpr KEType Bool = 11;
inline constexpr KEType String = 12;

// Core value and object types.
inline constexpr KEType Colori = 100;
inline constexpr KEType Color = 101;
inline constexpr KEType ColorHSL = 102;
inline constexpr KEType Vec2i = 103;
inline constexpr KEType Vec2ui = 104;
inline constexpr KEType Vec2f = 105;
inline constexpr KEType Vec2d = 106;
inline constexpr KEType Vec3i = 107;
inline constexpr KEType Vec3ui = 108;
inline constexpr KEType Vec3f = 109;
inline constexpr KEType Vec3d = 110;
inline constexpr KEType Vec4i = 111;
inline constexpr KEType Vec4ui = 112;
inline constexpr KEType Vec4f = 113;
inline constexpr KEType Vec4d = 114;
inline constexpr KEType Recti = 115;
inline constexpr KEType Rect = 116;
inline constexpr KEType Rangei = 117;
inline constexpr KEType Range = 118;
inline constexpr KEType Asset = 119;
inline constexpr KEType Guid = 120;
inline constexpr KEType CommandLine = 121;
inline constexpr KEType Mat3 = 122;
inline constexpr KEType Mat4 = 123;
inline constexpr KEType Quat = 124;
inline constexpr KEType Input = 125;
inline constexpr KEType Gamepad = 126;
inline constexpr KEType ConfigMapBasic = 127;
inline constexpr KEType Image = 130;
inline constexpr KEType Frustum = 131;
inline constexpr KEType LuaTable = 133;
inline constexpr KEType LuaTableRef = 134;
inline constexpr KEType LuaNil = 135;
inline constexpr KEType AssetLink = 136;
inline constexpr KEType BufAssetLink = 137;
inline constexpr KEType Vector_Vec4f = 138;
inline constexpr KEType Vector_Vec4i = 139;
inline constexpr KEType Vector_uint32 = 140;
inline constexpr KEType BinData = 141;
inline constexpr KEType FontFile = 142;
inline constexpr KEType Mat3x4f = 143;
inline constexpr KEType Mat3d = 144;
inline constexpr KEType Mat4d = 145;
inline constexpr KEType Mat3x4d = 146;
inline constexpr KEType Vec2b = 147;
inline constexpr KEType Vec3b = 148;
inline constexpr KEType Vec4b = 149;
inline constexpr KEType AssetList = 150;
inline constexpr KEType VoxelFile = 151;
inline constexpr KEType LuaFile = 152;
inline constexpr KEType ServerObject = 154;
inline constexpr KEType ServerComponent = 155;

// Core enums.
inline constexpr KEType PixelFormat = 200;
inline constexpr KEType Space = 201;
inline constexpr KEType System = 202;
inline constexpr KEType CpuArch = 203;
inline constexpr KEType Device = 204;
inline constexpr KEType VRControllerButton = 205;
inline constexpr KEType Side = 206;
inline constexpr KEType CoreMessageLevel = 207;
inline constexpr KEType DisplayMode = 208;
inline constexpr KEType GamepadButton = 209;
inline constexpr KEType GamepadAxis = 210;

// Types of other subsystems that Core registers or recognises.
inline constexpr KEType AnyVar = 318;
inline constexpr KEType AudioFile = 502;
inline constexpr KEType Object = 600;
inline constexpr KEType Prefab = 617;
inline constexpr KEType VarTable = 618;
inline constexpr KEType VarList = 619;
inline constexpr KEType VarEnum = 620;
inline constexpr KEType Camera = 701;
inline constexpr KEType Script = 703;
inline constexpr KEType RigidBody = 710;
inline constexpr KEType Texture = 901;
inline constexpr KEType ZmaFile = 914;
inline constexpr KEType ShaderFile = 1016;
} // namespace ke::CoreTypeId
