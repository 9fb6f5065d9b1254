// The Oculus back end on a scripted runtime installed in the Oculus table,
// with the OpenGL adapter's hooks wrapping the runtime's images: start-up
// failures, session states, poses, the Touch button map, the mirror and the
// frame's layer.

#include "VR/OculusVR.h"

#include "Core/Math/Camera.h"
#include "Core/UI/VRInput.h"
#include "Graphics/Private/GL/GLAdapterFixture.h"
#include "VR/PoseMatrices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ke::studio
{
namespace
{
namespace oculus = graphics::oculus;
using vrtest::ExpectNear;
using vrtest::Moved;

// A headset in a scripted state; Install puts its answers into the
// process's table. Swap chains and the mirror are real GL textures.
struct ScriptedOculus
{
    // Serves both swap chains and mirrors: a chain gets three images, a mirror one. The opaque
    // handles given to the back end are pointers to these objects, so the callbacks cast them back
    // without a check.
    struct Chain
    {
        std::vector<uint32_t> images;
        int32_t current = 0;
    };

    // The result fields are read when a callback runs, not when Install runs, so a test can change
    // them between two frames.
    int32_t initializeResult = 0;
    int32_t createResult = 0;
    oculus::SessionStatus status{true, false, false};
    int32_t beginResult = 0;
    int32_t endResult = 0;
    oculus::Posef eyePoses[2];
    oculus::TrackingState tracking;
    oculus::InputState input;
    int32_t inputResult = 0;
    int recenters = 0;
    int waits = 0;
    int mirrorsMade = 0;
    int mirrorsDestroyed = 0;
    int chainsDestroyed = 0;
    int shutdowns = 0;
    // Holds the index passed to each end-of-frame call, failing ones included, since it is
    // recorded before the result is returned.
    std::vector<int64_t> endedFrames;
    std::vector<void*> commits;
    oculus::LayerEyeFovDepth lastLayer;
    // Owns all chains and mirrors in the order of creation, which the tests rely on: chains[1] is
    // the left eye's depth, chains[2] and chains[3] are the right eye's colour and depth.
    std::vector<Chain*> chains;
    std::vector<oculus::MirrorTextureDesc> mirrors;
    // Only its address is used, as a session handle that is not null.
    int session = 0;

    // Deletes the textures through GL, so it has to run while the GL fixture is still up. The
    // destroy callbacks only count, which keeps the handles comparable until this point.
    ~ScriptedOculus()
    {
        for (Chain* chain : chains)
        {
            graphics::gl::glDeleteTextures(static_cast<GLsizei>(chain->images.size()), chain->images.data());
            delete chain;
        }
    }

    // Returns a texture name with storage but no pixel data. The depth-stencil format gets
    // matching storage, and any other format falls back to RGBA8.
    static uint32_t Image(int32_t format, int32_t width, int32_t height)
    {
        GLuint name = 0;
        graphics::gl::glGenTextures(1, &name);
        graphics::gl::glBindTexture(GL_TEXTURE_2D, name);
        if (format == oculus::kFormatD24S8)
            graphics::gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, width, height, 0, GL_DEPTH_STENCIL,
                             GL_UNSIGNED_INT_24_8, nullptr);
        else
            graphics::gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // Leaves texture unit state at binding 0, so the scripted runtime does not leave its own
        // image bound behind the adapter.
        graphics::gl::glBindTexture(GL_TEXTURE_2D, 0);
        return name;
    }

    void Install()
    {
        // The table is shared by the process and the lambdas below keep a raw pointer to this
        // object, so the table must be replaced before the object is freed.
        oculus::Runtime& r = oculus::Active();
        // Answers -1 to unexpected flags or another minor version, so a wrong request shows up in
        // the tests as a failed start.
        r.initialize = [this](uint32_t flags, uint32_t minor) {
            return flags == oculus::kInitRequestVersionFocusAware && minor == oculus::kRequestedMinorVersion
                       ? initializeResult
                       : -1;
        };
        r.shutdown = [this] { ++shutdowns; };
        // A negative result also hands back a null session, so the back end gets nothing to work
        // with or destroy.
        r.create = [this](void*& s) {
            s = createResult < 0 ? nullptr : &session;
            return createResult;
        };
        r.getHmdDesc = [](void*) {
            oculus::HmdDesc desc;
            // A marker for the right eye alone. It travels from here into the projection's
            // m[0][2], then into the timewarp description, and is expected as projection22 in the
            // submitted layer.
            desc.defaultEyeFov[1].rightTan = 2.0f;
            return desc;
        };
        r.getFovTextureSize = [](void*, int32_t eye, const oculus::FovPort&, float density, int32_t& w, int32_t& h) {
            // Gives a width for the left eye at density 1 and 0 for anything else. A right eye
            // sized from its own answer would be 0 wide, while the test expects its viewport to be
            // 40.
            w = eye == 0 && density == 1.0f ? 40 : 0;
            h = 30;
        };
        r.getSessionStatus = [this](void*, oculus::SessionStatus& s) {
            s = status;
            return 0;
        };
        // Clears the request as it is served, so a second frame finds nothing to recentre and the
        // count stays at 1.
        r.recenterTrackingOrigin = [this](void*) {
            ++recenters;
            status.shouldRecenter = false;
            return 0;
        };
        r.waitToBeginFrame = [this](void*, int64_t) {
            ++waits;
            return 0;
        };
        r.beginFrame = [this](void*, int64_t) { return beginResult; };
        r.getLastErrorInfo = [](int32_t& code, std::string& text) {
            code = -1006;
            text = "display lost";
        };
        r.getRenderDesc2HmdToEyePose = [](void*, int32_t eye, const oculus::FovPort&) {
            oculus::Posef pose;
            pose.position.x = eye == 0 ? -0.03f : 0.03f;
            return pose;
        };
        // Hands out the scripted poses as they are, without applying the eye offsets passed in.
        // The time 7.5 is a marker that must come back as the layer's sensorSampleTime.
        r.getEyePoses2 = [this](void*, int64_t, bool, const oculus::Posef (&)[2], oculus::Posef (&poses)[2],
                                double& t) {
            poses[0] = eyePoses[0];
            poses[1] = eyePoses[1];
            t = 7.5;
        };
        // Puts near and far off the diagonal at mirrored places, near in m[2][3] and far in
        // m[3][2], so a missing transpose would swap them.
        r.matrix4fProjection = [](const oculus::FovPort& fov, float zNear, float zFar, uint32_t) {
            oculus::Matrix4f m;
            m.m[0][2] = fov.rightTan;
            m.m[2][3] = zNear;
            m.m[3][2] = zFar;
            return m;
        };
        r.timewarpProjectionDescFromProjection = [](const oculus::Matrix4f& m, uint32_t) {
            return oculus::TimewarpProjectionDesc{m.m[0][2], 0.0f, 0.0f};
        };
        r.getPredictedDisplayTime = [](void*, int64_t) { return 1.0; };
        r.getTrackingState = [this](void*, double, bool) { return tracking; };
        // Fills in the state even when it reports failure, so the back end has to go by the
        // result: with -1 the trigger value is still written here, yet the test expects zero.
        r.getInputState = [this](void*, int32_t type, oculus::InputState& s) {
            s = input;
            return type == oculus::kControllerTouch ? inputResult : -1;
        };
        r.getTextureSwapChainCurrentIndex = [](void*, void* chain, int32_t& index) {
            index = static_cast<Chain*>(chain)->current;
            return 0;
        };
        // Keeps the handles in call order, which lets a test check that colour is committed before
        // depth.
        r.commitTextureSwapChain = [this](void*, void* chain) {
            commits.push_back(chain);
            return 0;
        };
        r.endFrame = [this](void*, int64_t frame, const oculus::LayerEyeFovDepth& layer) {
            endedFrames.push_back(frame);
            lastLayer = layer;
            return endResult;
        };
        r.destroyTextureSwapChain = [this](void*, void*) { ++chainsDestroyed; };
        r.destroyMirrorTexture = [this](void*, void*) { ++mirrorsDestroyed; };
        // Three images make 0 to 2 the valid indices, so a test can select an image other than the
        // first.
        r.createTextureSwapChainGL = [this](void*, const oculus::TextureSwapChainDesc& desc, void*& chain) {
            Chain* made = new Chain;
            for (int i = 0; i < 3; ++i)
                made->images.push_back(Image(desc.format, desc.width, desc.height));
            chains.push_back(made);
            chain = made;
            return 0;
        };
        r.getTextureSwapChainLength = [](void*, void* chain, int32_t& length) {
            length = static_cast<int32_t>(static_cast<Chain*>(chain)->images.size());
            return 0;
        };
        r.getTextureSwapChainBufferGL = [](void*, void* chain, int32_t index, uint32_t& name) {
            // An index outside the chain throws from at() instead of reading past the images.
            name = static_cast<Chain*>(chain)->images.at(static_cast<size_t>(index));
            return 0;
        };
        // Records the description for the size checks and adds the mirror to the chains, so the
        // destructor frees its texture along with the others.
        r.createMirrorTextureWithOptionsGL = [this](void*, const oculus::MirrorTextureDesc& desc, void*& mirror) {
            ++mirrorsMade;
            mirrors.push_back(desc);
            Chain* made = new Chain;
            made->images.push_back(Image(desc.format, desc.width, desc.height));
            chains.push_back(made);
            mirror = made;
            return 0;
        };
        r.getMirrorTextureBufferGL = [](void*, void* mirror, uint32_t& name) {
            name = static_cast<Chain*>(mirror)->images.front();
            return 0;
        };
    }
};

class OculusVRTest : public test::GLAdapterFixture
{
protected:
    // The adapter comes first: it sets up the GL side that the scripted images use and that each
    // back end is given.
    void SetUp() override
    {
        GLAdapterFixture::SetUp();
        MakeAdapter();
        runtime = std::make_unique<ScriptedOculus>();
        runtime->Install();
    }
    // The order matters. The table is reset first because its lambdas point into the runtime, then
    // the runtime goes because its destructor deletes GL textures, and the GL fixture is taken
    // down last.
    void TearDown() override
    {
        oculus::Active() = oculus::NoRuntime();
        runtime.reset();
        GLAdapterFixture::TearDown();
    }

    // The size callback reads the window array on each call, so a test resizes the window by
    // writing to that array. The callback points into the fixture, so the back end must not
    // outlive it.
    std::unique_ptr<OculusVR> Make()
    {
        return std::make_unique<OculusVR>(adapter.get(), [this](uint32_t& w, uint32_t& h) {
            w = window[0];
            h = window[1];
            return true;
        });
    }

    std::unique_ptr<ScriptedOculus> runtime;
    uint32_t window[2] = {200, 100};
    CameraView camera;
};

TEST_F(OculusVRTest, AFailingStartLogsOneLineAndLeavesTheBackEndInvalid)
{
    {
        // Puts back the table without a runtime in place of the one installed by SetUp; the second
        // case installs the script again.
        oculus::Active() = oculus::NoRuntime();
        OculusVR vr(adapter.get());
        EXPECT_FALSE(vr.IsValid());
    }
    EXPECT_EQ(CountLogged("OculusVR: ovr_Initialize failed"), 1u);
    runtime->Install();
    runtime->createResult = -1000;
    {
        OculusVR vr(adapter.get());
        EXPECT_FALSE(vr.IsValid());
    }
    EXPECT_EQ(CountLogged("OculusVR: ovr_Create failed"), 1u);
    // The one shutdown comes from the second case, where initialising worked and creating the
    // session did not. The first case never reached the scripted runtime.
    EXPECT_EQ(runtime->shutdowns, 1);
}

TEST_F(OculusVRTest, ARunningSessionSubmitsOneLayerPerFrame)
{
    std::unique_ptr<OculusVR> vr = Make();
    ASSERT_TRUE(vr->IsValid());
    EXPECT_EQ(vr->GetRenderTargetSize()[0], 40u);
    EXPECT_EQ(vr->GetRenderTargetSize()[1], 30u);
    ASSERT_EQ(vr->UpdateFrame(camera, 1.0f), VR::UpdateStatus::Ok);
    // Two eyes, a colour and a depth chain each, and the mirror.
    ASSERT_EQ(runtime->chains.size(), 5u);
    // Selects the last of the three images, so the target has to be found by the runtime's current
    // index and not by assuming 0.
    runtime->chains[0]->current = 2;
    graphics::IRenderTarget* target = vr->GetRenderTarget(0);
    ASSERT_NE(target, nullptr);
    EXPECT_NE(target, vr->GetRenderTarget(1));
    // Committing one eye touches just its own pair, which is why two handles are expected out of
    // four chains.
    vr->Commit(1);
    EXPECT_EQ(runtime->commits, (std::vector<void*>{runtime->chains[2], runtime->chains[3]}));

    // The result is false here and also after the failed end of frame below, so the outcome is
    // judged by the frame index and the log.
    EXPECT_FALSE(vr->SubmitFrame());
    const oculus::LayerEyeFovDepth& layer = runtime->lastLayer;
    EXPECT_EQ(layer.type, oculus::kLayerEyeFovDepth);
    EXPECT_EQ(layer.flags, oculus::kLayerFlagTextureOriginAtBottomLeft);
    EXPECT_EQ(layer.colorTexture[1], runtime->chains[2]);
    EXPECT_EQ(layer.depthTexture[0], runtime->chains[1]);
    EXPECT_EQ(layer.viewport[1].width, 40);
    EXPECT_EQ(layer.fov[1].rightTan, 2.0f);
    EXPECT_EQ(layer.sensorSampleTime, 7.5);
    // The right eye's projection is the last one computed.
    EXPECT_EQ(layer.projectionDesc.projection22, 2.0f);
    // The index moves from 0 to 1 because the end of frame succeeded.
    EXPECT_EQ(vr->GetFrameIndex(), 1);

    // A failed end of frame is begun again under the same index.
    runtime->endResult = -1;
    vr->UpdateFrame(camera, 1.0f);
    EXPECT_FALSE(vr->SubmitFrame());
    EXPECT_EQ(vr->GetFrameIndex(), 1);
    EXPECT_EQ(CountLogged("ovr_EndFrame failed"), 1u);
    // The first submission ran under index 0 and the failing one under 1. The index then stays at
    // 1.
    EXPECT_EQ(runtime->endedFrames, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(CountLogged("OculusCreateTextureChain failed"), 0u);

    // Destroyed by hand so that the counters can be read while the script still exists: five
    // objects were made, four chains and one mirror.
    vr.reset();
    EXPECT_EQ(runtime->chainsDestroyed, 4);
    EXPECT_EQ(runtime->mirrorsDestroyed, 1);
    EXPECT_EQ(runtime->shutdowns, 1);
}

TEST_F(OculusVRTest, SessionStatesAnswerBeforeAnyFrameIsBegun)
{
    std::unique_ptr<OculusVR> vr = Make();
    runtime->status.isVisible = false;
    // Several frames in a row show that an invisible session neither waits for a frame nor moves
    // the index.
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(vr->UpdateFrame(camera, 1.0f), VR::UpdateStatus::NotVisible);
    EXPECT_EQ(runtime->waits, 0);
    EXPECT_EQ(vr->GetFrameIndex(), 0);

    runtime->status.isVisible = true;
    runtime->status.shouldRecenter = true;
    EXPECT_EQ(vr->UpdateFrame(camera, 1.0f), VR::UpdateStatus::Ok);
    EXPECT_EQ(vr->UpdateFrame(camera, 1.0f), VR::UpdateStatus::Ok);
    EXPECT_EQ(runtime->recenters, 1);

    // A begin that fails is reported as a request to quit, with the runtime's own code and text in
    // the log line.
    runtime->beginResult = -1006;
    EXPECT_EQ(vr->UpdateFrame(camera, 1.0f), VR::UpdateStatus::ShouldQuit);
    EXPECT_TRUE(Logged("ovr_BeginFrame failed with error -1006 'display lost'"));
    runtime->status.shouldQuit = true;
    EXPECT_EQ(vr->UpdateFrame(camera, 1.0f), VR::UpdateStatus::ShouldQuit);
    EXPECT_TRUE(runtime->endedFrames.empty());
}

TEST_F(OculusVRTest, EyesAndHandsArePlacedByTheCamera)
{
    // The camera only moves the tracked space here, so world x is the sum: 10 - 0.03 = 9.97 for
    // the left eye and 10 + 0.2 = 10.2 for the right hand.
    camera.position = {10.0f, 0.0f, 0.0f};
    runtime->eyePoses[0].position = {-0.03f, 1.6f, 0.0f};
    runtime->eyePoses[1].position = {0.03f, 1.6f, 0.0f};
    runtime->tracking.handPoses[1].position = {0.2f, 1.0f, -0.3f};
    std::unique_ptr<OculusVR> vr = Make();
    ASSERT_EQ(vr->UpdateFrame(camera, 1.0f), VR::UpdateStatus::Ok);
    ExpectNear(*vr->GetEyeTransform(0), Moved(9.97f, 1.6f, 0.0f));
    ExpectNear(*vr->GetEyeTransform(1), Moved(10.03f, 1.6f, 0.0f));
    EXPECT_TRUE(vr->GetControllerPose(1)->valid);
    ExpectNear(vr->GetControllerPose(1)->worldMatrix, Moved(10.2f, 1.0f, -0.3f));
    // Transposed into rows: the runtime's m[0][2] lands in row 2, column 0.
    EXPECT_EQ((*vr->GetEyeProjection(1))(2, 0), 2.0f);
    // The script stored near in m[2][3], so after the transpose it is read at row 3, column 2.
    EXPECT_EQ((*vr->GetEyeProjection(0))(3, 2), camera.GetProjection().GetNear());
}

TEST_F(OculusVRTest, TouchButtonsMapToEachHand)
{
    using B = VRControllerButton;
    // Each row gives the runtime's button mask and the mask expected for each hand. X and Y on the
    // left take the same names as A and B on the right. The last two rows press opposite buttons
    // on the two hands, so swapped hands would fail.
    const struct
    {
        uint32_t pressed;
        uint32_t left;
        uint32_t right;
    } cases[] = {
        {0, 0, 0},
        {oculus::kButtonX | oculus::kButtonY, uint32_t(B::A) | uint32_t(B::B), 0},
        {oculus::kButtonA | oculus::kButtonB, 0, uint32_t(B::A) | uint32_t(B::B)},
        {oculus::kButtonEnter, uint32_t(B::Menu), 0},
        {oculus::kButtonHome, 0, uint32_t(B::Menu)},
        {oculus::kButtonLThumb | oculus::kButtonRShoulder, uint32_t(B::Thumb), uint32_t(B::Shoulder)},
        {oculus::kButtonLShoulder | oculus::kButtonRThumb, uint32_t(B::Shoulder), uint32_t(B::Thumb)},
    };
    std::unique_ptr<OculusVR> vr = Make();
    // Analogue values stay the same for all rows, so they are checked once after the loop. They
    // are exact in binary, which allows comparing with EXPECT_EQ.
    runtime->input.indexTrigger[0] = 0.5f;
    runtime->input.handTrigger[1] = 0.25f;
    runtime->input.thumbstick[1] = {-1.0f, 0.5f};
    for (const auto& c : cases)
    {
        runtime->input.buttons = c.pressed;
        ASSERT_EQ(vr->UpdateFrame(camera, 1.0f), VR::UpdateStatus::Ok);
        EXPECT_EQ(vr->GetControllerInput(0)->buttons, c.left) << c.pressed;
        EXPECT_EQ(vr->GetControllerInput(1)->buttons, c.right) << c.pressed;
    }
    EXPECT_EQ(vr->GetControllerInput(0)->trigger, 0.5f);
    EXPECT_EQ(vr->GetControllerInput(1)->grip, 0.25f);
    EXPECT_EQ(vr->GetControllerInput(1)->thumbstick.x, -1.0f);
    EXPECT_EQ(vr->GetControllerInput(1)->thumbstick.y, 0.5f);

    // Unreadable input leaves both hands at zero.
    runtime->inputResult = -1;
    // The last row left the right thumb button pressed and the left trigger at 0.5, so the zeros
    // show that old input is cleared and not carried over.
    vr->UpdateFrame(camera, 1.0f);
    EXPECT_EQ(vr->GetControllerInput(1)->buttons, 0u);
    EXPECT_EQ(vr->GetControllerInput(0)->trigger, 0.0f);
}

TEST_F(OculusVRTest, TheMirrorIsRemadeOnceAfterTheWindowChangesSize)
{
    std::unique_ptr<OculusVR> vr = Make();
    vr->UpdateFrame(camera, 1.0f);
    vr->UpdateFrame(camera, 1.0f);
    EXPECT_EQ(runtime->mirrorsMade, 1);
    // Changes the height alone, from 100 to 150. Three more frames must add a single mirror, 1 + 1
    // = 2, and destroy the first one.
    window[1] = 150;
    for (int frame = 0; frame < 3; ++frame)
        vr->UpdateFrame(camera, 1.0f);
    EXPECT_EQ(runtime->mirrorsMade, 2);
    EXPECT_EQ(runtime->mirrorsDestroyed, 1);
    ASSERT_EQ(runtime->mirrors.size(), 2u);
    // Descriptions are kept in order of creation, so entry 1 is the mirror made after the resize.
    EXPECT_EQ(runtime->mirrors[1].height, 150);
    EXPECT_EQ(runtime->mirrors[1].format, oculus::kFormatR8G8B8A8Srgb);
    EXPECT_EQ(runtime->mirrors[1].mirrorOptions, oculus::kMirrorPostDistortionWithGuardian);
}
} // namespace
} // namespace ke::studio
