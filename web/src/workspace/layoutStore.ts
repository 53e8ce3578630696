// Where the docking layout is kept: web storage (always) and the layout file
// through the back end (inside the desktop application), and which of the two
// a start uses.

export const LAYOUT_KEY = "zeb_korvane_workspace_layout_v4";
export const LAYOUT_SAVED_AT_KEY = `${LAYOUT_KEY}:savedAt`;
export const LAYOUT_LOAD_TIMEOUT_MS = 1_500;
export const LAYOUT_SAVE_DELAY_MS = 300;

export interface StoredLayout {
  savedAt: number;
  layout: unknown;
}

/** The web-storage copy, or null when it is missing, empty or unparsable. */
export function readStoredLayout(storage: Storage | null): StoredLayout | null {
  try {
    const text = storage?.getItem(LAYOUT_KEY);
    if (!text) return null;
    const layout: unknown = JSON.parse(text);
    const savedAt = Number(storage?.getItem(LAYOUT_SAVED_AT_KEY) ?? "");
    return { layout, savedAt: Number.isFinite(savedAt) ? savedAt : 0 };
  } catch {
    return null;
  }
}

function nonEmpty(layout: unknown): boolean {
  if (layout === null || layout === undefined || layout === "") return false;
  if (typeof layout === "object" && Object.keys(layout as object).length === 0) return false;
  return true;
}

/** The layout file's body as `layout_load` answers it, or null when it is unusable. */
export function parseFileLayout(answer: unknown): StoredLayout | null {
  if (typeof answer !== "string") return null;
  try {
    const body = JSON.parse(answer) as { savedAt?: unknown; layout?: unknown } | null;
    if (!body || typeof body.savedAt !== "number" || !Number.isFinite(body.savedAt)) return null;
    if (!nonEmpty(body.layout)) return null;
    return { savedAt: body.savedAt, layout: body.layout };
  } catch {
    return null;
  }
}

/** Asks for the layout file, giving up after 1.5 s; any failure means no file. */
export async function loadFileLayout(
  load: () => Promise<unknown>,
  timeoutMs = LAYOUT_LOAD_TIMEOUT_MS,
): Promise<StoredLayout | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), timeoutMs);
  });
  try {
    const answer = await Promise.race([load().catch(() => null), timeout]);
    return parseFileLayout(answer);
  } finally {
    clearTimeout(timer);
  }
}

/** The web-storage copy wins unless the file is strictly newer; without a copy, the file. */
export function chooseLayout(stored: StoredLayout | null, file: StoredLayout | null): unknown | null {
  if (stored) return file && file.savedAt > stored.savedAt ? file.layout : stored.layout;
  return file ? file.layout : null;
}

/**
 * Mirrors the layout: web storage at once, the file at most once per 300 ms
 * with the newest body.
 */
export function createLayoutSaver(options: {
  storage: Storage | null;
  desktop: boolean;
  send: (body: string) => Promise<unknown>;
  now?: () => number;
  delayMs?: number;
}) {
  const now = options.now ?? Date.now;
  let pending: string | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    timer = null;
    const body = pending;
    pending = null;
    if (body !== null) void options.send(body).catch(() => {});
  };
  return {
    save(layout: unknown): void {
      const at = now();
      try {
        options.storage?.setItem(LAYOUT_KEY, JSON.stringify(layout));
        options.storage?.setItem(LAYOUT_SAVED_AT_KEY, String(at));
      } catch (error) {
        console.warn("[layout] localStorage persist failed", error);
      }
      if (!options.desktop) return;
      pending = JSON.stringify({ savedAt: at, layout });
      if (timer === null) timer = setTimeout(flush, options.delayMs ?? LAYOUT_SAVE_DELAY_MS);
    },
    /** Stops a scheduled send (the workspace went away). */
    dispose(): void {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
