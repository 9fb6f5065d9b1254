-- Case tables for the Lua value classes. A script adds its tables to
-- Tables; RunTable(name) checks every case of one and returns the
-- failures as texts (an empty list when all pass) and the number of cases.
--
-- A case is a chunk of code (an expression, or statements) and what it
-- must give:
--   { code, "text" }                 tostring of the first result is the text
--   { code, 5 } / { code, 5.0 }      the number, of the same subtype
--                                    (integer or float)
--   { code, true }                   the boolean
--   { code, near = x, tol = t }      a number within t of x
--   { code, err = "text" }           an error whose message contains the text
--   { code, errIs = "text" }         an error whose message is exactly the text

Tables = {}

local function compile(code)
  local chunk = load("return " .. code, "=" .. code, "t")
  if chunk then
    return chunk
  end
  return load(code, "=" .. code, "t")
end

-- A number shows its subtype, so that 5 and 5.0 read apart.
local function describe(value)
  if math.type(value) == "integer" then
    return tostring(value) .. " (integer)"
  elseif math.type(value) == "float" then
    return string.format("%.17g (float)", value)
  end
  return tostring(value) .. " (" .. type(value) .. ")"
end

-- The results joined by commas, for cases with several results.
function show(...)
  local parts = {}
  for i = 1, select("#", ...) do
    parts[i] = tostring((select(i, ...)))
  end
  return table.concat(parts, ",")
end

local function check(case)
  local code = case[1]
  local chunk, loadError = compile(code)
  if not chunk then
    return "does not compile: " .. loadError
  end
  local ok, result = pcall(chunk)
  local wanted = case.err or case.errIs
  if wanted then
    if ok then
      return "expected the error '" .. wanted .. "', got " .. describe(result)
    end
    local message = tostring(result)
    if case.errIs and message ~= wanted or not message:find(wanted, 1, true) then
      return "expected the error '" .. wanted .. "', got the error '" .. message .. "'"
    end
    return nil
  end
  if not ok then
    return "raised '" .. tostring(result) .. "'"
  end
  if case.near then
    if type(result) ~= "number" or math.abs(result - case.near) > case.tol then
      return "expected " .. case.near .. " within " .. case.tol .. ", got " .. describe(result)
    end
    return nil
  end
  local expected = case[2]
  if type(expected) == "string" then
    if tostring(result) ~= expected then
      return "expected '" .. expected .. "', got '" .. tostring(result) .. "'"
    end
  elseif type(expected) == "number" then
    if math.type(result) ~= math.type(expected) or result ~= expected then
      return "expected " .. describe(expected) .. ", got " .. describe(result)
    end
  elseif result ~= expected then
    return "expected " .. describe(expected) .. ", got " .. describe(result)
  end
  return nil
end

function RunTable(name)
  local cases = Tables[name]
  if not cases then
    return { "no table named " .. name }, 0
  end
  local failures = {}
  for _, case in ipairs(cases) do
    local failure = check(case)
    if failure then
      failures[#failures + 1] = case[1] .. ": " .. failure
    end
  end
  return failures, #cases
end

-- The error texts of the binding layer.
NoMatch = "sol: no matching function call takes this number of arguments and the specified types"
NotNumber = "not a numeric type"
NotInteger = "not a numeric type that fits exactly an integer (number maybe has significant decimals)"
NotUserdata = "value is not a valid userdata"
WrongUserdata = "value at this index does not properly reflect the desired type"
ReadOnly = "sol: cannot write to a readonly property"
NotVec3Like = "expected Vec3, Vec4 or Color"
NotColorLike = "expected Color, Vec4 or Vec3"
