/** True when the page holds a non-empty text selection: a click then most likely ended a drag to select. */
export function hasTextSelection(): boolean {
  if (typeof window === "undefined" || typeof window.getSelection !== "function") return false;
  const selection = window.getSelection();
  return !!selection && !selection.isCollapsed && selection.toString() !== "";
}
