import type { Terminal as XTerm } from "@xterm/xterm";
import { markGhostSuggestion, type ScreenCell } from "./screen";

/** The cell reader the ghost-suggestion marker needs, over one buffer line. */
function cellReader(term: XTerm, y: number): (x: number) => ScreenCell | undefined {
  const line = term.buffer.active.getLine(y);
  return (x) => {
    const cell = line?.getCell(x);
    if (!line || !cell || x >= line.length) return undefined;
    return {
      chars: cell.getChars(),
      dim: cell.isDim() !== 0,
      fgMode: cell.isFgRGB() ? "rgb" : cell.isFgPalette() ? "palette" : "default",
      color: cell.getFgColor(),
    };
  };
}

/** The last n rows of the active buffer, trailing blanks removed; "" on any failure. */
export function screenTextOf(term: XTerm | null, n = 60): string {
  if (!term) return "";
  try {
    const count = Math.min(400, Math.max(1, Math.floor(n)));
    const buffer = term.buffer.active;
    const end = buffer.length;
    const rows: string[] = [];
    for (let y = Math.max(0, end - count); y < end; y += 1) {
      const text = (buffer.getLine(y)?.translateToString(true) ?? "").replace(/\s+$/, "");
      rows.push(markGhostSuggestion(text, cellReader(term, y)));
    }
    return rows.join("\n");
  } catch {
    return "";
  }
}
