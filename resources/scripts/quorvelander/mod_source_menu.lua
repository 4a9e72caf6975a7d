-- The Keyboard panel's modulation-source menu: a click on a source window of the panel calls
-- callbacks.zo5ShowModSourceMenu(name, x, y, w, h); the menu lists the sources a controller
-- output can follow and the choice is stored in the patch's Keyboard as one undo step.

callbacks = callbacks or {}

local menu = {}

local KEYBOARD = 'MpeMasterMidiToCV'
local OUTPUTS = 3
local UNDO_TEXT = 'Changed modulation source'

-- Codes the Keyboard reads: 0..127 a controller, 128 channel pressure, 129 pitch bend, 255 none.
menu.sources = {
  { code = 1, label = 'Mod Wheel (CC 1)' },
  { code = 2, label = 'Breath (CC 2)' },
  { code = 4, label = 'Foot (CC 4)' },
  { code = 7, label = 'Volume (CC 7)' },
  { code = 11, label = 'Expression (CC 11)' },
  { code = 64, label = 'Sustain (CC 64)' },
  { code = 74, label = 'Slide (CC 74)' },
  { code = 128, label = 'Channel Pressure' },
  { code = 129, label = 'Pitch Bend' },
}
menu.noSource = { code = 255, label = 'None' }

local function menuFont() return require('quorvelander.quorvelander_dialogs').font(13, false) end

local function document()
  local ok, d = pcall(function() return quorvelanderSynth.getRunningDocument() end)
  return ok and d or nil
end

local function undoManager()
  local ok, m = pcall(function() return quorvelanderSynth.undoRedoManager end)
  return ok and m or nil
end

-- The source chosen for output k of the running patch's Keyboard (nil: none chosen).
function menu.chosen(k)
  local d = document()
  if not d then return nil end
  return tonumber(d:GetFixedModuleStrings(KEYBOARD)['MidiModSource' .. k])
end

-- Stores the choice in the running patch as one undo step; false when there is no Keyboard.
function menu.choose(k, code)
  local d = document()
  if not d or menu.chosen(k) == code then return false end
  local manager = undoManager()
  if manager then manager:BeginFullPatchCommand(UNDO_TEXT) end
  local ok = d:SetFixedModuleStrings(KEYBOARD, { ['MidiModSource' .. k] = tostring(code) })
  if manager then
    if ok then manager:FinalizeFullPatchCommand('', '') else manager:CancelFullPatchCommand() end
  end
  return ok
end

-- The menu's items and the code of each selectable item, numbered as the menu numbers them:
-- in order, a sub-menu's items where the sub-menu stands.
function menu.items(current)
  local items, codes = {}, {}
  local function add(list, code, label)
    list[#list + 1] = { label, id = code, checked = current == code }
    codes[#codes + 1] = code
  end
  for _, s in ipairs(menu.sources) do add(items, s.code, s.label) end
  local controllers = {}
  for cc = 0, 127 do add(controllers, cc, 'CC ' .. cc) end
  items[#items + 1] = { 'Other Controller', subMenu = controllers }
  add(items, menu.noSource.code, menu.noSource.label)
  return items, codes
end

function callbacks.zo5ShowModSourceMenu(name, x, y, w, h)
  local k = tonumber(tostring(name):match('^MidiModSource(%d+)$'))
  if not k or k < 1 or k > OUTPUTS then return end
  local items, codes = menu.items(menu.chosen(k))
  platformGUI.showContextMenu(items, function(number)
    local code = codes[number]
    if code then menu.choose(k, code) end
  end, { font = menuFont(), x = x, y = y + h, maxColumns = 8 })
end

return menu
