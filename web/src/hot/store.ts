"use client";

import { useSyncExternalStore } from "react";

export type InstallState = { kind: "idle" } | { kind: "installing"; pct: number | null } | { kind: "error" };

export interface Blocker {
  name: string;
  cause: string;
}

export type WaitState =
  | { kind: "off" }
  | { kind: "downloading"; pct: number | null }
  | { kind: "waiting"; working: number; blockers: Blocker[] };

export interface UpdateState {
  /** Version of the content in use (hot content), null until hot_status answers. */
  contentVersion: string | null;
  hot: "idle" | "installing" | "waiting";
  hotVersion: string | null;
  hotNotice: string | null;
  /** The newest desktop build the updater offers; never cleared by a check that finds none. */
  pending: { version: string; notes: string | null } | null;
  install: InstallState;
  wait: WaitState;
}

const INITIAL: UpdateState = {
  contentVersion: null,
  hot: "idle",
  hotVersion: null,
  hotNotice: null,
  pending: null,
  install: { kind: "idle" },
  wait: { kind: "off" },
};

let state: UpdateState = INITIAL;
const listeners = new Set<() => void>();

export function getUpdateState(): UpdateState {
  return state;
}

/** Replaces the record with the changed fields and tells every subscriber. */
export function setUpdateState(patch: Partial<UpdateState>): void {
  state = { ...state, ...patch };
  for (const listener of [...listeners]) listener();
}

export function subscribeUpdateState(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useUpdateState(): UpdateState {
  return useSyncExternalStore(subscribeUpdateState, getUpdateState, () => INITIAL);
}

/** Back to the first state (tests). */
export function resetUpdateStateForTests(): void {
  state = INITIAL;
}
