/*
 * Gives the value, object, enum and resource types fixed 16-bit numbers that the registry uses
 * directly as array indexes. KETypeGetInfo picks a record by id from an array of kKETypeCount
 * (1300) entries, and MakeNameById in KETypeNames.cpp puts the type's name at the same index, so
 * an id here has to stay below 1300. Groups start at round hundreds and leave holes within and
 * between them, so the position of a constant in the list says nothing about its number.
 * KETypeIsComponent compares ids against a range of these numbers, which makes their order part of
 * its result.
 */
#pragma once

// Every type id of the program, named after the type name it carries in the
// id-to-name table (KETypeNames.cpp, which names them through this list),
// so `CoreTypeId::Color` is 101, the id of "Color". The ids are stored in
// binary data and never change. This is the one place an id is given its
// number: every other header and table names it from here
// (scripts/check-layers refuses a number given elsewhere or given twice).

#include "Core/KEType/KEType.h"

namespace ke::CoreTypeId
{
// Scalars.
inline constexpr KEType Float = 1;
// The scalar constants are capitalised, but their names in the table are lower case.
// KETypeFromName is case-sensitive, so "double" gives 2 while "Double" gives 0.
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
// The number 128 is skipped. Code that walks the ids must expect such holes: KETypeGetInfo(128)
// still returns a record, not null, but its id stays 0 as long as nothing registers it.
inline constexpr KEType FileBoxFile = 129;
// KETypeFromExtension gives this id for the picture extensions of the foreign table, so ".png",
// ".JPG" and ".dds" all lead to 130.
inline constexpr KEType Image = 130;
inline constexpr KEType Frustum = 131;
// The name itself begins with "KE", which matters for file extensions because one leading "ke" is
// cut off: ".keKEAny" becomes "keany" and gives 132, while ".keAny" becomes "any" and gives 0.
inline constexpr KEType KEAny = 132;
inline constexpr KEType LuaTable = 133;
inline constexpr KEType LuaTableRef = 134;
inline constexpr KEType LuaNil = 135;
inline constexpr KEType AssetLink = 136;
inline constexpr KEType BufAssetLink = 137;
inline constexpr KEType Vector_Vec4f = 138;
inline constexpr KEType Vector_Vec4i = 139;
inline constexpr KEType Vector_uint32 = 140;
// The foreign extension "dat" leads here.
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
// Three type names lead to this id: "VoxelFile" from the table, and "VoxelObject" and "VoxelObj",
// which KETypeInitNameMaps adds. In the other direction KETypeToName(151) gives only "VoxelFile".
// The extensions "kv" and "kevv" lead here too.
inline constexpr KEType VoxelFile = 151;
inline constexpr KEType LuaFile = 152;
inline constexpr KEType ServerAsset = 153;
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

// UI classes, and the variables of configurations and scripts (316, 318).
inline constexpr KEType UIWidget = 300;
inline constexpr KEType Button = 301;
inline constexpr KEType Window = 302;
inline constexpr KEType Panel = 303;
inline constexpr KEType Header = 304;
inline constexpr KEType Checkbox = 305;
inline constexpr KEType Inputbox = 306;
inline constexpr KEType Label = 307;
inline constexpr KEType Vectorbox = 308;
inline constexpr KEType Slider = 309;
inline constexpr KEType Selectbox = 310;
inline constexpr KEType Colorbox = 311;
inline constexpr KEType ButtonPanel = 312;
inline constexpr KEType Rangebox = 313;
inline constexpr KEType UI = 314;
inline constexpr KEType UIGlyph = 315;
inline constexpr KEType Config = 316;
inline constexpr KEType Atlas = 317;
inline constexpr KEType AnyVar = 318;
inline constexpr KEType UIApp = 319;
inline constexpr KEType UIKeyDown = 320;
inline constexpr KEType UIKeyUp = 321;
inline constexpr KEType UIKey = 322;
inline constexpr KEType UINoValue = 323;
inline constexpr KEType UIFrameTexture = 324;
inline constexpr KEType UIFrame = 325;
inline constexpr KEType WidgetLuaEvent = 326;
inline constexpr KEType UISize = 327;
// The numbers 328 to 330 before this one and 332 and 333 after it have no constant.
inline constexpr KEType ClientPermission = 331;
inline constexpr KEType Separator = 334;
inline constexpr KEType Graph = 335;

// UI enums; 408 and 411 to 413 have no entry in the name table.
inline constexpr KEType UIPosType = 400;
inline constexpr KEType UISizeType = 401;
inline constexpr KEType UIPropertyMode = 402;
inline constexpr KEType UITextAlign = 403;
inline constexpr KEType WidgetEvent = 404;
inline constexpr KEType UIInputType = 405;
inline constexpr KEType UIButtonType = 406;
inline constexpr KEType UISliderType = 407;
// With no entry in the name table, KETypeToName(408) gives "Invalid" and no text passed to
// KETypeFromName leads to 408. RegisterNativeType copies that same "Invalid" into the record if
// the id is registered.
inline constexpr KEType UITextureScaleMode = 408;
inline constexpr KEType UILabelType = 409;
inline constexpr KEType UIRelativeTo = 410;
// As with 408, the ids 411 to 413 can be told apart by number but not by name, since KETypeToName
// gives "Invalid" for all three.
inline constexpr KEType UIAlign = 411;
inline constexpr KEType UIJustify = 412;
inline constexpr KEType UIOverflow = 413;

// Audio.
inline constexpr KEType AudioSource = 500;
inline constexpr KEType AudioMusic = 501;
// Reached from the foreign extensions "ogg" and "mp3", and from ".keAudioFile" through the type
// name.
inline constexpr KEType AudioFile = 502;
inline constexpr KEType Audio = 503;

// Scene classes.
inline constexpr KEType Object = 600;
inline constexpr KEType Filter = 601;
inline constexpr KEType Hit = 602;
inline constexpr KEType VVCollision = 603;
inline constexpr KEType Collision = 604;
inline constexpr KEType VoxelEdit = 605;
inline constexpr KEType Overlap = 606;
inline constexpr KEType PhysSimEvent = 607;
inline constexpr KEType PhysSimEvents = 608;
inline constexpr KEType Scene = 609;
inline constexpr KEType ServerSceneSettings = 610;
inline constexpr KEType VoxelDB = 611;
inline constexpr KEType VoxelInspectData = 612;
inline constexpr KEType ServerScene = 613;
inline constexpr KEType ConfigMap = 614;
inline constexpr KEType ObjectLink = 615;
inline constexpr KEType ComponentLink = 616;
// The one id outside the 700 group that KETypeIsComponent accepts. It has a comparison of its own
// there, because no range around the components could take it in.
inline constexpr KEType Prefab = 617;
inline constexpr KEType VarTable = 618;
inline constexpr KEType VarList = 619;
inline constexpr KEType VarEnum = 620;

// Components.
inline constexpr KEType Component = 700;
// KETypeIsComponent tests this id on its own: Transform (702) lies between it and Script (703) and
// must give false, so the accepted range can't start at 701.
inline constexpr KEType Camera = 701;
inline constexpr KEType Transform = 702;
// Lower bound of the range that KETypeIsComponent accepts, 703 to 710.
inline constexpr KEType Script = 703;
// "MeshData" is a second name for this id in KETypeFromName. KETypeToName(704) gives "Mesh", so a
// value read under the second name gets the first when its name is looked up again.
inline constexpr KEType Mesh = 704;
inline constexpr KEType MeshRenderer = 705;
inline constexpr KEType VoxelData = 706;
inline constexpr KEType StaticVoxelData = 707;
inline constexpr KEType VoxelRenderer = 708;
inline constexpr KEType Sky = 709;
// Upper bound of the component range. The eight numbers from 703 to 710 are all taken, so a
// further component type needs a number outside the range, and KETypeIsComponent gives false for
// it until its test is extended.
inline constexpr KEType RigidBody = 710;
// The number 711 is skipped. This id and the shapes after it lie above RigidBody, so
// KETypeIsComponent gives false for them although they share the 700 group.
inline constexpr KEType VoxelDataParams = 712;
inline constexpr KEType VoxelDataResource = 713;
inline constexpr KEType Shape = 714;
inline constexpr KEType BoxShape = 715;
inline constexpr KEType SphereShape = 716;
inline constexpr KEType CapsuleShape = 717;
inline constexpr KEType CylinderShape = 718;
inline constexpr KEType PolygonShape = 719;
inline constexpr KEType PolyhedronShape = 720;

// The sessions and the global table.
inline constexpr KEType Server = 800;
inline constexpr KEType Client = 801;
// The number 802 is skipped. The bare extension ".ke" does not lead here: its "ke" is cut off as
// the prefix and the empty rest matches nothing. Only ".keKE" leaves "ke" and gives 803.
inline constexpr KEType KE = 803;

// Renderer resources.
inline constexpr KEType Effect = 900;
inline constexpr KEType Texture = 901;
inline constexpr KEType Material = 902;
inline constexpr KEType Sampler = 903;
inline constexpr KEType SamplerParams = 904;
inline constexpr KEType SkyTextureType = 905;
inline constexpr KEType LightProbeTexture = 906;
inline constexpr KEType SkyboxTexture = 907;
inline constexpr KEType HUNormalsTexture = 908;
inline constexpr KEType TextureArray = 909;
// The number 910 is skipped.
inline constexpr KEType VPuzzleTextureArray = 911;
inline constexpr KEType RendererContext = 912;
inline constexpr KEType TextureArrayLayerImage = 913;
// Found from ".zma" through the foreign table and from ".keZmaFile" through the type name.
inline constexpr KEType ZmaFile = 914;

// Graphics enums and parameter blocks, and the client stream's state (1020,
// which has no entry in the name table).
inline constexpr KEType ResourceUsage = 1000;
inline constexpr KEType PrimitiveTopology = 1001;
inline constexpr KEType BlendMode = 1002;
inline constexpr KEType BlendFactor = 1003;
inline constexpr KEType BlendOp = 1004;
inline constexpr KEType PolygonMode = 1005;
inline constexpr KEType CullMode = 1006;
inline constexpr KEType TextureWrap = 1007;
inline constexpr KEType TextureFiltering = 1008;
inline constexpr KEType CompareFunc = 1009;
inline constexpr KEType StencilOp = 1010;
inline constexpr KEType SamplerBorderColor = 1011;
inline constexpr KEType BlendParameters = 1012;
inline constexpr KEType DepthStencilParameters = 1013;
inline constexpr KEType StencilParams = 1014;
inline constexpr KEType ShaderType = 1015;
// Nineteen foreign extensions, among them "vert", "frag", "comp" and "rgen", share this id, so the
// id alone doesn't tell which shader stage a file holds.
inline constexpr KEType ShaderFile = 1016;
inline constexpr KEType TextureArrayAlignmentType = 1017;
inline constexpr KEType RendererStateFlags = 1018;
inline constexpr KEType RTAttachmentFlags = 1019;
inline constexpr KEType ClientState = 1020;
inline constexpr KEType ShaderPrecisionType = 1021;
inline constexpr KEType AdapterType = 1022;
inline constexpr KEType VSyncMode = 1023;
inline constexpr KEType DepthBufferMode = 1024;
inline constexpr KEType TextureType = 1025;
inline constexpr KEType DrawingCommandsFlags = 1026;
inline constexpr KEType GfxUpdateFrequency = 1027;
inline constexpr KEType GfxResourceMemoryUsage = 1028;
inline constexpr KEType GfxResourceState = 1029;
inline constexpr KEType GfxResourceStateTransitionMode = 1030;
inline constexpr KEType GfxFrontFaceWinding = 1031;
inline constexpr KEType GfxRTAttachmentLoadOp = 1032;
inline constexpr KEType GfxRTAttachmentStoreOp = 1033;
inline constexpr KEType GfxRTAttachmentLayout = 1034;
inline constexpr KEType GfxVertexComponent = 1035;
inline constexpr KEType GfxVertexComponentFormat = 1036;
inline constexpr KEType GfxShaderResourceType = 1037;
inline constexpr KEType GfxRTXShaderGroupType = 1038;
inline constexpr KEType GfxIAccelerationStructureType = 1039;
inline constexpr KEType GfxIAccelerationStructureUsage = 1040;
inline constexpr KEType GfxIBufferType = 1041;
inline constexpr KEType GfxIBufferUsage = 1042;
inline constexpr KEType GfxIPipelineType = 1043;
inline constexpr KEType GfxITextureUsage = 1044;
// Spelled with a small p, unlike LightProbeTexture (906). The table name has the same spelling,
// and exact lookup of "LightProbeMapType" gives 0.
inline constexpr KEType LightprobeMapType = 1045;

// Voxel database and physics enums.
inline constexpr KEType RemoveType = 1100;
inline constexpr KEType TmpLayerFlags = 1101;
inline constexpr KEType CopyOperation = 1102;
inline constexpr KEType InsertOperation = 1103;
inline constexpr KEType PhysSimEventType = 1104;
inline constexpr KEType HitType = 1105;

// Server state and voxel tool enums.
inline constexpr KEType ServerStateSignal = 1200;
// The numbers 1201 to 1209 have no constant; the voxel tool enums run from 1210 to 1218.
inline constexpr KEType VoxMeshMethod = 1210;
inline constexpr KEType VoxMeshAlignment = 1211;
inline constexpr KEType VoxImageBlendMode = 1212;
inline constexpr KEType VoxInterpolationMode = 1213;
inline constexpr KEType VoxRayDirection = 1214;
inline constexpr KEType VoxRayIsectMode = 1215;
inline constexpr KEType VoxPointProjMode = 1216;
inline constexpr KEType VoxProjectionDirSetType = 1217;
// The highest id in use. The record and name arrays end at 1299, so 1219 to 1299 can be given out
// without a change to kKETypeCount, while 1300 would need a larger count.
inline constexpr KEType VoxVisualizationMode = 1218;
} // namespace ke::CoreTypeId
