/** Where the hosted service's token is kept in the page's storage. */
export const TOKEN_STORAGE_KEY = "zeb_korvane_token";

// The service token is a JWT. Its claims are read for display and expiry
// only; the service checks the signature, the front end never does.

export function getToken(): string | null {
  try {
    return window.localStorage.getItem(TOKEN_STORAGE_KEY);
  } catch {
    return null;
  }
}

export function setToken(token: string): void {
  try {
    window.localStorage.setItem(TOKEN_STORAGE_KEY, token);
  } catch {
    // Storage disabled: the user stays signed out rather than half signed in.
  }
}

export function clearToken(): void {
  try {
    window.localStorage.removeItem(TOKEN_STORAGE_KEY);
  } catch {
    // Nothing stored that could be removed.
  }
}

/** Decodes a JWT's middle part; throws on anything malformed. */
function decodePayload(token: string): unknown {
  const parts = token.split(".");
  if (parts.length !== 3) throw new Error("not a JWT");
  let b64 = parts[1].replace(/-/g, "+").replace(/_/g, "/");
  while (b64.length % 4 !== 0) b64 += "=";
  const binary = atob(b64);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  return JSON.parse(text);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export interface TokenIdentity {
  email: string | null;
  sub: string;
}

export function tokenIdentity(): TokenIdentity | null {
  const token = getToken();
  if (!token) return null;
  const parts = token.split(".");
  if (parts.length !== 3 || !/^[A-Za-z0-9_-]+$/.test(parts[1])) return null;
  let payload: unknown;
  try {
    payload = decodePayload(token);
  } catch {
    return null;
  }
  if (!isPlainObject(payload)) return null;
  const { sub } = payload;
  if (typeof sub !== "string" || sub.trim() === "") return null;
  let email: string | null = null;
  for (const claim of [payload.email, payload.name]) {
    if (typeof claim === "string" && claim.trim() !== "") {
      email = claim.trim();
      break;
    }
  }
  return { email, sub };
}

export function isTokenExpired(now: number = Date.now()): boolean {
  const token = getToken();
  if (!token) return true;
  let payload: unknown;
  try {
    payload = decodePayload(token);
  } catch {
    return true;
  }
  if (!isPlainObject(payload)) return true;
  const exp = payload.exp;
  if (exp === undefined || exp === null || exp === 0) return false;
  // An expiry that is not a number cannot be trusted to lie in the future.
  if (typeof exp !== "number" || !Number.isFinite(exp)) return true;
  return now / 1000 > exp;
}
