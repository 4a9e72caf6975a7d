-- The editor window's script, loaded once per editor root by "require 'app'" in the instance's
-- own Lua state (shared with the controller script). It draws the window with draw lists:
-- a title bar with the product's and the patch's names and the patch commands (load, save,
-- undo, redo; in the standalone program also its audio and MIDI set-up), the patch's load
-- messages, the module types of the catalogue by category (a click adds one to the patch as an
-- undo step), the area the rack view fills, the on-screen keyboard's bar (synth only) and a
-- status line.
--
-- A patch loaded (from a file here, or restored by the host) starts a history of its own: the
-- engine clears the undo and redo steps of the patch before. The title shows the running patch's
-- name and "(edited)" while the patch differs from its state when it was loaded or last saved.
--
-- Everything the window does is also a function of the table this script returns, so that the
-- window's buttons, its keys and the tests go through the same code.

callbacks = callbacks or {}

local info = require 'app_info'

local app = {}

local PRODUCT_NAME = 'Quorvelander DT-5'
local UNTITLED = 'Untitled patch'
local PATCH_EXTENSION = '.qvpatch'
local PATCH_PATTERNS = '*' .. PATCH_EXTENSION

-- Kinds of a patch load's messages that the user is to see (malformed data, unknown module types,
-- modules that could not be made, partial loads).
local FIRST_USER_WARNING, LAST_USER_WARNING = 4, 8

-- How often the window looks at the patch for changes it did not make itself (a preset restored
-- by the host, an undo made elsewhere), in seconds. The window's timer runs at this interval, so
-- an idle window wakes five times a second rather than thirty.
local POLL_SECONDS = 0.2

-- ---- look --------------------------------------------------------------------------------------

-- Colours of the product's look (0xRRGGBBAA), with fall-backs for a state without `look`.
local function lookColour(name, fallback)
  local ok, value = pcall(function() return look.colors[name] end)
  return (ok and type(value) == 'number') and value or fallback
end

local COLOURS = {
  window = lookColour('darkTreeViewBackground', 0x3F4141FF),
  bar = lookColour('rackScrollbarBackground', 0x2D2D2DFF),
  panel = lookColour('dropDownMenuBackground', 0x3B3D3EFF),
  rack = lookColour('tooltipBubbleBackground', 0x181817FF),
  accent = lookColour('darkSelection', 0x3D78ACFF),
  thumb = lookColour('darkScrollbarThumb', 0x3D78ACFF),
  text = lookColour('darkTreeViewText', 0xDFDFDFFF),
  strongText = lookColour('darkTreeViewSelectedText', 0xFFFFFFFF),
  menuText = lookColour('dropDownMenuText', 0xDFDFDFFF),
  dimText = 0x9A9C9CFF,
  disabledText = 0x6E7070FF,
  hover = 0x4A4D4EFF,
  keyboardBar = 0x333333FF,
  warning = 0xE0A040FF,
  error = 0xD9534FFF,
  ok = 0x6CB36CFF,
}

local LAYOUT = {
  titleHeight = 52,
  statusHeight = 26,
  keyboardHeight = 60,    -- the on-screen keyboard's panel
  sidebarWidth = 248,
  margin = 12,
  buttonWidth = 74,
  buttonHeight = 28,
  buttonGap = 6,
  categoryHeight = 26,
  typeHeight = 22,
  messageHeight = 24,
  maxMessages = 6,
}

-- Fonts: the product's font files from the scripts' Fonts folder, else the default sans-serif.
local fontFolder
local function fontPath(file)
  if fontFolder == nil then
    local ok, folder = pcall(callbacks.getDataPath or function() return nil end, 'Fonts')
    fontFolder = (ok and type(folder) == 'string') and folder or false
  end
  if not fontFolder or type(file) ~= 'string' then return nil end
  local path = fontFolder .. '/' .. file
  -- Looked at, not opened: opening a FIFO there would wait for ever. Whatever stands there goes
  -- on to createFont, which says why it cannot be used and lets the default font stand in.
  if not kiv.pathKind(path) then return nil end
  return path
end

local fonts = {}
local function font(key, height, bold)
  local id = key .. '/' .. height
  if fonts[id] == nil then
    local file = fontPath(select(2, pcall(function() return look.fonts[key] end)))
    local ok, made
    if file then ok, made = pcall(platformGUI.createFont, file, 0, height) end
    if not ok then ok, made = pcall(platformGUI.createFont, 1, bold and 1 or 0, height) end
    fonts[id] = ok and made or false
  end
  return fonts[id] or nil
end

-- ---- what the window shows ---------------------------------------------------------------------

local width, height = info.windowWidth or 1000, info.windowHeight or 700

local shown = {
  patchName = UNTITLED,
  edited = false,         -- the patch is not as it was loaded or last saved
  messages = {},          -- the running patch's load messages the user is to see
  notice = nil,           -- {kind = 'error' | 'ok' | 'info', text = ...}: the window's last answer
  canUndo = false, canRedo = false, undoText = '', redoText = '',
  hover = nil,            -- the zone under the mouse
  pressed = nil,          -- the zone the mouse went down on
  scroll = 0,             -- of the module list, in pixels
  closed = {},            -- category name -> folded (every category is open at first)
}

-- A repaint of the window when there is one; a script call without a window only updates `shown`.
local function invalidate()
  if platformGUI and platformGUI.redraw then pcall(platformGUI.redraw) end
end

local function baseName(path)
  local name = path:match('([^/\\]+)$') or path
  return (name:gsub('%.[^.]*$', ''))
end

local function undoManager()
  local ok, manager = pcall(function() return quorvelanderSynth.undoRedoManager end)
  return ok and manager or nil
end

local function runningDocument()
  local ok, document = pcall(function() return quorvelanderSynth.getRunningDocument() end)
  return ok and document or nil
end

-- The controller script keeps the one list of the running patch's load messages.
local function userMessages()
  local list = {}
  local ok, messages = pcall(callbacks.getPatchMessages or function() return {} end)
  if ok and type(messages) == 'table' then
    for _, m in ipairs(messages) do
      if m.kind >= FIRST_USER_WARNING and m.kind <= LAST_USER_WARNING then
        list[#list + 1] = { kind = m.kind, text = m.text }
      end
    end
  end
  return list
end

local function sameMessages(a, b)
  if #a ~= #b then return false end
  for i = 1, #a do
    if a[i].kind ~= b[i].kind or a[i].text ~= b[i].text then return false end
  end
  return true
end

-- The running patch's name, or UNTITLED when it has none.
local function runningPatchName()
  local document = runningDocument()
  local ok, name = pcall(function() return document and document:GetPatchName() end)
  if ok and type(name) == 'string' and name ~= '' then return name end
  return UNTITLED
end

-- What tells one state of the running patch from the next: the patches run so far and the undo
-- and redo steps.
local function patchStamp()
  local ok, runs = pcall(callbacks.getPatchRunCount or function() return 0 end)
  local parts = { ok and tostring(runs) or '?' }
  local manager = undoManager()
  if manager then
    local undos, redos = manager:GetUndoItemList(), manager:GetRedoItemList()
    parts[#parts + 1] = #undos .. ':' .. (undos[#undos] or '') .. ':' .. #redos .. ':' .. (redos[#redos] or '')
  end
  return table.concat(parts, '|')
end

-- Reads the patch's name, messages and undo state; true when anything the window shows changed.
local function refresh()
  local changed = false
  local name = runningPatchName()
  if name ~= shown.patchName then
    shown.patchName = name
    changed = true
  end
  local messages = userMessages()
  if not sameMessages(messages, shown.messages) then
    shown.messages = messages
    changed = true
  end
  local manager = undoManager()
  local canUndo, canRedo, undoText, redoText, edited = false, false, '', '', false
  if manager then
    canUndo, canRedo = manager:HasUndoItems(), manager:HasRedoItems()
    local undos, redos = manager:GetUndoItemList(), manager:GetRedoItemList()
    undoText, redoText = undos[#undos] or '', redos[#redos] or ''
    edited = not manager:IsClean()
  end
  if edited ~= shown.edited then
    shown.edited = edited
    changed = true
  end
  if canUndo ~= shown.canUndo or canRedo ~= shown.canRedo or undoText ~= shown.undoText
      or redoText ~= shown.redoText then
    shown.canUndo, shown.canRedo, shown.undoText, shown.redoText = canUndo, canRedo, undoText, redoText
    changed = true
  end
  -- The window's last answer is about the patch as it was then: an edit made since (a new
  -- wire), another step undone elsewhere, a patch the host restored, and it goes.
  if shown.notice and shown.notice.stamp ~= patchStamp() then
    shown.notice = nil
    changed = true
  end
  return changed
end

-- Reads the patch as refresh does and repaints the whole window when anything it shows changed.
-- Whatever reads the patch for the window goes through here or repaints after it: a look whose
-- change no full repaint followed (one made while painting only a corner, for instance) would
-- leave the title bar and the status line behind until something else changed.
local function update()
  local changed = refresh()
  if changed then invalidate() end
  return changed
end

local function notify(kind, text)
  shown.notice = text and { kind = kind, text = text, stamp = patchStamp() } or nil
end

-- ---- the patch commands ------------------------------------------------------------------------

-- Adds a module of the type to the running patch, placed automatically, as one undo step.
-- Returns the document's answer: ok, result code, message.
function app.addModule(typeName)
  local document = runningDocument()
  if not document then
    notify('error', 'There is no patch to add a module to.')
    invalidate()
    return false, 'kUnknownError', 'There is no patch to add a module to.'
  end
  local ok, code, message = document:CreateNewModule(typeName)
  if ok then
    local name = quorvelanderSynth.moduleFactory.getNiceNameForTypeName(typeName)
    notify(message ~= '' and 'error' or 'ok', message ~= '' and message or ('Added ' .. name .. '.'))
  else
    notify('error', message ~= '' and message or ('Could not add the module (' .. code .. ').'))
  end
  refresh()
  invalidate()
  return ok, code, message
end

local function undoOrRedo(redo)
  local manager = undoManager()
  if not manager then return false end
  local has = redo and manager:HasRedoItems() or (not redo and manager:HasUndoItems())
  if not has then return false end
  local list = redo and manager:GetRedoItemList() or manager:GetUndoItemList()
  local step = list[#list] or ''
  if redo then manager:Redo() else manager:Undo() end
  -- A step whose patch a load would refuse stays where it was; the window says why.
  local refusal = manager.GetRefusal and manager:GetRefusal() or ''
  if refusal ~= '' then
    notify('error', (redo and 'Could not redo ' or 'Could not undo ') .. (step ~= '' and step or 'the last step')
           .. ': ' .. refusal)
    refresh()
    invalidate()
    return false, refusal
  end
  notify('info', (redo and 'Redone: ' or 'Undone: ') .. (step ~= '' and step or 'last step'))
  refresh()
  invalidate()
  return true
end

-- Undoes the last step; false when there was none.
function app.undo() return undoOrRedo(false) end
-- Redoes the last undone step; false when there was none.
function app.redo() return undoOrRedo(true) end

-- Runs patch text as the running patch the way a preset restore does (the controller's
-- restoreState), so that the parameters the host sees follow; nil or the reason it was refused.
local function runPatchText(text)
  local ok, err = pcall(callbacks.restoreState, text)
  if ok then return nil end
  return tostring(err)
end

-- Loads the patch file as the running patch. Returns true, or false and the message shown.
function app.loadPatchFile(path)
  -- Only a regular file of a sane size: a FIFO, a device or a huge file is refused at once.
  local text, readError = kiv.readFile(path)
  local failure
  if not text then
    failure = 'Could not read ' .. (readError or path)
  else
    local refused = runPatchText(text)
    if refused then failure = 'Could not load ' .. baseName(path) .. ': ' .. refused end
  end
  if failure then
    notify('error', failure)
    refresh()
    invalidate()
    return false, failure
  end
  -- The engine has cleared the steps of the patch before: this is the new patch's clean state.
  local document = runningDocument()
  if document then document:SetPatchName(baseName(path)) end
  local manager = undoManager()
  if manager then manager:MarkClean() end
  refresh()
  notify(#shown.messages > 0 and 'info' or 'ok',
         'Loaded ' .. shown.patchName .. (#shown.messages > 0 and ', with the problems listed above.' or '.'))
  invalidate()
  return true
end

-- The running patch's text as a preset save takes it (the controller's saveState).
local function patchText()
  local ok, text = pcall(callbacks.saveState)
  if ok and type(text) == 'string' then return text end
  return nil, tostring(text)
end

-- Writes the running patch to the file (the patch extension is added when it has none), under
-- the file's name. Returns true, or false and the message shown.
function app.savePatchFile(path)
  if not path:match('%.[^./\\]+$') then path = path .. PATCH_EXTENSION end
  local document = runningDocument()
  local oldName = document and document:GetPatchName()
  if document then document:SetPatchName(baseName(path)) end
  local text, why = patchText()
  local failure
  if not text then
    failure = 'Could not save the patch: ' .. (why or 'unknown error')
  else
    -- A failed save leaves the old file as it was; a read-only file is refused, not replaced.
    local written, writeError = kiv.writeFile(path, text)
    if not written then failure = 'Could not write ' .. (writeError or path) end
  end
  if failure then
    if document then document:SetPatchName(oldName or '') end
    notify('error', failure)
    invalidate()
    return false, failure
  end
  local manager = undoManager()
  if manager then manager:MarkClean() end
  refresh()
  notify('ok', 'Saved ' .. shown.patchName .. '.')
  invalidate()
  return true, path
end

-- Opens the standalone program's audio and MIDI set-up dialog; does nothing inside a plug-in host.
function app.showAudioSetup()
  platformGUI.showAudioAndMidiSetup()
  return true
end

local lastFolder = os.getenv('HOME') or ''

local function folderOf(path) return path:match('^(.*)[/\\][^/\\]*$') or lastFolder end

-- Before the running patch is replaced or the program ends: while it has edits not saved, asks
-- whether to save them first, let them go, or stay. True to go on (saved, or let go), false to
-- stay (cancelled, or the save did not happen); nil and the error when the question could not be
-- asked.
local function mayLeaveEdits(title)
  update()
  if not shown.edited then return true end
  local ok, answer = pcall(platformGUI.showYesNoCancelBox, title,
                           'The patch "' .. shown.patchName .. '" has changes that are not saved.\n'
                           .. 'Save them first?')
  if not ok then return nil, tostring(answer) end
  if answer == 'no' then return true end
  if answer == 'yes' then return app.savePatch() == true end
  return false
end

-- The standalone program asks before it quits on the user's behalf (its window closed, the
-- desktop session ending); false keeps it running. A quit by signal never asks.
function callbacks.quitRequested()
  local go, why = mayLeaveEdits('Quit')
  if go == nil then error(why) end
  return go
end

-- Asks for a patch file with the system's open dialog and loads it; edits not saved are asked
-- about first.
function app.loadPatch()
  local go, why = mayLeaveEdits('Load Patch')
  if not go then
    if why then
      notify('error', 'Could not ask about the patch\'s changes: ' .. why)
      invalidate()
    end
    return false
  end
  local path = platformGUI.showOpenDialog('Load Patch', lastFolder, PATCH_PATTERNS)
  if not path then return false end
  lastFolder = folderOf(path)
  return app.loadPatchFile(path)
end

local function fileExists(path)
  return kiv.pathKind(path) ~= nil
end

-- Asks whether an existing file may be replaced; the window's own answer to a refusal. Only a
-- click on Replace (or its own key) replaces it: Return and Escape keep the old file.
local function mayReplace(path)
  if not fileExists(path) then return true end
  local ok, yes = pcall(platformGUI.showYesNoBox, 'Save Patch',
                        'A file named "' .. (path:match('([^/\\]+)$') or path) .. '" already exists. Replace it?',
                        'Replace')
  return ok and yes == true
end

-- Asks for a file name with the system's save dialog and writes the patch there; an existing
-- file is replaced only when the user says so.
function app.savePatch()
  local initial = lastFolder
  if shown.patchName ~= UNTITLED then initial = lastFolder .. '/' .. shown.patchName .. PATCH_EXTENSION end
  local path = platformGUI.showSaveDialog('Save Patch', initial, PATCH_PATTERNS)
  if not path then return false end
  lastFolder = folderOf(path)
  if not path:match('%.[^./\\]+$') then path = path .. PATCH_EXTENSION end
  if not mayReplace(path) then
    notify('info', 'Not saved: ' .. baseName(path) .. ' was left as it was.')
    invalidate()
    return false
  end
  return app.savePatchFile(path)
end

-- ---- read-outs for other scripts and the tests -------------------------------------------------

-- The title as the window shows it now.
local function shownTitle() return shown.patchName .. (shown.edited and ' (edited)' or '') end

-- The patch's name as the title bar shows it.
function app.patchName() return shown.patchName end
-- The zone the pointer is over, as the window last heard of it (nil: none).
function app.hoveredZone() return shown.hover end
-- The title bar's text: the patch's name, marked "(edited)" while it differs from its state when
-- it was loaded or last saved.
function app.title()
  update()
  return shownTitle()
end
-- The load messages and the window's last answer, in the order shown: {kind, text} records;
-- kind is the document's message kind, or 'error', 'ok', 'info' for the window's own answer.
function app.shownMessages()
  local list = {}
  for _, m in ipairs(shown.messages) do list[#list + 1] = m end
  if shown.notice then list[#list + 1] = shown.notice end
  return list
end

-- The module types by category: {name = category, types = {{typeName, niceName}, ...}}, sorted.
local catalogue

-- Names sort by their letters: "µADSR" stands beside "ADSR", not after "Z".
local function sortKey(name) return (name:lower():gsub('[^%w ]', '')) end

function app.moduleCategories()
  if catalogue then return catalogue end
  local factory = quorvelanderSynth.moduleFactory
  local list = {}
  for _, category in ipairs(factory.getCategories()) do
    local types = {}
    for _, typeName in ipairs(factory.getTypeNamesForCategory(category)) do
      types[#types + 1] = { typeName = typeName, name = factory.getNiceNameForTypeName(typeName) }
    end
    table.sort(types, function(a, b) return sortKey(a.name) < sortKey(b.name) end)
    if #types > 0 then list[#list + 1] = { name = category, types = types } end
  end
  table.sort(list, function(a, b) return a.name:lower() < b.name:lower() end)
  catalogue = list
  return list
end

-- Opens or closes a category of the module list.
function app.setCategoryOpen(name, open)
  local closed = not open or nil
  if shown.closed[name] ~= closed then
    shown.closed[name] = closed
    invalidate()
  end
end

-- ---- layout ------------------------------------------------------------------------------------

local MESSAGE_LINE = 18        -- line height of a wrapped message
local MESSAGE_MAX_LINES = 3

-- The rows of the running patch's load messages as shown above the racks: a list longer than the
-- room keeps its first rows and says how many more there are; a text wider than its row wraps
-- onto up to three lines. They come and go only with a patch loaded or restored, which builds the
-- racks anew anyway. The window's last answer has a place of its own in the status line: an
-- answer that came and went above the racks moved them under the pointer.
local function messageRows()
  local L = LAYOUT
  local messages = shown.messages
  if #messages > L.maxMessages then
    local more = #messages - L.maxMessages + 1
    local cut = {}
    for i = 1, L.maxMessages - 1 do cut[i] = messages[i] end
    cut[L.maxMessages] = { kind = 'info', text = 'and ' .. more .. ' more' }
    messages = cut
  end
  local textWidth = width - L.sidebarWidth - 2 * L.margin - 20
  local f = font('textEditor', 14)
  local rows = {}
  for i, m in ipairs(messages) do
    local lines = 1
    if f and textWidth > 0 and platformGUI and platformGUI.getTextWidth then
      local ok, w = pcall(platformGUI.getTextWidth, { text = m.text, font = f })
      if ok and type(w) == 'number' then lines = math.max(1, math.min(MESSAGE_MAX_LINES, math.ceil(w / textWidth))) end
    end
    rows[i] = { message = m, lines = lines, h = lines == 1 and L.messageHeight or lines * MESSAGE_LINE + 8 }
  end
  return rows
end

-- The synth plays from the screen: its on-screen keyboard has a bar across the window.
local function hasKeyboardBar() return PLUG_IN_TOPOLOGY ~= 'effect' end

-- The on-screen keyboard's bar, across the window above the status line: x, y, width, height;
-- nil in the effect.
function app.keyboardArea()
  if not hasKeyboardBar() then return nil end
  return 0, height - LAYOUT.statusHeight - LAYOUT.keyboardHeight, width, LAYOUT.keyboardHeight
end

-- The area the rack view fills once it exists: x, y, width, height.
function app.rackArea()
  local top = LAYOUT.titleHeight + LAYOUT.margin
  local rows = messageRows()
  for _, row in ipairs(rows) do top = top + row.h + 4 end
  if #rows > 0 then top = top + LAYOUT.margin - 4 end
  local x = LAYOUT.sidebarWidth + LAYOUT.margin
  local bottom = height - LAYOUT.statusHeight - LAYOUT.margin
  if hasKeyboardBar() then bottom = bottom - LAYOUT.keyboardHeight end
  return x, top, width - x - LAYOUT.margin, bottom - top
end

-- Zones the mouse can act on, rebuilt with every layout: {x, y, w, h, id, action, enabled}.
local zones = {}

local function zone(x, y, w, h, id, action, enabled)
  zones[#zones + 1] = { x = x, y = y, w = w, h = h, id = id, action = action, enabled = enabled ~= false }
end

local function zoneAt(x, y)
  for i = #zones, 1, -1 do
    local z = zones[i]
    if x >= z.x and x < z.x + z.w and y >= z.y and y < z.y + z.h then return z end
  end
  return nil
end

local function buttons()
  local list = {
    { id = 'load', label = 'Load...', action = app.loadPatch, enabled = true },
    { id = 'save', label = 'Save...', action = app.savePatch, enabled = true },
    { id = 'undo', label = 'Undo', action = app.undo, enabled = shown.canUndo },
    { id = 'redo', label = 'Redo', action = app.redo, enabled = shown.canRedo },
  }
  -- Only the standalone program has devices of its own to choose.
  if KIV_IS_STANDALONE then
    table.insert(list, 1, { id = 'setup', label = 'Setup...', action = app.showAudioSetup, enabled = true })
  end
  local x = width - LAYOUT.margin - #list * LAYOUT.buttonWidth - (#list - 1) * LAYOUT.buttonGap
  local y = math.floor((LAYOUT.titleHeight - LAYOUT.buttonHeight) / 2)
  for _, b in ipairs(list) do
    b.x, b.y, b.w, b.h = x, y, LAYOUT.buttonWidth, LAYOUT.buttonHeight
    x = x + LAYOUT.buttonWidth + LAYOUT.buttonGap
  end
  return list
end

-- The rows of the module list, top to bottom, before scrolling.
local function moduleRows()
  local rows = {}
  local ok, categories = pcall(app.moduleCategories)
  if not ok then return rows end
  for _, category in ipairs(categories) do
    rows[#rows + 1] = { kind = 'category', category = category, h = LAYOUT.categoryHeight }
    if not shown.closed[category.name] then
      for _, t in ipairs(category.types) do rows[#rows + 1] = { kind = 'type', type = t, h = LAYOUT.typeHeight } end
    end
  end
  return rows
end

local function listArea()
  local top = LAYOUT.titleHeight + 34
  local bottom = height - LAYOUT.statusHeight
  if hasKeyboardBar() then bottom = bottom - LAYOUT.keyboardHeight end
  return 0, top, LAYOUT.sidebarWidth, bottom - top
end

local function clampScroll(rows)
  local _, _, _, h = listArea()
  local total = 0
  for _, r in ipairs(rows) do total = total + r.h end
  shown.scroll = math.max(0, math.min(shown.scroll, total - h))
  return total
end

-- ---- painting ----------------------------------------------------------------------------------

local list = { n = 0 }

local function add(...)
  local n = list.n
  for i = 1, select('#', ...) do list[n + i] = select(i, ...) end
  list.n = n + select('#', ...)
end

local function bytes(rgba)
  return math.floor(rgba / 0x1000000) % 256, math.floor(rgba / 0x10000) % 256, math.floor(rgba / 0x100) % 256,
    rgba % 256
end

local function fill(x, y, w, h, rgba) add(1250, x, y, w, h, rgba) end
local function rounded(x, y, w, h, rgba, corner) add(1260, x, y, w, h, rgba, corner) end
local function text(x, y, w, h, s, rgba, f, justification)
  if f then add(1405, x, y, w, h, s, rgba, f, justification or 'left') end
end
local function shrunkText(x, y, w, h, s, rgba, f, justification)
  if f then add(1410, x, y, w, h, s, rgba, f, justification or 'left') end
end
local function clip(x, y, w, h) add(2010, x, y, w, h) end
-- A small chevron centred on (cx, cy): pointing down when open, right when folded.
local function chevron(cx, cy, open, rgba)
  if open then
    add(1100, cx - 4, cy - 2, cx, cy + 2, rgba, 1.5, true)
    add(1100, cx, cy + 2, cx + 4, cy - 2, rgba, 1.5, true)
  else
    add(1100, cx - 2, cy - 4, cx + 2, cy, rgba, 1.5, true)
    add(1100, cx + 2, cy, cx - 2, cy + 4, rgba, 1.5, true)
  end
end
local function dashedBox(x, y, w, h, rgba)
  local r, g, b, a = bytes(rgba)
  add(110, x, y, w, r, g, b, a, 6, 4)
  add(110, x, y + h - 1, w, r, g, b, a, 6, 4)
  add(120, x, y, h, r, g, b, a, 6, 4)
  add(120, x + w - 1, y, h, r, g, b, a, 6, 4)
end

local function paintTitle()
  local L = LAYOUT
  fill(0, 0, width, L.titleHeight, COLOURS.bar)
  fill(0, L.titleHeight - 2, width, 2, COLOURS.accent)
  text(L.margin, 0, 220, L.titleHeight - 2, PRODUCT_NAME, COLOURS.strongText, font('treeViewSection', 20, true))
  local bs = buttons()
  local nameX = L.margin + 230
  local nameW = bs[1].x - nameX - L.margin
  -- What the window knows now: a paint reads nothing of the patch (it may cover only a corner).
  local name = shownTitle()
  shrunkText(nameX, 0, nameW, L.titleHeight - 2, name, COLOURS.text, font('treeViewItem', 16), 'center')
  for _, b in ipairs(bs) do
    local colour = COLOURS.panel
    if b.enabled and shown.pressed == b.id then colour = COLOURS.accent
    elseif b.enabled and shown.hover == b.id then colour = COLOURS.hover end
    rounded(b.x, b.y, b.w, b.h, colour, 4)
    text(b.x, b.y, b.w, b.h, b.label, b.enabled and COLOURS.menuText or COLOURS.disabledText,
         font('dropDownMenuFont', 14), 'center')
    zone(b.x, b.y, b.w, b.h, b.id, b.action, b.enabled)
  end
end

local function paintModuleList()
  local L = LAYOUT
  local _, listTop, _, listH = listArea()
  fill(0, L.titleHeight, L.sidebarWidth, listTop + listH - L.titleHeight, COLOURS.panel)
  text(L.margin, L.titleHeight, L.sidebarWidth - 2 * L.margin, 34, 'MODULES', COLOURS.dimText,
       font('treeViewSection', 13, true))
  local x, top, w, h = listArea()
  local rows = moduleRows()
  local total = clampScroll(rows)
  add(2000)
  clip(x, top, w, h)
  local y = top - shown.scroll
  for _, row in ipairs(rows) do
    if y + row.h > top and y < top + h then
      local visibleTop, visibleH = math.max(y, top), math.min(y + row.h, top + h) - math.max(y, top)
      if row.kind == 'category' then
        local name = row.category.name
        local id = 'category:' .. name
        if shown.hover == id then fill(x, y, w, row.h, COLOURS.hover) end
        chevron(L.margin + 8, y + row.h / 2, not shown.closed[name], COLOURS.dimText)
        text(L.margin + 18, y, w - L.margin - 60, row.h, name, COLOURS.strongText, font('treeViewSection', 14, true))
        text(w - L.margin - 40, y, 40, row.h, tostring(#row.category.types), COLOURS.dimText,
             font('treeViewItem', 12), 'right')
        zone(x, visibleTop, w, visibleH, id, function() app.setCategoryOpen(name, shown.closed[name] ~= nil) end)
      else
        local t = row.type
        local id = 'type:' .. t.typeName
        if shown.pressed == id then fill(x, y, w, row.h, COLOURS.accent)
        elseif shown.hover == id then fill(x, y, w, row.h, COLOURS.hover) end
        text(L.margin + 30, y, w - L.margin - 40, row.h, t.name, COLOURS.text, font('treeViewItem', 14))
        if shown.hover == id then
          text(w - L.margin - 40, y, 40, row.h, 'Add', COLOURS.strongText, font('treeViewItem', 12), 'right')
        end
        zone(x, visibleTop, w, visibleH, id, function() app.addModule(t.typeName) end)
      end
    end
    y = y + row.h
  end
  add(2001)
  -- A thumb when the list is longer than its area.
  if total > h then
    local thumbH = math.max(24, h * h / total)
    local thumbY = top + (h - thumbH) * shown.scroll / (total - h)
    rounded(w - 7, thumbY, 5, thumbH, COLOURS.thumb, 2.5)
  end
  fill(L.sidebarWidth - 1, L.titleHeight, 1, listTop + listH - L.titleHeight, COLOURS.bar)
end

local function messageMark(kind)
  if kind == 'error' then return COLOURS.error
  elseif kind == 'ok' then return COLOURS.ok
  elseif kind == 'info' then return COLOURS.accent end
  return COLOURS.warning
end

local function paintMessages()
  local L = LAYOUT
  local x = L.sidebarWidth + L.margin
  local w = width - x - L.margin
  local y = L.titleHeight + L.margin
  local f = font('textEditor', 14)
  for _, row in ipairs(messageRows()) do
    local m = row.message
    rounded(x, y, w, row.h, COLOURS.bar, 4)
    fill(x, y, 4, row.h, messageMark(m.kind))
    if row.lines == 1 then
      shrunkText(x + 12, y, w - 20, row.h, m.text, COLOURS.text, f)
    elseif f then
      add(1415, x + 12, y + 4, w - 20, row.h - 8, m.text, COLOURS.text, f, 'left', MESSAGE_LINE - 14)
    end
    y = y + row.h + 4
  end
end

-- The native rack view of the running patch lives in a viewport over the rack area; the engine
-- puts every patch it runs into it. Nil when this window has none (a host without the editor
-- library, or an error already reported).
local rackView = nil
local rackViewFailed = false
local rackBounds = {}

local function placeRackView(x, y, w, h)
  if rackViewFailed then return end
  if not rackView then
    local ok, err = pcall(function()
      local v = platformGUI.Viewport()
      v:SetScrollBarThickness(10)
      v:SetBackgroundColor(COLOURS.bar)
      v:SetParentUnsafe(platformGUI.getMainComponentRef())
      quorvelanderSynth.setRackContainerComponent(v)
      rackView = v
    end)
    if not ok then
      rackViewFailed = true
      print('app: no rack view: ' .. tostring(err))
      return
    end
  end
  w, h = math.max(0, w), math.max(0, h)
  if rackBounds[1] ~= x or rackBounds[2] ~= y or rackBounds[3] ~= w or rackBounds[4] ~= h then
    rackBounds = { x, y, w, h }
    rackView:SetBounds(x, y, w, h)
  end
end

local function paintRackArea()
  local x, y, w, h = app.rackArea()
  placeRackView(x, y, w, h)
  if w <= 0 or h <= 0 then return end
  fill(x, y, w, h, COLOURS.rack)
  if rackView then return end
  dashedBox(x, y, w, h, COLOURS.disabledText)
  local middle = y + math.floor(h / 2)
  text(x, middle - 30, w, 28, 'Rack view', COLOURS.dimText, font('treeViewSection', 20, true), 'center')
  text(x, middle, w, 22, 'The module panels of the patch will be shown here.', COLOURS.disabledText,
       font('textEditor', 14), 'center')
end

-- The running patch's on-screen keyboard lives in a viewport of its own across the keyboard bar;
-- the engine puts every patch's keyboard into it (so a loaded patch's keys replace the old ones).
local keyboardView = nil
local keyboardViewFailed = false
local keyboardBounds = {}

local function placeKeyboardView(x, y, w, h)
  if keyboardViewFailed then return end
  if not keyboardView then
    local ok, err = pcall(function()
      local v = platformGUI.Viewport()
      v:SetScrollBarsShown(false, false)
      v:SetParentUnsafe(platformGUI.getMainComponentRef())
      quorvelanderSynth.setSpecialModuleContainerComponent('Keyboard/Small', v)
      keyboardView = v
    end)
    if not ok then
      keyboardViewFailed = true
      print('app: no keyboard bar: ' .. tostring(err))
      return
    end
  end
  w, h = math.max(0, w), math.max(0, h)
  if keyboardBounds[1] ~= x or keyboardBounds[2] ~= y or keyboardBounds[3] ~= w or keyboardBounds[4] ~= h then
    keyboardBounds = { x, y, w, h }
    keyboardView:SetBounds(x, y, w, h)
  end
end

local function paintKeyboardBar()
  local x, y, w, h = app.keyboardArea()
  if not x then return end
  placeKeyboardView(x, y, w, h)
  -- The plate of the module panels, which the keyboard's own panel continues.
  fill(x, y, w, h, COLOURS.keyboardBar)
  fill(x, y, w, 1, COLOURS.window)
end

-- The status line's account of the undo and redo steps.
local function undoStatus()
  local left
  if shown.canUndo then left = 'Undo: ' .. shown.undoText .. '   (Ctrl+Z)' else left = 'Nothing to undo' end
  if shown.canRedo then left = left .. '      Redo: ' .. shown.redoText .. '   (Ctrl+Shift+Z)' end
  return left
end

-- The status line's undo and redo text, as the window shows it now (for other scripts and the
-- tests).
function app.undoStatus() return undoStatus() end

-- Where the window's last answer shows in the status line: x, y, width, height.
local function noticeArea()
  local L = LAYOUT
  local x = math.floor(width * 0.45)
  return x, height - L.statusHeight, width - x - L.margin, L.statusHeight
end

-- The status line: the undo and redo steps on the left; on the right the window's last answer
-- ("Added ...", "Saved ...", a refusal) while it holds, else a hint.
local function paintStatus()
  local L = LAYOUT
  local y = height - L.statusHeight
  fill(0, y, width, L.statusHeight, COLOURS.bar)
  local nx, ny, nw, nh = noticeArea()
  text(L.margin, y, nx - 2 * L.margin, L.statusHeight, undoStatus(), COLOURS.dimText, font('textEditor', 13))
  if shown.notice then
    fill(nx, ny + 5, 4, nh - 10, messageMark(shown.notice.kind))
    shrunkText(nx + 12, ny, nw - 12, nh, shown.notice.text, COLOURS.text, font('textEditor', 13))
  else
    text(nx, ny, nw, nh, 'Click a module type to add it to the patch', COLOURS.dimText, font('textEditor', 13), 'right')
  end
end

-- Where the window's last answer shows (the status line's right part): x, y, width, height.
function app.noticeArea() return noticeArea() end

-- Lays the window out again, with or without drawing it (the mouse needs the zones only).
local function build()
  for i = 1, list.n do list[i] = nil end
  list.n = 0
  zones = {}
  fill(0, 0, width, height, COLOURS.window)
  paintTitle()
  paintModuleList()
  paintMessages()
  paintRackArea()
  paintKeyboardBar()
  paintStatus()
  return list
end

-- Where a zone of the window is now ("load", "save", "undo", "redo", "category:<name>",
-- "type:<type name>"): x, y, width, height, enabled; nil when it is not on screen.
function app.zoneBounds(id)
  build()
  for _, z in ipairs(zones) do
    if z.id == id then return z.x, z.y, z.w, z.h, z.enabled end
  end
  return nil
end

-- ---- callbacks ---------------------------------------------------------------------------------

-- The window's size and scale are app_info's, answered by the controller script (the host asks
-- for them before this script runs).

function callbacks.onPaint(x, y, w, h)
  return build()
end

function callbacks.windowSizeChanged(w, h)
  if w and h and w > 0 and h > 0 then width, height = w, h end
end

local function setHover(id)
  if id ~= shown.hover then
    shown.hover = id
    invalidate()
  end
end

-- The mouse acts on the window as it is now: its zones are laid out afresh first (a change since
-- the last paint, such as a folded category, moves them).
function callbacks.onMouseMove(x, y)
  build()
  local z = zoneAt(x, y)
  setHover(z and z.enabled and z.id or nil)
  return z ~= nil
end

function callbacks.onMouseDown(x, y, button)
  if button ~= 1 then return false end
  build()
  local z = zoneAt(x, y)
  if not (z and z.enabled) then return false end
  shown.pressed = z.id
  invalidate()
  return true
end

-- Actions run on release inside the zone they were pressed in, as buttons do.
function callbacks.onMouseUp(x, y, button)
  local pressed = shown.pressed
  shown.pressed = nil
  if not pressed then return false end
  invalidate()
  build()
  local z = zoneAt(x, y)
  if z and z.enabled and z.id == pressed then z.action() end
  return true
end

function callbacks.onMouseWheel(x, y, dx, dy)
  local lx, ly, lw, lh = listArea()
  if x < lx or x >= lx + lw or y < ly or y >= ly + lh then return false end
  shown.scroll = shown.scroll - dy
  clampScroll(moduleRows())
  build()
  invalidate()
  return true
end

-- The letter of a key pressed with Ctrl: from its name, or from its character (hosts forward
-- letters as characters only, and Ctrl+letter may arrive as the control character 1..26).
local function controlLetter(character, key)
  for i = 1, 2 do
    local v = i == 1 and key or character
    if type(v) == 'string' and #v == 1 then
      local b = v:byte()
      if b >= 1 and b <= 26 then return string.char(b + 96) end
      if v:match('%a') then return v:lower() end
    end
  end
  return ''
end

function callbacks.onKeyPressed(character, key, shift, ctrl, alt, command)
  if not (ctrl or command) or alt then return false end
  key = controlLetter(character, key)
  if key == 'z' and shift then return app.redo() or true end
  if key == 'z' then return app.undo() or true end
  if key == 'y' then return app.redo() or true end
  if key == 'o' then app.loadPatch() return true end
  if key == 's' then app.savePatch() return true end
  return false
end

-- The Synth Mode switch, flipped by a click, an undo or a redo, no longer matches the running
-- patch's voices: the patch is built again with as many as it asks for (8 or 1), keeping its
-- modules, wires, values and undo steps, so the flip is heard at once and is the one step it made.
-- A patch that cannot run with them keeps its voices: the engine puts the switch back (so the
-- next look finds nothing to do until the next flip) and the status line says why.
local function followModeSwitch()
  local ok, wants = pcall(function() return quorvelanderSynth.userWantsReload() end)
  if not (ok and wants) then return end
  local called, rebuilt, refusal = pcall(function() return quorvelanderSynth.rebuildRunningPatch() end)
  if not called then
    io.stderr:write('Could not change the voices of the patch: ', tostring(rebuilt), '\n')
  elseif not rebuilt and refusal then
    notify('error', refusal)
    invalidate()
  end
end

-- The window follows changes it did not make (a preset restored by the host, for instance);
-- a look a few times a second is cheap, and it repaints only when something did change.
local timerSet = false
function callbacks.onTimer()
  if not timerSet then
    timerSet = true
    -- The first tick runs inside the window's own timer call, where the interval can be set.
    pcall(platformGUI.setTimerInterval, POLL_SECONDS)
  end
  followModeSwitch()
  update()
end

do
  local ok, w, h = pcall(function() return platformGUI.getComponentSize() end)
  if ok and type(w) == 'number' and type(h) == 'number' and w > 0 and h > 0 then width, height = w, h end
end
refresh()

return app
