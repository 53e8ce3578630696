"use client";

import { useCallback, useEffect, useState } from "react";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { listenDesktop } from "@/bridge/events";
import { errorText } from "@/errors/classify";
import { useI18n } from "@/i18n/useI18n";
import { LoadingButton } from "@/ui/LoadingButton";
import { parseScreenStatus, type ScreenStatus } from "./screenStatus";

export const BADGE_POLL_MS = 10_000;

export interface BadgePorts {
  invoke: (cmd: "screen_status" | "screen_kill") => Promise<unknown>;
  listen: (event: "screen-status", handler: (payload: unknown) => void) => Promise<() => void>;
}

const livePorts: BadgePorts = {
  invoke: (cmd) => invokeDesktopStrict(cmd),
  listen: (event, handler) => listenDesktop(event, handler as never),
};

/** A red pill in the header while a phone views or controls the screen, with a button that ends it. */
export function ScreenShareBadge({ ports = livePorts }: { ports?: BadgePorts }) {
  const { t, tf } = useI18n();
  const [status, setStatus] = useState<ScreenStatus | null>(null);
  const [cutting, setCutting] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);

  const read = useCallback(async () => {
    try {
      setStatus(parseScreenStatus(await ports.invoke("screen_status")));
    } catch {
      setStatus(null);
    }
  }, [ports]);

  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    void read();
    void ports
      .listen("screen-status", () => void read())
      .then((unlisten) => {
        if (gone) unlisten();
        else off = unlisten;
      })
      .catch(() => {});
    return () => {
      gone = true;
      off?.();
    };
  }, [ports, read]);

  const active = status?.active === true;
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => void read(), BADGE_POLL_MS);
    return () => clearInterval(timer);
  }, [active, read]);

  if (!status || !status.active) return null;
  const name = status.deviceName ?? "";
  const cut = async () => {
    if (cutting) return;
    setCutting(true);
    try {
      await ports.invoke("screen_kill");
      setFailed(null);
    } catch (e) {
      setFailed(errorText(e));
    } finally {
      setCutting(false);
      void read();
    }
  };
  return (
    <span className="zk-screen-badge" data-testid="screen-share-badge" role="status">
      <span className="zk-screen-badge-dot" aria-hidden="true" />
      <span>{tf(status.input ? "screen_remote_badge_input" : "screen_remote_badge_view", { name })}</span>
      {failed !== null ? <span title={failed}>{t("screen_remote_cut_failed")}</span> : null}
      <LoadingButton loading={cutting} title={failed ?? t("screen_remote_cut_title")} onClick={() => void cut()} data-testid="screen-share-cut">
        {failed !== null ? t("ws_retry") : t("screen_remote_cut")}
      </LoadingButton>
    </span>
  );
}
