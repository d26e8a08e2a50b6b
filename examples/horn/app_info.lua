-- What the scripts and the plug-in ask about the instrument itself: its names and the editor's
-- default size.
return {
  name = 'Kestrelmoor Horn',
  lowerCaseUnqualifiedName = 'kestrelmoor',
  version = '1.0',
  defaultViewWidth = 480,
  defaultViewHeight = 240,
}
