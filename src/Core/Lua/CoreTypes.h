#pragma once

// The start-up registration of the core value types and enums.
//
// RegisterCoreTypeOps gives every core id whose native class exists its
// record: the native class bound to the id, the kind flag (1 for the shared
// objects, 0 for plain values) and the operations the class offers (create,
// copy, free, binary and tree forms, Lua push and read, memory size). It ends
// with RegisterCoreEnums, which registers the core enums (ids 200 to 210)
// with their value names.
//
// Both run once per process on the main thread, before any Lua state or
// worker thread exists; a second run throws the registry's own
// "KETypeRegType: ..." error at its first id.

// The core value types, then RegisterCoreEnums.
void RegisterCoreTypeOps();
// The core enums and their value names.
void RegisterCoreEnums();

// The whole start-up registration of the types that exist in this build:
// the name maps, the core types and enums, then the script-value types
// (AnyVar, VarTable, VarList, VarEnum) that the core Lua classes use.
// Runs once per process; later calls do nothing.
void RegisterCoreTypes();
