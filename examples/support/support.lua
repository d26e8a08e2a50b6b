-- Support script of the example instrument: puts this folder on the module search path. The
-- folder is the one KESTREL_SUPPORT names, "Kestrelmoor" beside the plug-in library or the
-- stand-alone program, or Orvane/Kestrelmoor in the program-files folder.
local function exists(path)
  local file = path and io.open(path, 'r')
  if file then file:close() end
  return file ~= nil
end

local function folder_candidates()
  local list = { os.getenv('KESTREL_SUPPORT') }
  local beside = os.getenv('MODULEPATH')
  if beside then list[#list + 1] = beside .. '/Kestrelmoor' end
  for _, name in ipairs { 'PROGRAMFILES(X86)', 'PROGRAMFILES' } do
    local programs = os.getenv(name)
    if programs then list[#list + 1] = programs .. '/Orvane/Kestrelmoor' end
  end
  return list
end

for _, folder in ipairs(folder_candidates()) do
  if exists(folder .. '/support.lua') or exists(folder .. '/support.lbin') then
    KESTRELMOOR_SUPPORT_FOLDER = folder
    package.path = folder .. '/?.lua;' .. package.path
    break
  end
end
