"use client";

import { memo, useCallback, useMemo, useRef, type CSSProperties, type PointerEvent as ReactPointerEvent } from "react";
import { avatarSvg, type ArmPose } from "../avatar/avatar";
import type { Pose } from "./engine/floorEngine";
import type { OfficeMember } from "../officeMember";
import { hasTextSelection } from "./env";
import { confettiPieces, heatPuffs, sprayPuffs } from "./effects";
import { contextMeter } from "./stage";

/*
 * One member on a floor: its figure, ring, context meter and small props, and
 * the gestures that talk to it (long press and drag, stroke to pet, click for
 * the radial menu, double click for its conversation).
 */

export const STATE_COLORS = { ask: "#f2b705", work: "#68a5ff", done: "#4cd08a", queue: "#d9a066", error: "#ff6b6b", rest: "#8f8d9a" } as const;
export const LEGEND_ORDER = ["ask", "done", "work", "queue", "error", "rest"] as const;

/* Food drawn, not typed: a machine without a colour emoji font showed empty boxes for the emoji. */
const FOOD_ICONS: Record<string, string> = {
  sandwich: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M3 15 L12 5 L21 15 Z" fill="#f3d9a4" stroke="#b98b4e" stroke-width="1.2" stroke-linejoin="round"/><path d="M4 15.5 L20 15.5 L19 18 L5 18 Z" fill="#7cc36a"/><path d="M5 18 L19 18 L18.5 20 L5.5 20 Z" fill="#e8b36a" stroke="#b98b4e" stroke-width="1"/></svg>',
  lunchbox: '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="3" y="6" width="18" height="13" rx="2" fill="#c0392b" stroke="#7d2318" stroke-width="1.2"/><rect x="5" y="8" width="7" height="9" rx="1" fill="#fdfbf5"/><rect x="13" y="8" width="6" height="4" rx="1" fill="#f6c445"/><rect x="13" y="13" width="6" height="4" rx="1" fill="#7cc36a"/></svg>',
  soup: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M3 11 H21 Q20 19 12 19 Q4 19 3 11 Z" fill="#f0efe9" stroke="#8a8478" stroke-width="1.2"/><ellipse cx="12" cy="11" rx="9" ry="2" fill="#e58a3a"/><path d="M9 8 Q8 6 9 4 M13 8 Q12 6 13 4" fill="none" stroke="#ffffffb0" stroke-width="1.2" stroke-linecap="round"/></svg>',
};
const LONG_PRESS_MS = 450;
const MOVE_CANCEL_PX = 8;
const PET_TOTAL_PX = 40;

/** What a stroke adds up to: the horizontal distance and the number of direction runs. */
export interface Stroke {
  total: number;
  runs: number;
  dir: number;
  lastX: number;
}

export function strokeStep(stroke: Stroke, x: number): Stroke {
  const dx = x - stroke.lastX;
  if (Math.abs(dx) < 2) return stroke;
  const dir = Math.sign(dx);
  return { total: stroke.total + Math.abs(dx), runs: dir !== stroke.dir ? stroke.runs + 1 : stroke.runs, dir, lastX: x };
}

/** A stroke pets once it covers 40 px with at least one reversal. */
export const strokePets = (s: Stroke): boolean => s.total >= PET_TOTAL_PX && s.runs >= 2;

/** The act a figure shows. */
export function shownAct(member: Pick<OfficeMember, "state">, pose: Pose | undefined, opts: { petted: boolean; chief: boolean; kind?: string }): string {
  if (opts.petted) return "pet";
  if (pose?.cheer) return "cheer";
  if (pose && (pose.mode === "walk" || pose.mode === "exit" || pose.mode === "enter")) return "walk";
  if (pose?.act) return pose.act === "shelf" || pose.act === "rack" ? "read" : pose.act;
  if (opts.chief) return member.state === "error" ? "error" : "paper";
  if (member.state === "ask") return "approval";
  if (member.state === "work") return opts.kind ?? "type";
  return member.state;
}

/** The prop a member holds for its act; a carried bag, document or cup comes first. */
export function heldProp(act: string, carry: string | null | undefined): string | null {
  if (carry === "bag" || carry === "document" || carry === "cup") return carry;
  const byAct: Record<string, string> = {
    paper: "document", approval: "document", stamp: "document", newspaper: "newspaper", phone: "phone", coffee: "cup", receive: "cup",
    water: "bottle", packing: "bag", shell: "terminal",
  };
  return byAct[act] ?? null;
}

/** The arm pose of a figure, by what it carries or else its act. */
export function armPoseOf(act: string, carry: string | null | undefined): ArmPose | undefined {
  if (carry === "bag" || carry === "document") return "paper";
  if (carry === "cup") return "snack";
  const byAct: Record<string, ArmPose> = {
    packing: "paper", commute: "paper", receive: "snack", coffee: "snack", water: "snack", phone: "snack", stretch: "stretch",
    highfive: "highfive", celebrate: "highfive", paper: "paper", approval: "paper", stamp: "paper", newspaper: "paper", read: "paper", welcome: "wave",
  };
  return byAct[act];
}

/** What a figure's gestures call; one object per floor view, kept for its life, so a figure need not re-render for new closures. */
export interface FigureActions {
  registerEl: (id: string, el: HTMLElement | null) => void;
  onHover: (id: string | null) => void;
  onClickMember: (id: string, at: { x: number; y: number }) => void;
  onDoubleClick: (id: string) => void;
  onPet: (id: string) => void;
  onDrop: (id: string, at: { x: number; y: number }, idle: boolean) => void;
  onBusy: (id: string) => void;
  /** Converts a pointer position to stage px. */
  toStage: (clientX: number, clientY: number) => { x: number; y: number };
}

export interface FigureProps {
  member: OfficeMember;
  /** Feet in stage px. */
  x: number;
  y: number;
  /** Figure size in px. */
  size: number;
  act: string;
  carry?: string | null;
  walking: boolean;
  face: number;
  live: boolean;
  quiet: boolean;
  night: boolean;
  speaking: boolean;
  jump: boolean;
  z: number;
  label: string;
  /** The tooltip's lines joined by new lines. */
  tooltip: string;
  idle: boolean;
  actions: FigureActions;
  /** Granted confetti pieces of a celebration (0: none). */
  confetti?: number;
  /** The heat stage of a full context, and the steam puffs granted to it. */
  heat?: 0 | 1 | 2;
  heatPuffs?: number;
  /** While putting out a fire: where the fire is (px from the feet) and the granted spray puffs. */
  spray?: { dx: number; dy: number; puffs: number } | null;
  /** Hearts over a petted member (granted, or 1 static). */
  hearts?: number;
  /** What it eats during a lunch, joined by commas. */
  food?: string;
  /** Clapping: the floor draws its mittens, so its own arms are hidden. */
  clapping?: boolean;
}

function MemberFigureView(p: FigureProps) {
  const press = useRef<{ x: number; y: number; timer: ReturnType<typeof setTimeout> | null; held: boolean; used: boolean; stroke: Stroke } | null>(null);
  const gestureUsed = useRef(false);
  const { member, size } = p;
  const svgState = p.act === "pet" ? "done" : member.state;
  const arms = armPoseOf(p.act, p.carry);
  const svg = useMemo(
    () => avatarSvg(member.identity, svgState, { detail: size < 32 ? "small" : "full", armPose: arms, gaze: p.act === "think" ? "up" : undefined, hideArms: !!p.clapping }),
    [member.identity, svgState, size, arms, p.act, p.clapping],
  );
  const meter = contextMeter(member.contextTokens);
  const ring = member.state === "rest" ? (member.background ? "dashed" : "none") : member.state === "work" ? "arc" : member.state === "queue" ? "hourglass" : "solid";

  const { registerEl } = p.actions;
  const id = member.id;
  const register = useCallback((el: HTMLElement | null) => registerEl(id, el), [registerEl, id]);
  const end = () => {
    if (press.current?.timer) clearTimeout(press.current.timer);
    press.current = null;
  };
  const onPointerDown = (e: ReactPointerEvent<HTMLButtonElement>) => {
    if (e.pointerType !== "mouse" || e.button !== 0) return;
    gestureUsed.current = false;
    const state = { x: e.clientX, y: e.clientY, timer: null as ReturnType<typeof setTimeout> | null, held: false, used: false, stroke: { total: 0, runs: 0, dir: 0, lastX: e.clientX } };
    state.timer = setTimeout(() => {
      if (!press.current) return;
      press.current.timer = null;
      press.current.used = true;
      gestureUsed.current = true;
      if (!p.idle) p.actions.onBusy(member.id);
      else press.current.held = true;
    }, LONG_PRESS_MS);
    press.current = state;
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const s = press.current;
    if (!s) return;
    if (s.timer && Math.hypot(e.clientX - s.x, e.clientY - s.y) > MOVE_CANCEL_PX) {
      clearTimeout(s.timer);
      s.timer = null;
    }
    if (s.held) return;
    s.stroke = strokeStep(s.stroke, e.clientX);
    if (!s.used && strokePets(s.stroke)) {
      s.used = true;
      gestureUsed.current = true;
      p.actions.onPet(member.id);
    }
  };
  const onPointerUp = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const s = press.current;
    if (s?.held) p.actions.onDrop(member.id, p.actions.toStage(e.clientX, e.clientY), p.idle);
    end();
  };

  const style: CSSProperties = {
    position: "absolute", left: 0, top: 0, width: size, height: size, transform: `translate(${p.x - size / 2}px, ${p.y - size}px)`,
    zIndex: p.z, background: "none", border: 0, padding: 0, cursor: "pointer", ["--dot-c" as string]: member.identity.color,
  };
  const classes = ["dot-office-member", `dot-${member.state}`, p.walking ? "walking" : "", p.live && !p.quiet ? "fx" : "", p.night ? "night" : "", p.jump ? "event-jump" : ""]
    .filter(Boolean).join(" ");
  return (
    <button
      type="button"
      ref={register}
      className={classes}
      data-member={member.id}
      data-act={p.act}
      aria-label={p.label}
      title={p.tooltip}
      style={style}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={end}
      onPointerEnter={() => p.actions.onHover(member.id)}
      onPointerLeave={() => p.actions.onHover(null)}
      onFocus={() => p.actions.onHover(member.id)}
      onBlur={() => p.actions.onHover(null)}
      onClick={(e) => {
        if (hasTextSelection() || gestureUsed.current) {
          gestureUsed.current = false;
          return;
        }
        p.actions.onClickMember(member.id, p.actions.toStage(e.clientX, e.clientY));
      }}
      onDoubleClick={() => p.actions.onDoubleClick(member.id)}
    >
      {ring !== "none" && (
        <span className={`dot-ring dot-ring-${ring}`} style={{ position: "absolute", left: "10%", right: "10%", bottom: "-4%", height: "22%", borderRadius: "50%",
          border: `3px ${ring === "dashed" ? "dashed" : "solid"} ${STATE_COLORS[member.state]}`, opacity: 0.85 }} />
      )}
      <span className="dot-figure" style={{ position: "absolute", inset: 0, transform: p.face < 0 ? "scaleX(-1)" : undefined }}>
        <span style={{ display: "block", width: "100%", height: "100%" }} dangerouslySetInnerHTML={{ __html: svg }} />
      </span>
      {member.state === "error" && <span className="dot-panic" aria-hidden="true" style={{ position: "absolute", right: "6%", top: "-6%", color: "#ff6b6b", fontWeight: 800 }}>!</span>}
      {meter && (
        <span className={`dot-ctx dot-ctx-${meter.tone}`} aria-hidden="true" style={{ position: "absolute", left: "25%", width: "50%", bottom: "-12%", height: 3, background: "#0002" }}>
          <span style={{ display: "block", height: "100%", width: `${meter.fraction * 100}%`, background: meter.tone === "ok" ? "#7fd1a8" : meter.tone === "warn" ? "#f2b705" : "#ff6b6b" }} />
        </span>
      )}
      {p.speaking && <span className="dot-speaking" aria-hidden="true" style={{ position: "absolute", left: "-8%", top: "-4%" }}>🔊</span>}
      {p.confetti ? confettiPieces(member.id, p.confetti).map((c, i) => (
        <span key={`c${i}`} className="dot-confetti" aria-hidden="true" style={{ background: c.color, ["--cx" as string]: `${c.x}px`, ["--cy" as string]: `${c.y}px`,
          ["--turn" as string]: `${c.turn}deg`, ["--delay" as string]: `${c.delay}ms`, ["--dur" as string]: `${c.duration}ms` }} />
      )) : null}
      {p.heat ? (() => {
        const h = heatPuffs(p.heat, p.quiet ? 0 : (p.heatPuffs ?? 0));
        return (
          <>
            {h.puffs.map((puff, i) => <span key={`h${i}`} className={`dot-heat${puff.animated ? " animated" : ""}`} aria-hidden="true" style={{ left: `${puff.left}%` }} />)}
            {h.blush && <span className="dot-blush" aria-hidden="true" />}
          </>
        );
      })() : null}
      {p.spray && (
        <span className="dot-extinguisher" aria-hidden="true" style={{ position: "absolute", left: "58%", top: "52%", width: "14%", height: "26%", borderRadius: 4, background: "#e33c3c" }}>
          {sprayPuffs({ x: 0, y: 0 }, { x: p.spray.dx, y: p.spray.dy }, p.spray.puffs).map((s, i) => (
            <span key={i} className="dot-spray" style={{ left: "50%", top: 0, ["--a" as string]: `${s.angle}rad`, ["--reach" as string]: `${s.reach}px`, animationDelay: `${-0.075 * i}s` }} />
          ))}
        </span>
      )}
      {p.food ? (
        <span className="dot-food" aria-hidden="true" data-food={p.food} style={{ position: "absolute", left: "8%", right: "8%", top: "48%", display: "flex", justifyContent: "center", gap: 1, height: Math.max(10, 0.22 * size) }}
          dangerouslySetInnerHTML={{ __html: p.food.split(",").map((f) => FOOD_ICONS[f] ?? "").join("") }} />
      ) : null}
      {p.hearts ? Array.from({ length: p.hearts }, (_, i) => (
        <span key={`p${i}`} className="dot-heart" aria-hidden="true" style={{ left: `calc(50% + ${(i - (p.hearts! - 1) / 2) * 22}px)`, top: -100 + size, ["--delay" as string]: `${0.11 * i}s` }}>♥</span>
      )) : null}
    </button>
  );
}

/**
 * A figure re-renders only when something it shows changed: the floor view
 * re-renders on every building change, and most figures stand still then.
 */
export const MemberFigure = memo(MemberFigureView);
