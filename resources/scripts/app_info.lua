-- What the native side asks about the product before any window exists.
return {
  supportsMPE = true,
  -- The editor window's size and scale, asked before the window opens (the controller script)
  -- and by the window itself (the app script).
  windowWidth = 1000,
  windowHeight = 700,
  windowScale = 1.0,
}
