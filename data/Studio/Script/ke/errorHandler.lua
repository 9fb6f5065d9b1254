-- The error handler of every Lua state of the program.
--
-- Every call that the program makes into a script function goes through
-- __callSafely, which runs the function and records a failure (its message
-- and traceback) instead of passing it on. Errors and printed lines are kept
-- in numbered sessions: 0 is the default session, and each run of an AI tool
-- gets a session of its own, which the program reads and then clears.
--
-- What this file must define is fixed by the program: __callSafely,
-- generateError and the table errHandler with setSessionId, clearSession,
-- getErrorsBySessionId, getPrintsBySessionId and valueToString. Everything
-- it keeps is local, out of the scripts' reach.

local traceback = debug.traceback
local xpcall, pcall, select, tostring, type, next, ipairs = xpcall, pcall, select, tostring, type, next, ipairs
local concat, remove = table.concat, table.remove
local format, find, match = string.format, string.find, string.match
local Log, LogErr = Log, LogErr

-- Bounds per session, so that a script that fails or prints every frame
-- cannot grow the program's memory without end.
local kMaxErrors = 100
local kMaxPrints = 1000

local sessions = {}
local currentId = 0

local function Session(id)
    local session = sessions[id]
    if not session then
        session = { errors = {}, byText = {}, prints = {}, droppedErrors = 0, droppedPrints = 0 }
        sessions[id] = session
    end
    return session
end

local function SafeToString(value)
    local ok, text = pcall(tostring, value)
    if ok and type(text) == "string" then
        return text
    end
    return "(error object is a " .. type(value) .. " value)"
end

-- Records an error text in the current session; true when it is new there.
local function Record(text)
    local session = Session(currentId)
    local known = session.byText[text]
    if known then
        known.count = known.count + 1
        return false
    end
    if #session.errors >= kMaxErrors then
        session.droppedErrors = session.droppedErrors + 1
        return false
    end
    local entry = { text = text, count = 1 }
    session.errors[#session.errors + 1] = entry
    session.byText[text] = entry
    return true
end

-- The message with the traceback of the code that raised it, unless it
-- carries one already or no script code is running (a report of the
-- program's own).
local kNoScriptTrace = "\nstack traceback:\n\t[C]: in ?"
local function WithTraceback(message, level)
    if find(message, "\nstack traceback:", 1, true) then
        return message
    end
    local trace = traceback("", level + 1)
    if trace == kNoScriptTrace or not find(trace, "\n\t", 1, true) then
        return message
    end
    return message .. trace
end

local function MessageHandler(err)
    return WithTraceback(SafeToString(err), 2)
end

local function Finish(ok, ...)
    if ok then
        return ...
    end
    local text = ...
    if Record(text) then
        LogErr(text)
    end
end

function __callSafely(f, ...)
    return Finish(xpcall(f, MessageHandler, ...))
end

-- Records an error: called by the program with an error text, and used as
-- the message handler of the AI tools' runs, where its result becomes the
-- error of the run.
function generateError(err)
    local text = WithTraceback(SafeToString(err), 2)
    Record(text)
    return text
end

function print(...)
    local count = select("#", ...)
    local parts = {}
    for i = 1, count do
        parts[i] = tostring((select(i, ...)))
    end
    local line = concat(parts, "\t")
    local session = Session(currentId)
    local prints = session.prints
    if #prints >= kMaxPrints then
        remove(prints, 1)
        session.droppedPrints = session.droppedPrints + 1
    end
    prints[#prints + 1] = line
    Log(line)
end

-- The error text with its repeat count after the first line.
local function ErrorText(entry)
    if entry.count == 1 then
        return entry.text
    end
    local first, rest = match(entry.text, "^([^\n]*)(.*)$")
    return first .. " (" .. entry.count .. ")" .. rest
end

local function Serialize(value, depth, seen, out)
    local kind = type(value)
    if kind == "string" then
        out[#out + 1] = format("%q", value)
    elseif kind ~= "table" then
        out[#out + 1] = SafeToString(value)
    elseif seen[value] then
        out[#out + 1] = "<cycle>"
    elseif depth > 4 then
        out[#out + 1] = "{...}"
    else
        seen[value] = true
        out[#out + 1] = "{"
        local count = 0
        for key, item in next, value do
            count = count + 1
            if count > 100 then
                out[#out + 1] = ", ..."
                break
            end
            if count > 1 then
                out[#out + 1] = ", "
            end
            if type(key) == "string" and match(key, "^[%a_][%w_]*$") then
                out[#out + 1] = key
            else
                out[#out + 1] = "["
                Serialize(key, depth + 1, seen, out)
                out[#out + 1] = "]"
            end
            out[#out + 1] = " = "
            Serialize(item, depth + 1, seen, out)
        end
        seen[value] = nil
        out[#out + 1] = "}"
    end
end

errHandler = {}

function errHandler:setSessionId(id)
    currentId = id
end

function errHandler:clearSession(id)
    sessions[id] = nil
end

function errHandler:getErrorsBySessionId(id)
    local texts = {}
    local session = sessions[id]
    if session then
        for i, entry in ipairs(session.errors) do
            texts[i] = ErrorText(entry)
        end
        if session.droppedErrors > 0 then
            texts[#texts + 1] = session.droppedErrors .. " more errors were not kept"
        end
    end
    return texts
end

function errHandler:getPrintsBySessionId(id)
    local texts = {}
    local session = sessions[id]
    if session then
        if session.droppedPrints > 0 then
            texts[1] = session.droppedPrints .. " earlier lines were not kept"
        end
        for _, line in ipairs(session.prints) do
            texts[#texts + 1] = line
        end
    end
    return texts
end

function errHandler:valueToString(value)
    local out = {}
    Serialize(value, 1, {}, out)
    return concat(out)
end
