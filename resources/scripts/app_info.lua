-- What the native side asks about the product before any window exists.
return {
  supportsMPE = true,
}
