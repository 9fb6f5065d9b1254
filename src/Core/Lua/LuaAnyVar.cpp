// The Lua class "AnyVar".

#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"

#include <optional>
#include <string>

namespace
{
// The held value as the getter of "value" returns it; pushed as the type's
// Lua value on the thread that reads the property.
struct HeldValue
{
    // Borrowed, not owned: it points at the AnyVar the property is read from, which must outlive
    // the push. Push follows it without a null check, so a HeldValue has to be made with an
    // address, as the getter of "value" does with &self.
    const ke::KEAny* value = nullptr;
};

// The compiler joins neighbouring string literals with nothing between them, so the space at the
// end of a piece is what keeps two words apart; keep it when the text is rewrapped.
constexpr const char* kIsExternalFileText =
    "True while a file dragged in from outside the app (the OS or the browser) is HOVERING - the payload is then "
    "only a MIME type, because the file itself is withheld until the drop. Pass a prefix such as 'image/' to ask "
    "about a kind. On drop the payload becomes the real Asset, so a drop target tests this to decide whether to "
    "advertise itself and tests the asset to decide what to do.";
// In Lua an empty string counts as true, so a script that tests the result with a plain "if" also
// takes in a file whose type was not described; nil alone fails that test.
constexpr const char* kExternalFileMimeText =
    "MIME type of a file dragged in from outside the app, or nil if this is not such a file. An EMPTY string is a "
    "real and distinct answer meaning the source did not say what the file is - a desktop OS drag never supplies a "
    "MIME, only the browser does. IsExternalFile('image/') cannot express that difference (it answers false both "
    "for a video and for a file nothing described), so use this when 'unknown' should be treated differently from "
    "'no'.";
constexpr const char* kExternalKindKnownText =
    "Whether the drag SOURCE describes its contents at all - true in a browser, which reports a MIME per file, "
    "false for a desktop OS drag, which reports nothing until the file is released. This decides what an empty "
    "ExternalFileMime() means: in a browser it is a definite 'extension not recognised' (.fbx, .obj), on desktop "
    "it is 'unanswerable'. A kind-gated drop target should refuse the first and offer itself for the second, or "
    "it refuses every desktop drag.";
} // namespace

namespace ke::lua
{
// ToLuaObj needs a lua_State, which the getter of "value" is not given, so the getter returns this
// small wrapper and the conversion waits until the result is pushed. The specialization has to
// stand before LuaReg, whose registration of the getter uses it.
template <>
struct Stack<HeldValue>
{
    static void Push(lua_State* L, HeldValue held) { held.value->ToLuaObj(L).Push(L); }
};
} // namespace ke::lua

namespace ke
{
void AnyVar::LuaReg(ke::lua::StateView state)
{
    using OptionalText = std::optional<std::string>;
    // Scripts can make just an empty AnyVar and fill it through "value", whose setter hands the
    // Lua reference to FromLuaObj. "valueType" has a getter and no setter, which is what its doc
    // row calls readonly.
    LuaRegisterTypedClass<AnyVar>(state, "AnyVar", [] { return AnyVar(); })
        .Property(
            "value", [](const AnyVar& self) { return HeldValue{&self}; },
            [](AnyVar& self, const ke::lua::Reference& value) { self.FromLuaObj(value); })
        .Property("valueType", [](const AnyVar& self) { return self.ValueTypeName(); })
        .Function("IsType", [](const AnyVar& self, std::string_view type) { return self.IsType(type); })
        .Function("IsAsset", [](const AnyVar& self, const OptionalText& type) { return self.IsAsset(type); })
        .Function("IsAssetLink", [](const AnyVar& self, const OptionalText& type) { return self.IsAssetLink(type); })
        .Function("IsExternalFile",
                  [](const AnyVar& self, const OptionalText& prefix) {
                      // An omitted prefix becomes an empty view. A given one is viewed inside the
                      // optional's string, which lives until the call returns, so the view must
                      // not be kept beyond it.
                      return self.IsExternalFile(prefix ? std::string_view(*prefix) : std::string_view());
                  })
        .Function("ExternalFileMime", [](const AnyVar& self) { return self.ExternalFileMime(); })
        .Function("ExternalKindKnown", [](const AnyVar& self) { return self.ExternalKindKnown(); })
        .Function("IsServerObject", [](const AnyVar& self) { return self.IsServerObject(); })
        .Function("IsServerComponent", [](const AnyVar& self) { return self.IsServerComponent(); })
        .Function("IsObject", [](const AnyVar& self) { return self.IsObject(); })
        .Function("IsComponent", [](const AnyVar& self) { return self.IsComponent(); });

    // The docs are written by hand beside the bindings above. Nothing here links the two, so a
    // function that is added, renamed or given another argument needs its row changed as well.
    LuaDocClass doc("AnyVar", true, true, false);
    doc.AddConstructors({{"AnyVar", {}, {}, "An empty AnyVar."}});
    doc.AddProperties({
        {"value : any", "Value stored in this AnyVar, can be of any type."},
        {"valueType : string : readonly", "Type of the value stored in this AnyVar."},
    });
    doc.AddFunctions({
        {"IsType", {"type : string"}, {"bool"}, "True when the stored value is of the named type."},
        {"IsAsset", {"type : string?"}, {"bool"},
         "True when the value is an Asset, of the given asset type if one is given."},
        {"IsAssetLink", {"type : string?"}, {"bool"},
         "True when the value is an AssetLink, to the given asset type if one is given."},
        {"IsExternalFile", {"mimePrefix : string?"}, {"bool"}, kIsExternalFileText},
        {"ExternalFileMime", {}, {"string?"}, kExternalFileMimeText},
        {"ExternalKindKnown", {}, {"bool"}, kExternalKindKnownText},
        {"IsServerObject", {}, {"bool"}, "True when the value is a ServerObject."},
        {"IsServerComponent", {}, {"bool"}, "True when the value is a ServerComponent."},
        {"IsObject", {}, {"bool"}, "True when the value is a scene Object."},
        {"IsComponent", {}, {"bool"}, "True when the value is a component."},
    });
    // Comes after the Add calls, so that the pushed docs hold all the rows.
    doc.PushToLua(state);
}
} // namespace ke
