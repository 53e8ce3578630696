"use client";

import { useEffect, useRef, useState } from "react";
import { Volume2, VolumeX } from "lucide-react";
import { invokeDesktopStrict, isDesktopShell } from "@/bridge/invoke";
import { useI18n } from "@/i18n/useI18n";
import { showToast } from "@/ui/toasts";
import { fnv1aUtf8, type VoiceEvent } from "./lines";
import { warnOnce } from "./playback";

/** The switch that turns the Dots' speech on and off for the page. */
export function VoiceToggle({ enabled, onChange }: { enabled: boolean; onChange: (on: boolean) => void }) {
  const { t } = useI18n();
  if (!isDesktopShell()) return null;
  const label = enabled ? t("pg_voice_off") : t("pg_voice_on");
  return (
    <button type="button" className="dot-voice-toggle" aria-pressed={enabled} aria-label={label} title={label} onClick={() => onChange(!enabled)}>
      {enabled ? <Volume2 size={16} aria-hidden="true" /> : <VolumeX size={16} aria-hidden="true" />}
    </button>
  );
}

/** The speaker beside the Dot that speaks now. */
export function SpeakingMark({ active }: { active: boolean }) {
  if (!active) return null;
  return (
    <span className="dot-speaking" aria-hidden="true">
      <Volume2 size={15} />
    </span>
  );
}

interface VoiceRow {
  id: string;
  name: string;
}

interface VoiceList {
  pool: VoiceRow[];
  assigned: Record<string, string>;
}

function checkList(value: unknown): VoiceList | null {
  if (typeof value !== "object" || value === null) return null;
  const { pool, assigned } = value as Record<string, unknown>;
  if (!Array.isArray(pool) || pool.length === 0 || typeof assigned !== "object" || assigned === null || Array.isArray(assigned)) return null;
  const rows = pool.filter((row): row is VoiceRow => typeof row?.id === "string" && typeof row?.name === "string");
  if (rows.length === 0) return null;
  const map: Record<string, string> = {};
  for (const [panel, voice] of Object.entries(assigned as Record<string, unknown>)) if (typeof voice === "string") map[panel] = voice;
  return { pool: rows, assigned: map };
}

/**
 * The Dot's voice: the automatic choice (the one the back end would pick) or
 * one of the pool. `labelled` false leaves the visible label to the caller
 * (the select keeps its accessible name).
 */
export function VoicePicker({
  panelId,
  onSpeak,
  autoFocus = false,
  labelled = true,
}: {
  panelId: string;
  onSpeak: (event: VoiceEvent) => void;
  autoFocus?: boolean;
  labelled?: boolean;
}) {
  const { t } = useI18n();
  const [list, setList] = useState<VoiceList | null>(null);
  const [busy, setBusy] = useState(false);
  const loads = useRef(0);
  const mounted = useRef(true);
  const desktop = isDesktopShell();

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!desktop) return;
    const load = ++loads.current;
    setList(null);
    invokeDesktopStrict("dot_voice_list").then(
      (reply) => {
        if (load !== loads.current || !mounted.current) return;
        const checked = checkList(reply);
        if (checked) setList(checked);
      },
      () => warnOnce(),
    );
  }, [panelId, desktop]);

  if (!desktop || !list) return null;
  const assigned = list.assigned[panelId] ?? "";
  const automatic = list.pool[fnv1aUtf8(panelId) % list.pool.length];

  const record = (voiceId: string | null) =>
    setList((prev) => {
      if (!prev) return prev;
      const next = { ...prev.assigned };
      if (voiceId === null) delete next[panelId];
      else next[panelId] = voiceId;
      return { ...prev, assigned: next };
    });

  const change = async (value: string) => {
    const previous = assigned === "" ? null : assigned;
    const voiceId = value === "" ? null : value;
    const load = loads.current;
    setBusy(true);
    try {
      await invokeDesktopStrict("dot_voice_set", { panelId, voiceId });
      if (load === loads.current) {
        record(voiceId);
        showToast({
          message: t("safety_voice_changed"),
          actionLabel: t("safety_undo"),
          dedupeKey: `voice:${panelId}`,
          undo: async () => {
            await invokeDesktopStrict("dot_voice_set", { panelId, voiceId: previous });
            if (mounted.current) record(previous);
          },
        });
        onSpeak({ panelId, kind: "preview", at: Date.now() });
      }
    } catch {
      warnOnce();
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <label className="dot-voice-select">
      {labelled ? t("pg_voice_label") : null}
      <select aria-label={t("pg_voice_label")} value={assigned} disabled={busy} autoFocus={autoFocus} onChange={(e) => void change(e.target.value)}>
        <option value="">{`${t("pg_voice_auto")} · ${automatic.name}`}</option>
        {list.pool.map((row) => (
          <option key={row.id} value={row.id}>
            {row.name}
          </option>
        ))}
      </select>
    </label>
  );
}
