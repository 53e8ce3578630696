import type { Terminal as XTerm } from "@xterm/xterm";
import { invokeDesktopStrict } from "@/bridge";
import { tf } from "@/i18n";
import { tabStore } from "@/tabs/store";
import { bytesToBase64 } from "./bytes";
import { DROP_LIMIT_BYTES, dropName, pasteCarriesFiles } from "./panelText";
import { quoteDropPath } from "./shellQuote";

function readFileBase64(file: File): Promise<string> {
  return file.arrayBuffer().then((buffer) => bytesToBase64(new Uint8Array(buffer)));
}

/**
 * Saves dropped or pasted files where the shell can read them; gives their
 * quoted paths and the names of those that could not be saved (too large,
 * unreadable, refused by the back end).
 */
export async function saveDroppedFiles(files: File[]): Promise<{ quoted: string[]; failed: string[] }> {
  const quoted: string[] = [];
  const failed: string[] = [];
  for (const file of files) {
    const name = dropName(file);
    if (file.size > DROP_LIMIT_BYTES) {
      failed.push(name);
      continue;
    }
    try {
      const data = await readFileBase64(file);
      const saved = await invokeDesktopStrict("term_save_drop", { name, data });
      if (typeof saved !== "string") throw new Error("no path");
      quoted.push(quoteDropPath(saved));
    } catch {
      failed.push(name);
    }
  }
  return { quoted, failed };
}

/** The notice for files that could not be attached; null when all were. */
export function dropFailedText(failed: string[]): string | null {
  return failed.length > 0 ? tf("term_drop_failed", { names: failed.join(", ") }) : null;
}

/**
 * Files dragged onto the view or pasted into it are attached (`attach`);
 * a pointer or focus in the view makes its tab the active one. Gives the
 * function that stops listening.
 */
export function watchHost(host: HTMLElement, panelId: string, attach: (files: File[]) => void): () => void {
  const onDragOver = (e: DragEvent) => {
    if (!e.dataTransfer || ![...e.dataTransfer.types].includes("Files")) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  };
  const onDrop = (e: DragEvent) => {
    const files = e.dataTransfer ? [...e.dataTransfer.files] : [];
    if (files.length === 0) return;
    e.preventDefault();
    attach(files);
  };
  const onPaste = (e: ClipboardEvent) => {
    const data = e.clipboardData;
    if (!data) return;
    const files = [...data.files];
    if (!pasteCarriesFiles(files, data.getData("text/plain"))) return;
    e.preventDefault();
    e.stopPropagation();
    attach(files);
  };
  const onPointer = () => tabStore.announceActivation(panelId);
  host.addEventListener("dragover", onDragOver);
  host.addEventListener("drop", onDrop);
  host.addEventListener("paste", onPaste, true);
  host.addEventListener("pointerdown", onPointer);
  host.addEventListener("focusin", onPointer);
  return () => {
    host.removeEventListener("dragover", onDragOver);
    host.removeEventListener("drop", onDrop);
    host.removeEventListener("paste", onPaste, true);
    host.removeEventListener("pointerdown", onPointer);
    host.removeEventListener("focusin", onPointer);
  };
}

export interface FitContext {
  /** The fit add-on of the live view; null once the view is gone. */
  fit: () => { fit(): void } | null;
  disposed: () => boolean;
  sendResize: (cols: number, rows: number) => void;
  /** The tab was re-attached rather than created by this open. */
  created: boolean;
}

/**
 * Fits the view to its host whenever the host's size changes (once per
 * frame) and tells the back end the new size. Gives the function that stops.
 */
export function fitOnResize(host: HTMLElement, term: XTerm, ctx: FitContext): () => void {
  let frame = 0;
  let firstFit = true;
  let nudge: ReturnType<typeof setTimeout> | null = null;
  const observer = new ResizeObserver(() => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      const fit = ctx.fit();
      if (!fit || ctx.disposed()) return;
      try {
        fit.fit();
      } catch {
        return;
      }
      const box = host.getBoundingClientRect();
      if (firstFit && !ctx.created && box.width > 0 && box.height > 0 && term.cols >= 3) {
        // A re-attached program redraws only when its size changes.
        firstFit = false;
        ctx.sendResize(term.cols - 1, term.rows);
        nudge = setTimeout(() => !ctx.disposed() && ctx.sendResize(term.cols, term.rows), 600);
        return;
      }
      firstFit = false;
      ctx.sendResize(term.cols, term.rows);
    });
  });
  observer.observe(host);
  return () => {
    if (nudge) clearTimeout(nudge);
    observer.disconnect();
    if (frame) cancelAnimationFrame(frame);
  };
}
