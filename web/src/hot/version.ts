/** The front end's own build version; the shell version when the host reports none. */
export const BUILD_VERSION = "1.0.329";

const STRICT = /^(\d+)\.(\d+)\.(\d+)$/;

/** Three dot-separated decimal numbers and nothing else, or null. */
export function parseVersion(text: unknown): [number, number, number] | null {
  if (typeof text !== "string") return null;
  const m = STRICT.exec(text);
  if (!m) return null;
  return [Number(m[1]), Number(m[2]), Number(m[3])];
}

/** Compares two strict versions component by component; null when either is not one. */
export function compareVersions(a: string, b: string): number | null {
  const x = parseVersion(a);
  const y = parseVersion(b);
  if (!x || !y) return null;
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

/**
 * Loose comparison of dotted versions for the browser's offer: parts that are
 * numbers compare as numbers, other parts as text.
 */
export function compareLoose(a: string, b: string): number {
  const x = a.split(".");
  const y = b.split(".");
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const p = x[i] ?? "0";
    const q = y[i] ?? "0";
    const pn = /^\d+$/.test(p);
    const qn = /^\d+$/.test(q);
    if (pn && qn) {
      if (Number(p) !== Number(q)) return Number(p) < Number(q) ? -1 : 1;
    } else if (p !== q) {
      return p < q ? -1 : 1;
    }
  }
  return 0;
}
