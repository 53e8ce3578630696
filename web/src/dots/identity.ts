import { ROUTER_NAME } from "@/router/routerTab";
import { createSignal, dotsStorage, hasNoControl, isPlainObject, readJson } from "./store";

/*
 * A Dot's identity: its name and looks, worked out from the panel id so that
 * a panel's Dot looks the same on every start, with overrides the person saves
 * in the look tab kept in local storage (one entry per panel).
 */

export const DOT_NAMES = ["모리", "두리", "루루", "보리", "토리", "코코", "누리", "하루"] as const;

// The hash picks among the first 8 colours only; all 19 are offered to the person.
export const DOT_COLORS = [
  "#ff7a2f", "#2f7bff", "#3dbe4b", "#ff5fa2", "#8b5cf6", "#f2b705", "#14b8a6", "#e5484d",
  "#aab6c5", "#454451", "#eee1c5", "#243653", "#956447", "#bad83b", "#a44f9e", "#81c9ed",
  "#99ddc2", "#8d354b", "#edac8c",
] as const;

export const DOT_SHAPES = ["circle", "square", "tri", "capsule", "ghost", "star"] as const;

// The hash picks among the first 7, so a default Dot never wears "none".
export const DOT_ACCESSORIES = ["headset", "cap", "sunglasses", "glasses", "halo", "ribbon", "bowtie", "none"] as const;

export type DotColor = (typeof DOT_COLORS)[number];
export type DotShape = (typeof DOT_SHAPES)[number];
export type DotAccessory = (typeof DOT_ACCESSORIES)[number];

/** The router panel's fixed title. */
export const ROUTER_TITLE = ROUTER_NAME;

export interface DotPreset {
  color: DotColor;
  shape: DotShape;
  acc: DotAccessory;
  look: DotLook;
}

/*
 * Preset looks for a few projects of our own. Names are compared after
 * lower-casing and removing blanks, hyphens and underscores.
 */
export const DOT_LOOKS = ["conductor", "builder", "scholar"] as const;
export type DotLook = (typeof DOT_LOOKS)[number];

const PRESETS: readonly { names: readonly string[]; preset: DotPreset }[] = [
  { names: [ROUTER_NAME, "korvanetor"], preset: { color: "#8b5cf6", shape: "star", acc: "halo", look: "conductor" } },
  { names: ["zebkorvane", "zebkorv"], preset: { color: "#2f7bff", shape: "square", acc: "cap", look: "builder" } },
  { names: ["zebnotes", "zebdocs"], preset: { color: "#14b8a6", shape: "circle", acc: "glasses", look: "scholar" } },
];

export interface DotIdentity {
  name: string;
  color: DotColor;
  shape: DotShape;
  acc: DotAccessory;
  look?: DotLook;
}

export const IDENTITY_PREFIX = "zeb-dots-identity:";
export const IDENTITY_VERSION = 2;
export const IDENTITY_INVALID = "이름과 모습을 확인하세요";

const ASSISTANT_TITLE = /ZEB\s*KORV/i;

/** 32-bit FNV-1a over the first UTF-16 code unit of each character. */
export function dotHash(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    h = Math.imul(h ^ text.charCodeAt(i), 0x01000193) >>> 0;
  }
  return h >>> 0;
}

function squash(text: string): string {
  return text.toLowerCase().replace(/[\s\-_]+/g, "");
}

function presetNamed(name: string): DotPreset | undefined {
  const wanted = squash(name);
  if (wanted === "") return undefined;
  const row = PRESETS.find((entry) => entry.names.some((n) => squash(n) === wanted));
  return row ? { ...row.preset } : undefined;
}

/**
 * The preset look of a project: first the folder's last segment, then, for a
 * folder inside a Claude worktree (".claude" followed by "worktrees"), the
 * segment before ".claude", then the title.
 */
export function presetLookFor(folder: string, title: string): DotPreset | undefined {
  const segments = folder.split(/[\\/]/).filter((s) => s !== "");
  const candidates: string[] = [];
  if (segments.length > 0) candidates.push(segments[segments.length - 1]);
  for (let i = 1; i < segments.length; i += 1) {
    if (segments[i - 1] === ".claude" && segments[i] === "worktrees") {
      if (i >= 2) candidates.push(segments[i - 2]);
      break;
    }
  }
  candidates.push(title);
  for (const name of candidates) {
    const preset = presetNamed(name);
    if (preset) return preset;
  }
  return undefined;
}

export function defaultIdentity(panelId: string, title = "", folder = ""): DotIdentity {
  const h = dotHash(panelId);
  const router = title.trim() === ROUTER_TITLE;
  const assistant = router || ASSISTANT_TITLE.test(title);
  const name = router ? "코르" : assistant ? "비서" : DOT_NAMES[h % 8];
  const preset = presetLookFor(folder, title) ?? (assistant ? presetLookFor("", ROUTER_TITLE) : undefined);
  if (preset) {
    return { name, color: preset.color, shape: assistant && !router ? "capsule" : preset.shape, acc: preset.acc, look: preset.look };
  }
  return {
    name,
    color: DOT_COLORS[h % 8],
    shape: DOT_SHAPES[(h >>> 4) % 6],
    acc: assistant ? "headset" : DOT_ACCESSORIES[(h >>> 8) % 7],
  };
}

function isOneOf<T extends string>(list: readonly T[], value: unknown): value is T {
  return typeof value === "string" && (list as readonly string[]).includes(value);
}

export function validateIdentity(value: unknown): DotIdentity | undefined {
  if (!isPlainObject(value)) return undefined;
  const { name, color, shape, acc, look } = value;
  if (typeof name !== "string" || name.trim() === "" || name.length > 24 || !hasNoControl(name)) return undefined;
  if (!isOneOf(DOT_COLORS, color) || !isOneOf(DOT_SHAPES, shape) || !isOneOf(DOT_ACCESSORIES, acc)) return undefined;
  const identity: DotIdentity = { name: name.trim(), color, shape, acc };
  if (isOneOf(DOT_LOOKS, look)) identity.look = look;
  return identity;
}

export function loadIdentity(panelId: string, title: string, folder = ""): DotIdentity {
  const stored = readJson(IDENTITY_PREFIX + panelId);
  const valid = validateIdentity(stored ?? null);
  if (!valid) return defaultIdentity(panelId, title, folder);
  const version = (stored as Record<string, unknown>).v;
  if (typeof version === "number" && version >= IDENTITY_VERSION) return valid;
  // Presets win over looks saved before version 2; the stored name stays.
  if (!presetLookFor(folder, title)) return valid;
  return { ...defaultIdentity(panelId, title, folder), name: valid.name };
}

/** What every view shows: the loaded identity, named by the title when there is one. */
export function identityFor(panelId: string, title: string, folder = ""): DotIdentity {
  const identity = loadIdentity(panelId, title, folder);
  const trimmed = title.trim();
  return trimmed === "" ? identity : { ...identity, name: trimmed };
}

const changes = createSignal();
export const subscribeIdentity = changes.subscribe;
export const identityVersion = changes.version;

/**
 * Saves the looks of `identity` for the panel. The name is never taken from
 * the argument: it stays the stored name, or the hash name of an untitled panel.
 */
export function saveIdentity(panelId: string, identity: DotIdentity): void {
  const name = loadIdentity(panelId, "").name;
  const record = validateIdentity({ ...identity, name });
  if (!record) throw new Error(IDENTITY_INVALID);
  const storage = dotsStorage();
  if (!storage) throw new Error("local storage is not available");
  storage.setItem(IDENTITY_PREFIX + panelId, JSON.stringify({ ...record, v: IDENTITY_VERSION }));
  changes.notify();
}

function linear(channel: number): number {
  const c = channel / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** The ink ("#000000" or "#ffffff") that reads best on a Dot's colour. */
export function contrastInk(color: string): "#000000" | "#ffffff" {
  const hex = /^#?([0-9a-f]{6})$/i.exec(color.trim())?.[1] ?? "000000";
  const [r, g, b] = [0, 2, 4].map((at) => linear(parseInt(hex.slice(at, at + 2), 16)));
  const l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? "#000000" : "#ffffff";
}
