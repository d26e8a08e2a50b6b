-- The example instrument's controller: describes its parameters to the plug-in and keeps its
-- state as text, one "name value" line per parameter after a header line.
appInfo = require 'app_info'
local rows = require(appInfo.lowerCaseUnqualifiedName .. '_params')
local util = require 'util'

callbacks = callbacks or {}

local kStateHeader = 'Kestrelmoor state 1'

local function rowIndexByName(name)
  for i, row in ipairs(rows) do
    if row.name == name then return i end
  end
end

function callbacks.initialize() end

function callbacks.idle() end

function callbacks.safe() end

function callbacks.dispatchGUIMessage(message) end

-- Name, short name, group, unit, switch flag, minimum, maximum, default, steps, digits and
-- whether hosts may automate it; nameKey and groupKey choose the fields a host sees.
-- A default outside the row's range is held to it, as the engine holds it.
function callbacks.getParameterInfo(index, room, nameKey, groupKey)
  local row = rows[index]
  if not row then return end
  local default = row.default
  if util.isFiniteNumber(default) and util.isFiniteNumber(row.min) and
      util.isFiniteNumber(row.max) then
    default = util.clamp(default, row.min, row.max)
  end
  return row[nameKey] or row.name, row.shortName, row[groupKey] or row.group, row.unit,
      row.labels ~= nil and #row.labels == 2, row.min, row.max, default, row.steps or 0,
      row.digits or 0, row.automatable ~= false
end

function callbacks.getIndexedParameterLabels(index, room)
  local row = rows[index]
  if row and row.labels then return unpack(row.labels) end
end

function callbacks.saveState()
  local lines = { kStateHeader }
  for i, row in ipairs(rows) do
    lines[#lines + 1] = row.name .. ' ' .. util.numberText(synth.getParameter(i))
  end
  return table.concat(lines, '\n') .. '\n'
end

-- The whole text is read before anything changes: a text this script did not write is refused
-- with an error that says why, and the instrument keeps what it had.
local function readState(text)
  if type(text) ~= 'string' then return nil, 'the state is not a text' end
  local header, body = text:match('^([^\n]*)\n(.*)$')
  if header ~= kStateHeader then
    local version = (header or ''):match('^Kestrelmoor state (%S+)$')
    if version then return nil, 'a state of another version (' .. version .. ')' end
    return nil, 'not a Kestrelmoor state'
  end
  local values, number = {}, 1
  for line in body:gmatch('([^\n]*)\n') do
    number = number + 1
    local name, valueText = line:match('^(%S+) (%S+)$')
    local index = name and rowIndexByName(name)
    local value = tonumber(valueText)
    if not name then return nil, 'line ' .. number .. ' is damaged' end
    if not index then return nil, 'line ' .. number .. ' names no parameter: ' .. name end
    if not util.isFiniteNumber(value) then
      return nil, 'line ' .. number .. ' holds no number for ' .. name
    end
    values[index] = util.clamp(value, rows[index].min, rows[index].max)
  end
  if not body:match('^.*\n$') and body ~= '' then return nil, 'the text is cut short' end
  return values
end

function callbacks.restoreState(text)
  local values, problem = readState(text)
  if not values then error(problem, 0) end
  for index, value in pairs(values) do synth.setParameter(index, value) end
  -- The host shows the restored values.
  host.updateParameters()
  return true
end

return callbacks
