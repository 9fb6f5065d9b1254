-- The core classes carry their type, a Color stands in for a Vec3, and the
-- enum tables answer.
print("Vec3", Vec3.ketype, Vec3.ketypestr, Vec3(1, 2, 3).ketypestr)
print("Vec2", Vec2.ketype, Vec2.ketypestr)
print("Color", Color.ketype, Color.ketypestr)
print("Mat4", Mat4.ketype, "Quat", Quat.ketype, "Rect", Rect.ketype, "Range", Range.ketype)
print("dot with a Color", Vec3(1, 2, 3):Dot(Color(1, 1, 1, 5)))
print("PixelFormat.DXT1", PixelFormat.DXT1)
print("VRControllerButton.Grip", VRControllerButton.Grip)
print("GamepadAxis.RightY", GamepadAxis.RightY)
print("CoreMessageLevel", CoreMessageLevel)
