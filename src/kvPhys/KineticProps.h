#pragma once

// The pool operations of a simulated object's kinetic record
// (KvPhysKineticProps, kv_t/PhysSleepState.h) and the inertia operations of
// its dynamic record (KvPhysDynamicProps, kv_t/PhysBodyProps.h). Records
// and links come from the physics pools; physics thread only; nothing here
// prints.

#include "kv_t/PhysBodyProps.h"
#include "kv_t/PhysSleepState.h"

