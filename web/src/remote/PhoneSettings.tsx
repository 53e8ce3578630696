"use client";

import QRCode from "qrcode";
import { useCallback, useEffect, useRef, useState } from "react";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { useI18n } from "@/i18n/useI18n";
import { tokenIdentity } from "@/session/token";
import { ConfirmDialog, showToast } from "@/ui/ConfirmDialog";
import { ErrorNotice } from "@/ui/ErrorNotice";
import { LoadingButton } from "@/ui/LoadingButton";
import { Skeleton } from "@/ui/Skeleton";
import { Switch } from "@/ui/Switch";
import { currentRelay } from "./current";
import { parseScreenStatus, type ScreenStatus } from "./screenStatus";

type PhoneCommand = "remote_devices" | "remote_settings" | "remote_set_autopair" | "remote_pair_begin" | "remote_revoke" | "screen_status" | "screen_set_enabled";

export interface PhoneSettingsPorts {
  invoke: (cmd: PhoneCommand, args?: Record<string, unknown>) => Promise<unknown>;
  ensureConnected: () => void;
  copy: (text: string) => Promise<void>;
}

const livePorts: PhoneSettingsPorts = {
  invoke: (cmd, args) => (invokeDesktopStrict as (c: string, a?: Record<string, unknown>) => Promise<unknown>)(cmd, args),
  ensureConnected: () => currentRelay()?.ensureConnected(),
  copy: (text) => navigator.clipboard.writeText(text),
};

export const QR_SIZE = 168;

interface Device {
  deviceId: string;
  name: string;
  pairedAt: number;
  auto: boolean;
}

interface Pairing {
  qr: string;
  code: string;
  expiresAt: number;
  svg: string;
}

interface Failure {
  error: unknown;
  retry?: () => void;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function devicesOf(raw: unknown): Device[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter(isRecord).flatMap((d) =>
    typeof d.deviceId === "string"
      ? [{ deviceId: d.deviceId, name: typeof d.name === "string" ? d.name : d.deviceId, pairedAt: typeof d.pairedAt === "number" ? d.pairedAt : 0, auto: d.auto === true }]
      : [],
  );
}

/** The QR of a pairing text as SVG markup (quiet zone 1, level M). */
export function pairingQrSvg(text: string): Promise<string> {
  return QRCode.toString(text, { type: "svg", margin: 1, errorCorrectionLevel: "M", width: QR_SIZE });
}

/** Seconds left until `expiresAt`, rounded up, never below 0. */
export function secondsLeft(expiresAt: number, now: number): number {
  return Math.max(0, Math.ceil((expiresAt - now) / 1000));
}

/** The settings section that pairs phones, lists them and switches screen access. */
export function PhoneSettings({ ports = livePorts }: { ports?: PhoneSettingsPorts }) {
  const { t, tf } = useI18n();
  const [devices, setDevices] = useState<Device[] | null>(null);
  const [autopair, setAutopair] = useState<boolean | null>(null);
  const [screen, setScreen] = useState<ScreenStatus | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [pairing, setPairing] = useState<Pairing | null>(null);
  const [pairBusy, setPairBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const [marked, setMarked] = useState<Device | null>(null);
  const autopairBusy = useRef(false);
  const screenBusy = useRef(false);
  const pairRunning = useRef(false);
  const identity = tokenIdentity();

  const fail = useCallback((error: unknown, retry?: () => void) => setFailure({ error, retry }), []);

  const loadDevices = useCallback(async () => {
    try {
      setDevices(devicesOf(await ports.invoke("remote_devices")));
    } catch (e) {
      fail(e, () => void loadDevices());
    }
  }, [ports, fail]);

  useEffect(() => {
    void loadDevices();
    void (async () => {
      try {
        const s = await ports.invoke("remote_settings");
        if (isRecord(s) && typeof s.autoPairSameAccount === "boolean") setAutopair(s.autoPairSameAccount);
      } catch (e) {
        fail(e);
      }
    })();
    void (async () => {
      try {
        setScreen(parseScreenStatus(await ports.invoke("screen_status")));
      } catch (e) {
        fail(e);
      }
    })();
  }, [ports, loadDevices, fail]);

  useEffect(() => {
    const onPaired = () => {
      setPairing(null);
      void loadDevices();
    };
    window.addEventListener("zeb-remote-paired", onPaired);
    return () => window.removeEventListener("zeb-remote-paired", onPaired);
  }, [loadDevices]);

  // The countdown: a tick every second while a code is shown.
  useEffect(() => {
    if (!pairing) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, [pairing]);
  const expired = pairing !== null && now >= pairing.expiresAt;
  useEffect(() => {
    if (expired) setPairing(null);
  }, [expired]);

  const changeAutopair = async (enabled: boolean) => {
    if (autopairBusy.current) return;
    autopairBusy.current = true;
    try {
      const answer = await ports.invoke("remote_set_autopair", { enabled });
      if (isRecord(answer) && typeof answer.autoPairSameAccount === "boolean") setAutopair(answer.autoPairSameAccount);
      setFailure(null);
    } catch (e) {
      fail(e, () => void changeAutopair(enabled));
    } finally {
      autopairBusy.current = false;
    }
  };

  /** Sets screen access; answers the value it had before, or throws. */
  const setScreenAccess = async (enabled: boolean): Promise<ScreenStatus> => {
    if (screenBusy.current) throw new Error(t("safety_setting_busy"));
    screenBusy.current = true;
    try {
      const next = parseScreenStatus(await ports.invoke("screen_set_enabled", { enabled }));
      if (!next) throw new Error(t("safety_setting_failed"));
      setScreen(next);
      return next;
    } finally {
      screenBusy.current = false;
    }
  };

  const changeScreen = async (enabled: boolean) => {
    if (screenBusy.current || !screen) return;
    const before = screen.enabled;
    try {
      const next = await setScreenAccess(enabled);
      setFailure(null);
      if (next.enabled !== before) {
        showToast({
          message: t("safety_screen_changed"),
          actionLabel: t("safety_undo"),
          dedupeKey: "screen-remote",
          undo: () => setScreenAccess(before),
        });
      }
    } catch (e) {
      fail(e, () => void changeScreen(enabled));
    }
  };

  const pair = async () => {
    if (pairRunning.current) return;
    pairRunning.current = true;
    setPairBusy(true);
    try {
      const answer = await ports.invoke("remote_pair_begin");
      if (!isRecord(answer) || typeof answer.qr !== "string" || typeof answer.expiresAt !== "number") throw new Error(t("remote_action_failed"));
      const svg = await pairingQrSvg(answer.qr);
      ports.ensureConnected();
      setCopied(false);
      setPairing({ qr: answer.qr, code: typeof answer.code === "string" ? answer.code : "", expiresAt: answer.expiresAt, svg });
      setFailure(null);
    } catch (e) {
      fail(e, () => void pair());
    } finally {
      pairRunning.current = false;
      setPairBusy(false);
    }
  };

  const copy = async () => {
    if (!pairing) return;
    try {
      await ports.copy(pairing.qr);
      setCopied(true);
    } catch (e) {
      fail(e);
    }
  };

  const account = identity ? [identity.email, identity.sub.slice(0, 8)].filter((x): x is string => !!x).join(" · ") : t("remote_account_unknown");
  const screenHint = screen?.enabled
    ? !screen.permission.screen
      ? t("screen_remote_perm_screen")
      : !screen.permission.input
        ? t("screen_remote_perm_input")
        : null
    : null;

  return (
    <section className="zk-phone-settings" data-testid="settings-view-phone">
      <p className="zk-muted">{t("remote_hint")}</p>
      <p data-testid="remote-account">
        {t("remote_account")} {account}
      </p>
      {autopair !== null ? (
        <div className="zk-settings-row">
          <div>
            <div>{t("remote_autopair")}</div>
            <div className="zk-muted">{t("remote_autopair_hint")}</div>
          </div>
          <Switch checked={autopair} onChange={(v) => void changeAutopair(v)} label={t("remote_autopair")} testId="remote-autopair" />
        </div>
      ) : null}
      {screen !== null ? (
        <div className="zk-settings-row">
          <div>
            <div>{t("screen_remote_toggle")}</div>
            <div className="zk-muted">{t("screen_remote_toggle_hint")}</div>
            {screenHint ? <div data-testid="screen-permission-hint">{screenHint}</div> : null}
          </div>
          <Switch checked={screen.enabled} onChange={(v) => void changeScreen(v)} label={t("screen_remote_toggle")} testId="screen-remote-toggle" />
        </div>
      ) : null}
      {failure ? <ErrorNotice message={t("remote_action_failed")} error={failure.error} onRetry={failure.retry} /> : null}
      {devices === null ? (
        <Skeleton lines={2} testId="remote-devices-loading" />
      ) : (
        <ul className="zk-phone-devices" data-testid="remote-devices">
          {devices.map((d) => (
            <li key={d.deviceId} data-testid="remote-device">
              <span>{d.name}</span>{" "}
              <span className="zk-muted">
                {d.auto ? `${t("remote_auto")} · ` : ""}
                {t("remote_paired_at")} {new Date(d.pairedAt).toLocaleString()}
              </span>{" "}
              <button type="button" onClick={() => setMarked(d)} data-testid="remote-revoke">
                {marked?.deviceId === d.deviceId ? t("remote_revoke_confirm") : t("remote_revoke")}
              </button>
            </li>
          ))}
        </ul>
      )}
      {devices !== null && devices.length === 0 && !pairing ? <p className="zk-muted">{t("remote_empty")}</p> : null}
      {pairing && !expired ? (
        <div className="zk-phone-pairing" data-testid="remote-pairing">
          {/* The encoder's own SVG markup: paths drawn from the pairing text, nothing taken from elsewhere. */}
          <span
            role="img"
            aria-label={t("remote_qr_label")}
            className="zk-phone-qr"
            style={{ display: "inline-block", width: QR_SIZE, height: QR_SIZE }}
            data-testid="remote-qr"
            dangerouslySetInnerHTML={{ __html: pairing.svg }}
          />
          <p>{t("remote_scan")}</p>
          <p style={{ fontFamily: "monospace", letterSpacing: "0.3em", fontSize: 20 }} data-testid="remote-code">
            {pairing.code}
          </p>
          <button type="button" className="zk-link" onClick={() => void copy()} data-testid="remote-copy">
            {copied ? t("remote_copied") : t("remote_copy")}
          </button>
          <p data-testid="remote-expires">{tf("remote_expires", { s: secondsLeft(pairing.expiresAt, now) })}</p>
        </div>
      ) : (
        <LoadingButton loading={pairBusy} onClick={() => void pair()} data-testid="remote-pair">
          {t("remote_pair")}
        </LoadingButton>
      )}
      {marked ? (
        <ConfirmDialog
          title={tf("safety_unpair", { name: marked.name })}
          description={t("safety_unpair_effect")}
          confirmLabel={tf("safety_unpair", { name: marked.name })}
          keepLabel={t("safety_keep_current")}
          targets={[marked.name]}
          onConfirm={async () => {
            await ports.invoke("remote_revoke", { deviceId: marked.deviceId });
            await loadDevices();
          }}
          onDismiss={() => setMarked(null)}
          onDone={() => setMarked(null)}
          testId="remote-unpair-dialog"
        />
      ) : null}
    </section>
  );
}
