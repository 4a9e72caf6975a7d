-- The controller script of one plug-in instance: its host parameters, its preset chunk (the
-- running patch as patch text) and its idle work. Required once per instance, before any
-- window exists; the `synth` library is already there.

callbacks = callbacks or {}

local SAVE_PATCH = 2300
local LOAD_PATCH = 2400

local function continuous(name)
  return { name = name, min = 0, max = 1, mid = 0.5, canAutomate = true, formatter = 'percent' }
end

local function switch(name)
  return { name = name, min = 0, max = 1, mid = 0.5, canAutomate = true,
           index = { 'Off', 'On' }, formatterIndex = { 'Off', 'On' } }
end

-- No control is linked to a reserved parameter, so no patch holds its value: it reads its
-- default, 0 (what the engine gives for it), in a new instance and after every restore.
local function reserved(number)
  return { name = 'Reserved ' .. number, min = 0, max = 1, mid = 0 }
end

local function outputChannels(list)
  for channel = 1, 4 do
    list[#list + 1] = continuous('Output ' .. channel .. ' Gain')
    list[#list + 1] = continuous('Output ' .. channel .. ' Pan')
  end
  list[#list + 1] = continuous('Master Gain')
  list[#list + 1] = switch('Limiter Bypass')
end

local function masterClock(list)
  list[#list + 1] = continuous('Tempo')
  list[#list + 1] = switch('Play')
  list[#list + 1] = continuous('Swing')
  list[#list + 1] = continuous('Division')
end

-- The engine's 40 automation links, in index order, for each topology.
local function parameterList(topology)
  local list = {}
  for macro = 1, 4 do list[#list + 1] = continuous('Macro ' .. macro) end
  if topology == 'effect' then
    list[#list + 1] = continuous('Input Gain')
    list[#list + 1] = reserved(#list + 1)
    outputChannels(list)
    list[#list + 1] = switch('Dry/Wet Bypass')
    list[#list + 1] = switch('Dry/Wet Curve Bypass')
    while #list < 20 do list[#list + 1] = reserved(#list + 1) end
  else
    outputChannels(list)
    while #list < 16 do list[#list + 1] = reserved(#list + 1) end
    for _, effect in ipairs({ 'Distortion', 'Chorus', 'Delay', 'Reverb' }) do
      list[#list + 1] = switch(effect .. ' On')
      list[#list + 1] = continuous(effect .. ' Amount')
    end
  end
  masterClock(list)
  while #list < 40 do list[#list + 1] = reserved(#list + 1) end
  return list
end

local parameterController
local reservedDefaults = {}   -- parameter number -> default, for the reserved parameters

function callbacks.initMultiParameterController(controller)
  parameterController = controller
  for number, info in ipairs(parameterList(PLUG_IN_TOPOLOGY)) do
    controller:SetParameterInfo(number, info)
    if info.name:match('^Reserved ') then reservedDefaults[number] = info.mid end
  end
end

function callbacks.getParameterController()
  return parameterController
end

callbacks.getDataPath = callbacks.getDataPath or function(kind)
  return (SUPPORT_DIRECTORY or '.') .. '/' .. kind
end

-- The editor window's size, asked before the window opens (the app script lays out in it).
function callbacks.getInitialWindowSize()
  local info = require 'app_info'
  return info.windowWidth, info.windowHeight
end
function callbacks.getScaleFactor() return (require 'app_info').windowScale end

function callbacks.initialize() end
function callbacks.idle() end
function callbacks.safe() end
function callbacks.samplingRateChanged() end
function callbacks.instanceWillClose() end

function callbacks.saveState()
  local text, result = synth.specialRequestReturningString(SAVE_PATCH)
  if result == 0 then error('the running patch could not be saved', 0) end
  return text
end

-- Message kinds of a patch load that the user is to see: malformed data, unknown module types,
-- modules that could not be made, partial loads.
local FIRST_USER_WARNING, LAST_USER_WARNING = 4, 8

-- The messages of the running patch's load, in order, as {kind = number, text = string}. The
-- patch keeps them for as long as it runs, so that a window opened later can still show them.
-- A state the host restored that was refused and is kept for the host's next save adds why it
-- does not play, as a message of kind 8.
local KEPT_SILENT = 8
function callbacks.getPatchMessages()
  local document = quorvelanderSynth and quorvelanderSynth.getRunningDocument()
  local messages = (document and document.GetMessages) and document:GetMessages() or {}
  local kept = synth.getKeptStateNotice and synth.getKeptStateNotice()
  if kept then messages[#messages + 1] = { kind = KEPT_SILENT, text = kept } end
  return messages
end

-- Text that is not a patch leaves the running patch as it is.
-- How many patches restoreState has run (a host's restore, the window's load): a window tells by
-- the count that the patch it shows was replaced under it.
local patchesRun = 0
function callbacks.getPatchRunCount() return patchesRun end

-- What follows a load that the engine took: the patch runs already.
local function afterLoad()
  for _, m in ipairs(callbacks.getPatchMessages()) do
    if m.kind >= FIRST_USER_WARNING and m.kind <= LAST_USER_WARNING then
      io.stderr:write('Warning in callbacks.restoreState: ', m.text, '\n')
    end
  end
  for number, default in pairs(reservedDefaults) do synth.setParameter(number, default) end
  -- Values changed without automation: hosts that cache them read them again.
  if host and host.updateParameters then host.updateParameters() end
end

function callbacks.restoreState(state)
  local message, result = synth.specialRequestReturningString(LOAD_PATCH, state)
  if result == 0 then
    error(message ~= '' and message or 'the preset data is not a patch', 0)
  end
  patchesRun = patchesRun + 1
  -- The patch was taken whole: what fails after it does not make the host think it was refused.
  local ok, err = pcall(afterLoad)
  if not ok then
    io.stderr:write('Error after callbacks.restoreState loaded the patch: ', tostring(err), '\n')
  end
end

-- The Keyboard panel's source menu.
require 'quorvelander.mod_source_menu'
