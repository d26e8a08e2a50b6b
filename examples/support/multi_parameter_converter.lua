-- The engine's flat parameter list: one entry per row of a parameter table module, each value
-- sent to the module parameters its row names, on every voice of a polyphonic module. Module
-- and parameter ids are looked up once when the graph is built, so a set from the audio thread
-- only does arithmetic and native calls (nothing that allocates).
local converter = {}

local objects = {}  -- per engine interface: its table, access functions, ids and values

-- Targets that reach no module parameter, told once each as "file:line: warning" texts; the
-- plug-in writes them to the standard error and its editor shows them.
converter.problems = {}

local function tableFile(tableName)
  for pattern in package.path:gmatch('[^;]+') do
    local path = pattern:gsub('%?', tableName)
    local file = io.open(path, 'r')
    if file then return path, file end
  end
end

-- The line of the table's file where `matches(line, start)` holds, first past the row's own
-- name (a row may bear its parameter's name); the file alone when no line does. A row a helper
-- function built names the line of that call (`place`, as util.callerPlace gives it).
local function placeWhere(tableName, row, matches)
  if type(row.place) == 'string' then return row.place end
  local path, file = tableFile(tableName)
  if not path then return tableName end
  local rowName = 'name%s*=%s*[\'"]' .. tostring(row.name):gsub('%p', '%%%0') .. '[\'"]'
  local from, number, found = nil, 0, nil
  for line in file:lines() do
    number = number + 1
    local start = 1
    if not from then
      local _, nameEnd = line:find(rowName, 1)
      from, start = nameEnd, (nameEnd or 0) + 1
    end
    if from and matches(line, start) then
      found = number
      break
    end
  end
  file:close()
  return found and path .. ':' .. found or path
end

-- The line that names `text` (quoted).
local function placeOf(tableName, row, text)
  local wanted = { "'" .. tostring(text) .. "'", '"' .. tostring(text) .. '"' }
  return placeWhere(tableName, row, function(line, start)
    return line:find(wanted[1], start, true) or line:find(wanted[2], start, true)
  end)
end

local function tell(place, row, text)
  local message = place .. ': parameter ' .. tostring(row.name) .. ': ' .. text
  for _, given in ipairs(converter.problems) do
    if given == message then return end
  end
  converter.problems[#converter.problems + 1] = message
end

-- The row's default held to its range, told at the line that gives it: a host, the editor and
-- the sound all start from the held value.
local function heldDefault(tableName, row)
  local v, low, high = row.default, row.min, row.max
  if type(v) ~= 'number' or type(low) ~= 'number' or type(high) ~= 'number' then return v end
  if v >= low and v <= high then return v end
  local held = v < low and low or high
  local place = placeWhere(tableName, row, function(line, start)
    return line:find('default%s*=', start)
  end)
  tell(place, row, 'default ' .. tostring(v) .. ' lies outside ' .. tostring(low) .. ' to ' ..
      tostring(high) .. ': held to ' .. tostring(held))
  return held
end

-- A stepped row's labels name the values 1, 2, ... (label k is the value k, as hosts show it): a
-- range that misses some label's value is told at its labels, with the values it shows without
-- one (a range wider than its labels, the rest shown blank, is the row's own choice).
local function checkLabels(tableName, row)
  local labels, low, high = row.labels, row.min, row.max
  if type(labels) ~= 'table' or type(low) ~= 'number' or type(high) ~= 'number' then return end
  local missed = {}
  for k, label in ipairs(labels) do
    if k < low or k > high then missed[#missed + 1] = '"' .. tostring(label) .. '"' end
  end
  if #missed == 0 then return end
  local function unlabelled(from, to)
    if from == to then return '; ' .. tostring(from) .. ' shows no label' end
    return '; ' .. tostring(from) .. ' to ' .. tostring(to) .. ' show no label'
  end
  local text = 'labels name the values 1 to ' .. #labels ..
      ' (label k is the value k), its range ' .. tostring(low) .. ' to ' .. tostring(high)
  if low < 1 then text = text .. unlabelled(low, math.min(0, high)) end
  if high > #labels then text = text .. unlabelled(math.max(#labels + 1, low), high) end
  text = text .. '; ' .. table.concat(missed, ', ') .. ' never shows'
  tell(placeWhere(tableName, row, function(line, start)
    return line:find('labels%s*=', start)
  end), row, text)
end

local function tellTarget(tableName, row, target, text)
  tell(placeOf(tableName, row, target.parameter or target.module), row, text)
end

local function voiceNames(name, index)
  if index == 1 then return name end
  return name .. '_' .. index
end

-- What a target's scale may be: the physical value (the default) or a MIDI step.
local kScales = { physical = true, midi = true }

-- The ids of a target on every voice of its module (a monophonic module has one). A target
-- that reaches nothing, or names a scale there is not, is skipped, and told.
local function resolveTarget(access, target, tableName, row)
  local resolved = { scale = target.scale, value = target.value, modules = {}, parameters = {} }
  if target.scale ~= nil and not kScales[target.scale] then
    tell(placeOf(tableName, row, target.scale), row, 'scale ' .. tostring(target.scale) ..
        ' is neither physical nor midi; the target is skipped')
    return resolved
  end
  local voice = 1
  while true do
    local module = access.getModuleIdFromName(voiceNames(target.module, voice))
    if not module then break end
    local parameter = target.id or access.getParameterIdFromName(module, target.parameter)
    if parameter and parameter > 0 then
      resolved.modules[#resolved.modules + 1] = module
      resolved.parameters[#resolved.parameters + 1] = parameter
    end
    voice = voice + 1
  end
  if voice == 1 then
    tellTarget(tableName, row, target, 'there is no module named ' .. tostring(target.module))
  elseif #resolved.modules == 0 then
    tellTarget(tableName, row, target, 'module ' .. tostring(target.module) ..
        ' has no parameter ' .. tostring(target.parameter or target.id))
  else
    -- A parameter that does not take values on this scale is still set, and told.
    local note = access.getParameterScaleNote and
        access.getParameterScaleNote(resolved.modules[1], resolved.parameters[1], target.scale)
    if note then
      tellTarget(tableName, row, target, 'module ' .. tostring(target.module) .. ': ' ..
          tostring(target.parameter or target.id) .. ' ' .. note)
    end
  end
  return resolved
end

-- The row's value to every target. A value function that raises skips its target, the others
-- are still set, and the first error goes on to the caller (the engine tells it, with the
-- function's file and line).
local function send(object, index)
  local access = object.access
  if not access then return end
  local v = object.values[index]
  local failure
  for _, target in ipairs(object.targets[index]) do
    local ok, x = true, v
    if target.value then ok, x = pcall(target.value, v) end
    if ok then
      local set = target.scale == 'midi' and access.setParameter or access.setDirectParameter
      for k = 1, #target.modules do set(target.modules[k], target.parameters[k], x) end
    else
      failure = failure or tostring(x)
    end
  end
  return failure
end

function converter.createConverterForObject(object, tableName)
  local ok, list = pcall(require, tableName)
  if not ok or type(list) ~= 'table' then return end
  local values = {}
  for i, row in ipairs(list) do
    values[i] = heldDefault(tableName, row)
    checkLabels(tableName, row)
  end
  objects[object] = { list = list, values = values, targets = {}, tableName = tableName }
end

function converter.initOldSchoolParametersForObject(object, access)
  local o = objects[object]
  if not o then return end
  o.access = access
  local failures = {}
  for i, row in ipairs(o.list) do
    local targets = {}
    for _, target in ipairs(row.targets or {}) do
      targets[#targets + 1] = resolveTarget(access, target, o.tableName, row)
    end
    o.targets[i] = targets
    failures[#failures + 1] = send(o, i)
  end
  if #failures > 0 then error(table.concat(failures, '\n'), 0) end
end

function converter.getParameterCountForObject(object)
  local o = objects[object]
  return o and #o.list or 0
end

function converter.getExportedParameterCountForObject(object)
  return converter.getParameterCountForObject(object)
end

function converter.getOldSchoolParameterForObject(object, index)
  local o = objects[object]
  return o and o.values[index] or 0
end

function converter.setOldSchoolParameterForObject(object, index, value)
  local o = objects[object]
  local row = o and o.list[index]
  if not row or type(value) ~= 'number' or value ~= value then return end
  if value < row.min then value = row.min elseif value > row.max then value = row.max end
  o.values[index] = value
  local failure = o.targets[index] and send(o, index)
  if failure then error(failure, 0) end
end

function converter.getRequiredOldSchoolStateFloatForObject(object)
  return {}
end

return converter
