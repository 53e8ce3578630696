import { useSyncExternalStore } from "react";

/** The user's terminal and workspace settings, kept in local storage. */
export interface TermPrefs {
  fontSize: number;
  font: TermFont;
  cursorBlink: boolean;
  restoreSessions: boolean;
  autoTitle: boolean;
  autoUpdateClis: boolean;
  uiScale: number;
  autoCompactAt: number;
  idleShrinkOn: boolean;
  autoFollowupOn: boolean;
  idleShrinkHours: number;
  idleShrinkTokens: number;
  autoApplyClaudeUpdate: boolean;
  autoSwitchAccount: boolean;
  colorTheme: TermTheme;
  defaultView: "terminal" | "chat";
  keepAwake: boolean;
  startDir: string;
}

export type TermFont = "system" | "d2coding" | "menlo" | "sfmono";
export type TermTheme = "soft" | "dim" | "light";

export const PREFS_KEY = "zeb_term_prefs";
export const LEGACY_FONT_KEY = "zeb_term_font";
export const AUTO_SWITCH_MARKER_KEY = "zeb_term_auto_switch_off_20261112";

export const FONT_SIZE_MIN = 8;
export const FONT_SIZE_MAX = 28;
export const FONT_SIZE_DEFAULT = 14;
export const UI_SCALE_MIN = 0.85;
export const UI_SCALE_MAX = 1.5;
export const UI_SCALE_STEP = 0.05;

export const FONT_CHOICES: readonly TermFont[] = ["system", "d2coding", "menlo", "sfmono"];
export const THEME_CHOICES: readonly TermTheme[] = ["soft", "dim", "light"];
export const AUTO_COMPACT_CHOICES: readonly number[] = [0, 200000, 300000, 500000];
export const IDLE_SHRINK_HOUR_CHOICES: readonly number[] = [1, 2, 3, 6, 12];
export const IDLE_SHRINK_TOKEN_CHOICES: readonly number[] = [100000, 200000, 300000, 500000];

export const DEFAULT_PREFS: Readonly<TermPrefs> = Object.freeze({
  fontSize: 14,
  font: "system",
  cursorBlink: true,
  restoreSessions: true,
  autoTitle: true,
  autoUpdateClis: true,
  uiScale: 1,
  autoCompactAt: 300000,
  idleShrinkOn: true,
  autoFollowupOn: true,
  idleShrinkHours: 3,
  idleShrinkTokens: 200000,
  autoApplyClaudeUpdate: true,
  autoSwitchAccount: false,
  colorTheme: "soft",
  defaultView: "terminal",
  keepAwake: true,
  startDir: "",
});

/** A font size within the limits; anything that is not a finite number is the default. */
export function clampFontSize(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return FONT_SIZE_DEFAULT;
  return Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, value));
}

export function clampUiScale(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 1;
  const clamped = Math.min(UI_SCALE_MAX, Math.max(UI_SCALE_MIN, value));
  return Math.round(clamped * 100) / 100;
}

function bool(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

function oneOf<T>(value: unknown, choices: readonly T[], fallback: T): T {
  return choices.includes(value as T) ? (value as T) : fallback;
}

function startDir(value: unknown): string {
  if (typeof value !== "string" || /[\0\r\n]/.test(value)) return "";
  return value.trim().slice(0, 1024);
}

/** Every field checked against its accepted values, in the stored order. */
export function normalizePrefs(raw: unknown): TermPrefs {
  const r = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const d = DEFAULT_PREFS;
  return {
    fontSize: clampFontSize(r.fontSize),
    font: oneOf(r.font, FONT_CHOICES, d.font),
    cursorBlink: bool(r.cursorBlink, d.cursorBlink),
    restoreSessions: bool(r.restoreSessions, d.restoreSessions),
    autoTitle: bool(r.autoTitle, d.autoTitle),
    autoUpdateClis: bool(r.autoUpdateClis, d.autoUpdateClis),
    uiScale: clampUiScale(r.uiScale),
    autoCompactAt: oneOf(r.autoCompactAt, AUTO_COMPACT_CHOICES, d.autoCompactAt),
    idleShrinkOn: bool(r.idleShrinkOn, d.idleShrinkOn),
    autoFollowupOn: bool(r.autoFollowupOn, d.autoFollowupOn),
    idleShrinkHours: oneOf(r.idleShrinkHours, IDLE_SHRINK_HOUR_CHOICES, d.idleShrinkHours),
    idleShrinkTokens: oneOf(r.idleShrinkTokens, IDLE_SHRINK_TOKEN_CHOICES, d.idleShrinkTokens),
    autoApplyClaudeUpdate: bool(r.autoApplyClaudeUpdate, d.autoApplyClaudeUpdate),
    autoSwitchAccount: bool(r.autoSwitchAccount, d.autoSwitchAccount),
    colorTheme: oneOf(r.colorTheme, THEME_CHOICES, d.colorTheme),
    defaultView: r.defaultView === "chat" ? "chat" : "terminal",
    keepAwake: bool(r.keepAwake, d.keepAwake),
    startDir: startDir(r.startDir),
  };
}

let cached: TermPrefs | null = null;
const listeners = new Set<() => void>();

function storage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

function load(): TermPrefs {
  try {
    const ls = storage();
    if (!ls) return { ...DEFAULT_PREFS };
    const stored = ls.getItem(PREFS_KEY);
    let prefs: TermPrefs;
    if (stored !== null) {
      prefs = normalizePrefs(JSON.parse(stored));
    } else {
      prefs = normalizePrefs(null);
      const legacy = ls.getItem(LEGACY_FONT_KEY);
      if (legacy !== null && legacy !== "") {
        const n = Number(legacy);
        // 12.5 was the older default; it maps to today's default.
        prefs.fontSize = n === 12.5 ? FONT_SIZE_DEFAULT : clampFontSize(n);
      }
    }
    if (ls.getItem(AUTO_SWITCH_MARKER_KEY) === null) {
      prefs.autoSwitchAccount = false;
      if (stored !== null) ls.setItem(PREFS_KEY, JSON.stringify(prefs));
      ls.setItem(AUTO_SWITCH_MARKER_KEY, "1");
    }
    return prefs;
  } catch {
    return { ...DEFAULT_PREFS };
  }
}

/** The preferences, read from storage once per page. */
export function readPrefs(): TermPrefs {
  if (!cached) cached = load();
  return cached;
}

export function updatePrefs(change: Partial<TermPrefs> | ((current: TermPrefs) => Partial<TermPrefs>)): TermPrefs {
  const current = readPrefs();
  const delta = typeof change === "function" ? change(current) : change;
  cached = normalizePrefs({ ...current, ...delta });
  try {
    storage()?.setItem(PREFS_KEY, JSON.stringify(cached));
  } catch {
    // A full or blocked storage keeps the change for this page only.
  }
  for (const listener of [...listeners]) listener();
  return cached;
}

export function subscribePrefs(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useTermPrefs(): TermPrefs {
  return useSyncExternalStore(subscribePrefs, readPrefs, () => DEFAULT_PREFS);
}

/** Forgets the cached copy (a new page load, in tests). */
export function resetPrefsCacheForTests(): void {
  cached = null;
  listeners.clear();
}

const SIZE_VARS: ReadonlyArray<[string, number]> = [
  ["--fs-xs", 12],
  ["--fs-sm", 13],
  ["--fs-base", 15],
  ["--fs-md", 16],
  ["--fs-lg", 20],
];

export function applyUiScale(scale: unknown, root: HTMLElement = document.documentElement): void {
  const s = clampUiScale(scale);
  for (const [name, px] of SIZE_VARS) {
    if (s === 1) root.style.removeProperty(name);
    else root.style.setProperty(name, `${Math.round(px * s * 10) / 10}px`);
  }
  if (s === 1) root.style.removeProperty("--ui-scale");
  else root.style.setProperty("--ui-scale", String(s));
}

const SHARED_PALETTE = {
  black: "#2c313a",
  red: "#e27a80",
  green: "#9cc485",
  yellow: "#dcb872",
  blue: "#78a9e3",
  magenta: "#c796dd",
  cyan: "#67b8bd",
  white: "#c3c8d0",
  brightBlack: "#6b7280",
  brightRed: "#ee9499",
  brightGreen: "#b2d69e",
  brightYellow: "#e8cc92",
  brightBlue: "#97bdee",
  brightMagenta: "#d7afe9",
  brightCyan: "#86cbcf",
  brightWhite: "#e8ebef",
};

export const THEMES: Record<TermTheme, Record<string, string>> = {
  soft: {
    background: "#1b1e24",
    foreground: "#cdd2da",
    cursor: "#e8cc92",
    cursorAccent: "#1b1e24",
    selectionBackground: "#3a4556",
    ...SHARED_PALETTE,
  },
  dim: {
    background: "#262a31",
    foreground: "#d4d8df",
    cursor: "#e8cc92",
    cursorAccent: "#262a31",
    selectionBackground: "#45526a",
    ...SHARED_PALETTE,
    black: "#353b45",
  },
  light: {
    background: "#f6f5f2",
    foreground: "#2f343d",
    cursor: "#2f343d",
    cursorAccent: "#f6f5f2",
    selectionBackground: "#cfdcef",
    black: "#2f343d",
    red: "#b3474d",
    green: "#3f7a3a",
    yellow: "#8a6912",
    blue: "#2f5ea6",
    magenta: "#874a99",
    cyan: "#27767c",
    white: "#8b919a",
    brightBlack: "#6b7280",
    brightRed: "#c45b61",
    brightGreen: "#4d8b47",
    brightYellow: "#9c7a1f",
    brightBlue: "#3d6dba",
    brightMagenta: "#985bab",
    brightCyan: "#34868c",
    brightWhite: "#a7acb4",
  },
};

const KOREAN_FALLBACK = '"Apple SD Gothic Neo", "Noto Sans KR", "Malgun Gothic"';

export const FONT_STACKS: Record<TermFont, string> = {
  system: `ui-monospace, SFMono-Regular, "SF Mono", Menlo, ${KOREAN_FALLBACK}, monospace`,
  d2coding: `D2Coding, "D2Coding ligature", ui-monospace, Menlo, ${KOREAN_FALLBACK}, monospace`,
  menlo: `Menlo, ${KOREAN_FALLBACK}, monospace`,
  sfmono: `"SF Mono", SFMono-Regular, ui-monospace, ${KOREAN_FALLBACK}, monospace`,
};
