// Writing a tab's saved scrollback into its new view, so that the new shell
// starts on a clean line below it.

import { t } from "@/i18n/translate";
import { filterRestored } from "./restoreFilter";

interface BufferLineLike {
  translateToString(trimRight?: boolean): string;
}

interface BufferLike {
  readonly baseY: number;
  readonly cursorY: number;
  getLine(y: number): BufferLineLike | undefined;
}

/** What of the terminal view the restore needs. */
export interface RestoreTerm {
  readonly rows: number;
  readonly buffer: { readonly active: { readonly type: string }; readonly normal: BufferLike };
  write(data: string | Uint8Array, callback?: () => void): void;
}

/** Where the restored bytes left the view. */
export interface RestoredEnd {
  /** The restored program was still on the alternate screen. */
  alternate: boolean;
  /** Rows of text on the normal screen below the cursor (an inline program drew them, then moved up). */
  rowsBelow: number;
}

/** Where the restored bytes left the view, read once the view has taken them. */
export function restoredEnd(term: RestoreTerm): RestoredEnd {
  const normal = term.buffer.normal;
  const cursor = normal.baseY + normal.cursorY;
  let last = cursor;
  for (let y = normal.baseY + term.rows - 1; y > cursor; y -= 1) {
    if ((normal.getLine(y)?.translateToString(true) ?? "") !== "") {
      last = y;
      break;
    }
  }
  return { alternate: term.buffer.active.type === "alternate", rowsBelow: last - cursor };
}

/**
 * The restored output's closing line: reset attributes; leave the alternate
 * screen only when the restored program was still on it (leaving it
 * otherwise puts the cursor back to where it was last saved, at the top);
 * switch off the modes by which a restored program took the mouse and the
 * cursor keys and the scroll margins it set; show the cursor; step below
 * any text under it; then a dim divider.
 */
export function restoredDivider(end: RestoredEnd): string {
  const parts = ["\x1b[0m"];
  if (end.alternate) parts.push("\x1b[?1049l");
  parts.push("\x1b[?1l\x1b>\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b7\x1b[r\x1b8\x1b[?25h");
  if (end.rowsBelow > 0) parts.push(`\x1b[${end.rowsBelow}B`);
  parts.push(`\r\n\x1b[2m── ${t("terminal_restored")} ──\x1b[0m\r\n`);
  return parts.join("");
}

/**
 * Where one run ends and the next begins in history that was restored
 * before: the back end keeps the restored text in the tab's history and
 * writes this mark after it, so the history survives any number of restarts.
 */
export const RESTORED_MARK = "\x1b]9002;zeb-restored\x07";

/** The saved bytes cut at each mark: one part per earlier run, oldest first. */
export function restoredRuns(saved: Uint8Array): Uint8Array[] {
  const mark = new TextEncoder().encode(RESTORED_MARK);
  const runs: Uint8Array[] = [];
  let from = 0;
  for (let i = 0; i + mark.length <= saved.length; i += 1) {
    let hit = true;
    for (let j = 0; j < mark.length && hit; j += 1) hit = saved[i + j] === mark[j];
    if (!hit) continue;
    runs.push(saved.subarray(from, i));
    i += mark.length - 1;
    from = i + 1;
  }
  runs.push(saved.subarray(from));
  return runs.filter((r) => r.length > 0);
}

/**
 * Writes the saved bytes of each earlier run, without the queries the view
 * would answer into the new shell, waits until the view has taken them,
 * then writes the divider for where they ended.
 */
export async function writeRestored(term: RestoreTerm, saved: Uint8Array): Promise<void> {
  for (const run of restoredRuns(saved)) {
    await new Promise<void>((resolve) => term.write(filterRestored(run), resolve));
    term.write(restoredDivider(restoredEnd(term)));
  }
}
