-- What one side's state binds, documents and answers; run on both sides.
local doc = KE:GetKELuaBindings()
local names = {"Input", "Audio", "AudioSource", "AudioMusic", "UI", "Client", "Server", "ServerScene",
               "ServerSceneSettings"}
for _, name in ipairs(names) do
    print(name, _G[name] ~= nil, doc.Classes[name] ~= nil)
end
print("side", KE:OnClient(), KE:OnServer(), KE.clientID)
print("ui", UI.NoValue.typeStr, #UI.WidgetTypes, UIButtonType.Toggle, type(UI.OpenWindow))
local function value(type, name)
    local list = KE:GetEnumValues(type)
    for i = 1, #list, 2 do
        if list[i] == name then return list[i + 1] end
    end
    return "none"
end
print("enums", value("RendererStateFlags", "DepthPass"), value("DepthBufferMode", "DepthAndStencil"),
      value("RTAttachmentFlags", "DepthAndStencil"), value("CompareFunc", "lequal"))
print("order", table.concat(KE:GetEnumValues("TmpLayerFlags"), ","))
print("types", KE:TypeInt("Scene"), KE:TypeInt("KE"), KE:TypeInt("NoSuchType"), #KE:GetEnumValues("NoSuchType"))
local folders = KE:GetFolders()
print("folders", folders.voxels, folders.persist, folders.commonAssets, folders.s3CommonAssetsCache)
local id = KE:NewLogId()
print("logs", #KE:GetLogs(id))
print("logvalue", KE:GetLogValue("never set"), KE:GetLogValue("never set", 7), KE:GetLogTime("no timer"))
KE:SetLogValue("Sides/One", 2)
print("prefix", KE:GetLogValuesWithPrefix("Sides/")["Sides/One"])
local timers = KE:GetLogTimers("")
print("timers", type(timers), timers[1] == nil or type(timers[1]) == "string")
print("dotcall", pcall(KE.GetLogs, 0))
print("system", KE:GetSystem(), KE:GetHostSystem(), KE:GetDevice())
print("version", KE:GetVersion().config)
print("hash", KE:GetVersion().hash)
print("script", KE:GetScript("nowhere.lua") == "")
