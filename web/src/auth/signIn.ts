import { invokeDesktop } from "@/bridge/invoke";
import { isDesktopShell } from "@/bridge/internals";
import { serviceOrigin } from "@/bridge/service";
import { t } from "@/i18n/translate";
import { AUTH_BASE_URL, CLIENT_ID, VERIFIER_STORAGE_KEY, desktopRedirectUri, type SignInProvider } from "./config";
import { codeChallengeS256, makeCodeVerifier } from "./pkce";

export function browserRedirectUri(): string {
  return `${window.location.origin}/oauth/callback`;
}

export async function buildSignInUrl(verifier: string, provider?: SignInProvider): Promise<string> {
  const query = new URLSearchParams();
  query.set("response_type", "code");
  query.set("client_id", CLIENT_ID);
  query.set("redirect_uri", isDesktopShell() ? desktopRedirectUri : browserRedirectUri());
  query.set("code_challenge", await codeChallengeS256(verifier));
  query.set("code_challenge_method", "S256");
  query.set("scope", "openid profile");
  if (provider) query.set("provider", provider);
  return `${AUTH_BASE_URL}/oauth/login?${query.toString()}`;
}

/**
 * Starts a sign-in. In the desktop app the host opens its login window and
 * reports the outcome as events; in a browser the page leaves for the sign-in
 * host and comes back to /oauth/callback.
 */
export async function startZEBAuthFlow(provider?: SignInProvider): Promise<void> {
  const verifier = makeCodeVerifier();
  const url = await buildSignInUrl(verifier, provider);
  window.sessionStorage.setItem(VERIFIER_STORAGE_KEY, verifier);
  if (isDesktopShell()) {
    await invokeDesktop("start_oauth", { authUrl: url });
    return;
  }
  window.location.assign(url);
}

/** Exchanges an authorisation code for the service token. Errors carry user-facing messages. */
export async function exchangeSignInCode(code: string, redirectUri: string): Promise<string> {
  let verifier: string | null = null;
  try {
    verifier = window.sessionStorage.getItem(VERIFIER_STORAGE_KEY);
  } catch {
    verifier = null;
  }
  if (!verifier) throw new Error(t("zebauth_session_expired"));

  let response: Response;
  let text: string;
  try {
    response = await fetch(`${serviceOrigin()}/api/auth/zeb-oauth/token`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code, code_verifier: verifier, redirect_uri: redirectUri }),
    });
    text = await response.text();
  } catch {
    // No answer at all (offline, refused, dropped): the service is unreachable.
    throw new Error(t("zebauth_service_unreachable"));
  }

  if (!response.ok) {
    const head = text.trimStart();
    if (head.startsWith("<!") || head.startsWith("<html")) throw new Error(t("zebauth_service_unreachable"));
    throw new Error(`${t("zebauth_token_exchange_failed")} (${response.status}): ${text.slice(0, 200)}`);
  }

  try {
    window.sessionStorage.removeItem(VERIFIER_STORAGE_KEY);
  } catch {
    // Left behind, it is replaced by the next sign-in.
  }
  let token: unknown;
  try {
    token = (JSON.parse(text) as { token?: unknown } | null)?.token;
  } catch {
    throw new Error(t("zebauth_parse_failed"));
  }
  if (typeof token !== "string" || token === "") throw new Error(t("zebauth_parse_failed"));
  return token;
}
