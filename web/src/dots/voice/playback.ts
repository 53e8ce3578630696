"use client";

import { useCallback, useEffect, useRef, useSyncExternalStore } from "react";
import { invokeDesktopStrict, isDesktopShell } from "@/bridge/invoke";
import { currentLang } from "@/i18n/lang";
import { readEntry, dotsStorage } from "../store";
import type { DotState } from "../officeMember";
import { voiceLineFor, type VoiceEvent } from "./lines";
import { MAX_AGE_MS, VoiceQueue } from "./queue";

/*
 * The page's one voice: Dots panels report their Dots' states, a change to
 * done, ask or error queues a line, and a pump fetches the line's audio with
 * dot_speak and plays it, one line at a time for the whole page. Speech is a
 * courtesy: every failure is silent apart from one console warning per page.
 */

export const VOICE_SETTING = "dots.voice";
export const PUMP_MS = 250;
export const WARNING = "[dots] voice unavailable";

/** One playing sound: `started` settles when it really plays (or is refused), `ended` when it ends or fails. */
export interface VoicePlayback {
  started: Promise<void>;
  ended: Promise<void>;
  pause(): void;
}

export type VoicePlayer = (url: string) => VoicePlayback;

function audioPlayer(url: string): VoicePlayback {
  const audio = new Audio(url);
  const ended = new Promise<void>((resolve, reject) => {
    audio.addEventListener("ended", () => resolve(), { once: true });
    audio.addEventListener("error", () => reject(new Error("audio error")), { once: true });
  });
  ended.catch(() => {});
  return { started: audio.play(), ended, pause: () => audio.pause() };
}

let player: VoicePlayer = audioPlayer;

export interface VoiceState {
  enabled: boolean;
  speaking: string | null;
}

const readEnabled = (): boolean => readEntry(VOICE_SETTING) !== "off";

let state: VoiceState = { enabled: readEnabled(), speaking: null };
const listeners = new Set<() => void>();

function setState(next: Partial<VoiceState>): void {
  const merged = { ...state, ...next };
  if (merged.enabled === state.enabled && merged.speaking === state.speaking) return;
  state = merged;
  for (const listener of [...listeners]) listener();
}

export const voiceState = (): VoiceState => state;
export function subscribeVoice(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const queue = new VoiceQueue();
const instances = new Map<symbol, boolean>();
let lastSeen = new Map<string, DotState>();
let timer: ReturnType<typeof setInterval> | null = null;
let epoch = 0;
let warned = false;

interface Current {
  event: VoiceEvent;
  epoch: number;
  pause: () => void;
  release: () => void;
}
let current: Current | null = null;

/** Writes the one console warning of the page, the first time any voice call fails. */
export function warnOnce(): void {
  if (warned) return;
  warned = true;
  console.warn(WARNING);
}

const anyVisible = (): boolean => [...instances.values()].some(Boolean);
const documentHidden = (): boolean => typeof document !== "undefined" && document.visibilityState === "hidden";

export function speechAllowed(): boolean {
  return state.enabled && isDesktopShell() && !documentHidden() && anyVisible();
}

/** Stops everything: no waiting line, no playing line, and no line fetched before now is ever played. */
export function stopVoice(): void {
  epoch += 1;
  queue.clear();
  current?.pause();
  current?.release();
  setState({ speaking: null });
}

export function setVoiceEnabled(on: boolean): void {
  try {
    dotsStorage()?.setItem(VOICE_SETTING, on ? "on" : "off");
  } catch {
    // The switch still changes for this page.
  }
  setState({ enabled: on });
  if (!on) stopVoice();
}

export async function pumpVoice(): Promise<void> {
  if (!speechAllowed() || current) return;
  const event = queue.next(Date.now());
  if (!event) return;
  let release: () => void = () => {};
  const released = new Promise<void>((resolve) => (release = resolve));
  const slot: Current = { event, epoch, pause: () => {}, release };
  current = slot;
  try {
    const text = voiceLineFor(event, currentLang());
    if (!text) return;
    const reply = await invokeDesktopStrict("dot_speak", { panelId: event.panelId, text });
    if (typeof reply !== "string" || reply === "" || slot.epoch !== epoch || !speechAllowed() || Date.now() - event.at > MAX_AGE_MS) return;
    const playback = player(`data:audio/mpeg;base64,${reply}`);
    slot.pause = () => playback.pause();
    await Promise.race([playback.started, released]);
    if (current !== slot) return;
    if (slot.epoch !== epoch || !speechAllowed()) return;
    queue.started(event, Date.now());
    setState({ speaking: event.panelId });
    await Promise.race([playback.ended, released]);
  } catch {
    warnOnce();
  } finally {
    slot.pause();
    if (current === slot) {
      current = null;
      queue.finish(Date.now());
      setState({ speaking: null });
    }
  }
}

function pushAndPump(events: readonly VoiceEvent[]): void {
  const now = Date.now();
  let pushed = false;
  for (const event of events) pushed = queue.push(event, now) || pushed;
  if (pushed) void pumpVoice();
}

function onVisibility(): void {
  if (!speechAllowed()) stopVoice();
}

function register(id: symbol, visible: boolean): void {
  if (instances.size === 0) {
    setState({ enabled: readEnabled() });
    timer = setInterval(() => void pumpVoice(), PUMP_MS);
    document.addEventListener("visibilitychange", onVisibility);
  }
  instances.set(id, visible);
  if (!speechAllowed()) stopVoice();
}

function unregister(id: symbol): void {
  instances.delete(id);
  if (instances.size === 0) {
    if (timer !== null) clearInterval(timer);
    timer = null;
    document.removeEventListener("visibilitychange", onVisibility);
    lastSeen = new Map();
  }
  if (!speechAllowed()) stopVoice();
}

function setVisible(id: symbol, visible: boolean): void {
  if (!instances.has(id) || instances.get(id) === visible) return;
  instances.set(id, visible);
  if (!speechAllowed()) stopVoice();
}

const SPOKEN = new Set<DotState>(["done", "ask", "error"]);

/** Compares the listed Dots with the states last seen and queues what changed to done, ask or error. */
function compare(id: symbol, list: readonly { panelId: string; state: DotState }[], visible: boolean): void {
  if (!visible && [...instances.entries()].some(([other, shown]) => other !== id && shown)) return;
  const events: VoiceEvent[] = [];
  const now = Date.now();
  for (const { panelId, state: next } of list) {
    const previous = lastSeen.get(panelId);
    if (previous !== undefined && previous !== next && SPOKEN.has(next)) events.push({ panelId, kind: next as VoiceEvent["kind"], at: now });
  }
  lastSeen = new Map(list.map((item) => [item.panelId, item.state]));
  if (visible && speechAllowed() && events.length) pushAndPump(events);
}

export interface DotVoice extends VoiceState {
  setEnabled: (on: boolean) => void;
  speak: (event: VoiceEvent) => void;
}

export function useDotVoice(list: readonly { panelId: string; state: DotState }[], visible: boolean): DotVoice {
  const id = useRef<symbol | null>(null);
  if (id.current === null) id.current = Symbol("dots-panel");
  const shown = useRef(visible);
  shown.current = visible;
  const voice = useSyncExternalStore(subscribeVoice, voiceState, voiceState);

  useEffect(() => {
    const self = id.current!;
    register(self, shown.current);
    return () => unregister(self);
  }, []);
  useEffect(() => setVisible(id.current!, visible), [visible]);

  const key = list.map((item) => `${item.panelId}=${item.state}`).join("\n");
  useEffect(() => {
    compare(id.current!, list, visible);
    // The list is compared by its content, not its identity.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, visible]);

  const speak = useCallback((event: VoiceEvent) => {
    if (!shown.current || !speechAllowed() || !voiceLineFor(event, currentLang())) return;
    pushAndPump([event]);
  }, []);

  return { ...voice, setEnabled: setVoiceEnabled, speak };
}

export const voiceTesting = {
  setPlayer(next: VoicePlayer | null): void {
    player = next ?? audioPlayer;
  },
  queue: (): VoiceQueue => queue,
  reset(): void {
    stopVoice();
    current = null;
    queue.clear();
    queue.last.clear();
    queue.active = false;
    queue.ended = -Infinity;
    lastSeen = new Map();
    warned = false;
    state = { enabled: readEnabled(), speaking: null };
  },
};
