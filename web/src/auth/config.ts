import { SERVICE_ORIGIN } from "@/bridge/service";

// Build settings: Next inlines NEXT_PUBLIC_* values when the front end is
// built, so each must be read with its literal name.
export const CLIENT_ID: string = process.env.NEXT_PUBLIC_ZEB_KORVANE_CLIENT_ID || "zeb-korvane";
export const AUTH_BASE_URL: string = process.env.NEXT_PUBLIC_ZEB_AUTH_BASE_URL || "https://auth.zebkorvane.com";
/** The embedding page's origin, the only production source of handed-over tokens. */
export const WORKS_ORIGIN: string = process.env.NEXT_PUBLIC_ZEB_WORKS_ORIGIN || "https://zebkorvane.com";

/** Where the login window's callback lands; the desktop host watches for this prefix. */
export const desktopRedirectUri = `${SERVICE_ORIGIN}/oauth/callback`;

export const SIGN_IN_PROVIDERS = ["google", "kakao", "email"] as const;
export type SignInProvider = (typeof SIGN_IN_PROVIDERS)[number];

/** Local development servers of the embedding page. Never trusted in a production build. */
export const DEV_EMBEDDER_ORIGINS = ["http://localhost:3000", "http://localhost:3002"] as const;

/** Read at call time so tests can switch it; Next replaces it with a constant in builds. */
export function isDevelopmentBuild(): boolean {
  return process.env.NODE_ENV !== "production";
}

export { TOKEN_STORAGE_KEY } from "@/session/token";
export const VERIFIER_STORAGE_KEY = "zeb_pkce_verifier";

export const AUTH_UPDATE_EVENT = "zeb-auth-update";
export const AUTH_DEGRADED_EVENT = "zeb-auth-degraded";

export function emitAuthUpdate(): void {
  window.dispatchEvent(new Event(AUTH_UPDATE_EVENT));
}
