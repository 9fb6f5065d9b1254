#pragma once

// The studio's own render objects, those outside any scene, in two ordered
// lists that own them: DummyObjects, drawn into the main render target after
// the scenes and before the window copy, and ObjectsOverUI, drawn after the
// UI. Insertion order is the order of update and drawing.
//
// InitScene fills both lists once at start-up from the command line (`vr`:
// the client's VR back end or null). It appends, in this order:
//   - the self-tests, each with its own "show-..." option: "DummyTriangle",
//     "DummyBoxObject", "DummyObject", "BufferReadbackTest",
//     "AsyncBufferReadbackTest", "BufferCopyTest", "TextureReadbackTest",
//     "LightTest", "MatrixInstancingTest", "MatrixInstancingTestDouble",
//     "DrawCallTest", "TestObject", the uber objects of "show-uber-object"
//     ("Bee", "T-Rex", ...; "Dragon" for "show-all-render-tests"),
//     "InstanceDemoObject", "OutlineShaderTest",
//     "GeometryRender", "DebugObject", "VertexBufferUpdateTest",
//     "TextureLoadTest",
//     "BillboardSphereObjectDebug", "PointSpriteSphereObjectDebug" (ten
//     permanent spheres each). "show-all-render-tests" makes every one of them
//     without enabling it; all are left out of the default pass. The two on
//     the renderer's meshes (torus, plane) are made only once a renderer
//     exists.
//   - the sphere objects of the script draw functions
//     ("BillboardSphereObject" unless "disable-billboard-sphere-object",
//     "PointSpriteSphereObject" unless "disable-point-sprite-sphere-object"),
//   - "SSAOEffect" (its switch set from "enable-ssao"), the billboard objects
//     ("BillboardObject", "BillboardTextureObject" unless
//     "disable-billboard-object") and the other post-process objects in chain
//     order ("ScreenSpaceReflectionEffect" first), each effect unless its own
//     "disable-..." option is given.
// Post-processing is left out with a VR back end (warning "postprocess
// effects disabled in VR as they don't handle multiview mode correctly"),
// with "disable-postprocess" (warning "postprocess effects disabled by CLI")
// and, silently, with "null-renderer". ObjectsOverUI gets the two VR
// pointers, "VRLeftPointerObject" (not enabled) and "VRRightPointerObject".
//
// RenderDummyObjects and RenderObjectsOverUI run one pass over their list
// inside an adapter debug region of their own name: every enabled object is
// updated for `eye`, and drawn when that succeeds and either `all` is set or
// the object is not excludeFromDefaultPass. FindRenderObjectByName returns
// the first object of that name (DummyObjects first), or null.
// DestroyRenderObjects deletes every object and empties both lists.
//
// SetMainCamera tells the objects that cull against the renderer's camera
// where the studio's main camera lives (the application sets it before
// InitScene; DestroyRenderObjects forgets it). Without one they keep the
// renderer's camera as it stands.
//
// Main dispatcher thread only; nothing is locked.

#include "Renderer/RenderObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ke
{
class CameraView;
class CommandLine;
} // namespace ke

namespace ke::studio
{
class VR;

using RenderObjectList = std::vector<std::unique_ptr<renderer::RenderObject>>;

extern RenderObjectList DummyObjects;
extern RenderObjectList ObjectsOverUI;

void InitScene(const CommandLine& commandLine, VR* vr);
void RenderDummyObjects(bool all, uint64_t eye);
void RenderObjectsOverUI(bool all, uint64_t eye);
renderer::RenderObject* FindRenderObjectByName(const std::string& name);
void AddDummyObject(std::unique_ptr<renderer::RenderObject> object);
void DestroyRenderObjects();
void SetMainCamera(const CameraView* camera);
const CameraView* GetMainCamera();
} // namespace ke::studio
