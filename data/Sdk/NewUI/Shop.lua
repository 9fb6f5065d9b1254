-- The demo shop: a window with a server half. "Buy" asks the server for
-- three of the item; the server's half answers with "Bought", which the
-- window shows. Both halves run this file: `self.onServer` tells them
-- apart, and the server's functions get the client's id last.
local self = { serverRpc = true }

function self:BuyPressed()
    self:RPC("Buy", 3, { a = { 1, 2 } })
end

function self:Buy(count, order, client)
    print(string.format("Shop: client %s buys %d (%d, %d)", tostring(client), count, order.a[1], order.a[2]))
    self:RPC("Bought", "ok")
end

function self:Bought(answer)
    print("Shop: bought " .. answer)
    local status = self.window and self.window:WidgetByName("lStatus")
    if status then
        status.text = "Bought: " .. answer
    end
end

return self
