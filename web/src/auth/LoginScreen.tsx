"use client";

import Link from "next/link";
import { useEffect, useRef, useState } from "react";
import { listenDesktop } from "@/bridge/events";
import { isDesktopShell } from "@/bridge/internals";
import { openExternal } from "@/bridge/service";
import { t as textNow } from "@/i18n/translate";
import { useI18n } from "@/i18n/useI18n";
import { Spinner } from "@/ui/Spinner";
import { SIGN_IN_PROVIDERS, type SignInProvider, WORKS_ORIGIN, desktopRedirectUri, emitAuthUpdate } from "./config";
import { exchangeSignInCode, startZEBAuthFlow } from "./signIn";
import { setToken } from "./token";

/** A pending mark clears itself after this long, in case the flow never settles. */
export const PENDING_TIMEOUT_MS = 60_000;

const PROVIDER_LABELS: Record<SignInProvider, string> = {
  google: "login_with_google",
  kakao: "login_with_kakao",
  email: "login_with_email",
};

const PROVIDER_GLYPHS: Record<SignInProvider, string> = { google: "G", kakao: "K", email: "@" };

interface LoginScreenProps {
  /** Reloads the page after a desktop sign-in; replaceable in tests. */
  reload?: () => void;
}

export function LoginScreen({ reload = () => window.location.reload() }: LoginScreenProps) {
  const { t } = useI18n();
  const [pending, setPending] = useState<SignInProvider | null>(null);
  const [exchanging, setExchanging] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The shell check reads window, so it waits for mount to keep hydration stable.
  const [desktop, setDesktop] = useState(false);
  const pendingRef = useRef<SignInProvider | null>(null);
  const reloadRef = useRef(reload);
  reloadRef.current = reload;

  useEffect(() => {
    setDesktop(isDesktopShell());
  }, []);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let disposed = false;
    const unsubscribes: Array<() => void> = [];
    const keep = (promise: Promise<() => void>) =>
      promise.then((unsubscribe) => (disposed ? unsubscribe() : unsubscribes.push(unsubscribe)));

    keep(
      listenDesktop("oauth-code", (code) => {
        setError(null);
        setExchanging(true);
        exchangeSignInCode(code, desktopRedirectUri).then(
          (token) => {
            setToken(token);
            emitAuthUpdate();
            reloadRef.current();
          },
          (failure: unknown) => {
            setExchanging(false);
            setError(failure instanceof Error ? failure.message : String(failure));
          },
        );
      }),
    );
    keep(
      listenDesktop("oauth-error", (text) => {
        setExchanging(false);
        setError(typeof text === "string" && text !== "" ? text : textNow("login_oauth_failed"));
      }),
    );
    keep(
      listenDesktop("oauth-cancelled", () => {
        setExchanging(false);
        setError(null);
      }),
    );
    return () => {
      disposed = true;
      for (const unsubscribe of unsubscribes) unsubscribe();
    };
  }, []);

  const signIn = (provider: SignInProvider) => {
    if (pendingRef.current) return;
    pendingRef.current = provider;
    setPending(provider);
    const clear = () => {
      clearTimeout(timer);
      if (pendingRef.current === provider) {
        pendingRef.current = null;
        setPending(null);
      }
    };
    const timer = setTimeout(clear, PENDING_TIMEOUT_MS);
    startZEBAuthFlow(provider)
      .catch((failure: unknown) => console.error("[login] startZEBAuthFlow failed", failure))
      .finally(clear);
  };

  return (
    <main className="zk-login">
      <h1 className="zk-title">ZEB KORVANE</h1>
      <p className="zk-login-hint">{t("login_continue_hint")}</p>
      {exchanging ? (
        <Spinner label={`// ${t("auth_authenticating")}`} />
      ) : (
        <div className="zk-login-providers">
          {SIGN_IN_PROVIDERS.map((provider) => (
            <button
              key={provider}
              type="button"
              disabled={pending !== null}
              style={pending !== null && pending !== provider ? { opacity: 0.5 } : undefined}
              onClick={() => signIn(provider)}
            >
              {pending === provider ? <Spinner /> : <span aria-hidden="true">{PROVIDER_GLYPHS[provider]}</span>}
              <span>{t(PROVIDER_LABELS[provider])}</span>
            </button>
          ))}
        </div>
      )}
      {error ? (
        <p className="zk-login-error" role="alert">
          {error}
        </p>
      ) : null}
      <p className="zk-login-legal">
        {t("login_legal_prefix")}
        <a href={`${WORKS_ORIGIN}/terms`} onClick={(e) => (e.preventDefault(), openExternal(`${WORKS_ORIGIN}/terms`))}>
          {t("login_legal_terms")}
        </a>
        {t("login_legal_and")}
        <a
          href={`${WORKS_ORIGIN}/privacy`}
          onClick={(e) => (e.preventDefault(), openExternal(`${WORKS_ORIGIN}/privacy`))}
        >
          {t("login_legal_privacy")}
        </a>
        {t("login_legal_suffix")}
      </p>
      {desktop ? null : (
        <Link className="zk-login-about" href="/about">
          {t("login_about_link")}
        </Link>
      )}
    </main>
  );
}
