"use client";

import { useRouter } from "next/navigation";
import { useEffect, useRef, useState } from "react";
import { useI18n } from "@/i18n/useI18n";
import { Spinner } from "@/ui/Spinner";
import { emitAuthUpdate } from "./config";
import { browserRedirectUri, exchangeSignInCode, startZEBAuthFlow } from "./signIn";
import { setToken } from "./token";

/** A `state` of this shape marks a sign-in started by the phone app. */
const PHONE_STATE = /^m\.[A-Za-z0-9_-]{16,128}$/;

export const PHONE_CALLBACK_PREFIX = "zebkorvane-remote://oauth?";

type Phase = { kind: "working" } | { kind: "failed"; message: string };

/**
 * Where the sign-in host sends a browser back to. The desktop login window
 * never loads this page: the host intercepts the navigation first.
 */
export function OAuthCallback() {
  const { t } = useI18n();
  const router = useRouter();
  const [phase, setPhase] = useState<Phase>({ kind: "working" });
  // The authorisation code is single-use; a second run (development strict
  // mode mounts effects twice) would spend it again and fail.
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const params = new URLSearchParams(window.location.search);
    const code = params.get("code");
    const error = params.get("error");
    const description = params.get("error_description");
    const state = params.get("state");

    if (state !== null && PHONE_STATE.test(state)) {
      const query = new URLSearchParams();
      query.set("state", state);
      if (code !== null) query.set("code", code);
      if (error !== null) query.set("error", error);
      window.location.replace(`${PHONE_CALLBACK_PREFIX}${query.toString()}`);
      return;
    }
    if (error !== null) {
      setPhase({ kind: "failed", message: description ? `${error}: ${description}` : error });
      return;
    }
    if (code === null) {
      setPhase({ kind: "failed", message: t("oauthcb_no_code") });
      return;
    }
    exchangeSignInCode(code, browserRedirectUri()).then(
      (token) => {
        setToken(token);
        emitAuthUpdate();
        router.replace("/");
      },
      (failure: unknown) => {
        setPhase({ kind: "failed", message: failure instanceof Error ? failure.message : String(failure) });
      },
    );
  }, [router, t]);

  if (phase.kind === "working") {
    return (
      <main className="zk-callback">
        <Spinner label={t("oauthcb_authenticating")} />
      </main>
    );
  }
  return (
    <main className="zk-callback">
      <h1>{t("oauthcb_auth_failed")}</h1>
      <p role="alert">{phase.message}</p>
      <div className="zk-callback-actions">
        <button
          type="button"
          onClick={() => {
            startZEBAuthFlow().catch((failure: unknown) => console.error("[oauth] startZEBAuthFlow failed", failure));
          }}
        >
          {t("oauthcb_retry_login")}
        </button>
        <button type="button" onClick={() => router.replace("/")}>
          {t("oauthcb_back_home")}
        </button>
      </div>
    </main>
  );
}
