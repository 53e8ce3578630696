"use client";

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { bubbleFor, type Texts } from "./speech/bubbleLine";
import type { Daylight, WeatherKind } from "../daylight";
import { PANE_HEIGHT, PANE_TOP, WINDOW_PANES } from "../daylight";
import type { OfficeBuilding } from "./building/building";
import { socialSpeaker } from "./engine/floorEngine";
import { memberKind } from "./building/hash";
import { deskGeometry, FLOOR_OBSTACLES, floorZones, FLOOR_SPOTS, OFFICE_H, OFFICE_W, type OfficeFloor } from "./building/layout";
import type { OfficeMember } from "../officeMember";
import type { SpeechLang } from "./speech/speech";
import type { VoiceEvent } from "../voice/lines";
import { VoicePicker } from "../voice/VoiceControls";
import { placeBubbles, type BubbleRequest, type BubbleVariant, type PlacedBubble } from "./bubbles";
import { cameraRate, cameraTarget, easeCamera, edgeArrow, edges, type Camera, type CameraMember, type ViewMode } from "./camera";
import type { Rect } from "./geometry";
import { LEGEND_ORDER, MemberFigure, shownAct, STATE_COLORS, type FigureActions } from "./MemberFigure";
import { placeNameTags, type PlacedTag } from "./nameTags";
import { radialItems, type RadialItem } from "./radial";
import { RadialMenu, StatusCard } from "./RadialMenu";
import { deskLamps, deskRewards, firePlace, floorSlide, lunchFood, paneClip, paneSegments, fireworksBursts, LAUNCH, machineSteam, shaftPolygon, sunShafts, TEAM_COLORS, weatherParticles, type RewardKind } from "./effects";
import { freeLeft, grantParticles, heatStage, liveMembers, particleBudget, particleRequests, stageSize, type Size } from "./stage";
import { statusRows, stayText, type StayTracker } from "./status";
import { boardProps, clapHands, planeAt, planeFlight } from "./socialProps";
import { plushHandSvg } from "../avatar/avatar";

export { LEGEND_ORDER };

const NAMES: Record<OfficeFloor, string> = { 0: "yard", 1: "f1", 2: "desktop", 3: "f3" };
const LAYER_ORDER: Record<string, number> = { ask: 3000, done: 2000 };
/*
 * The lift's doors close in front of whoever stands at the lift (members go
 * up to 100 + 4500), but what names and speaks for a member (number badges
 * from 6000, name tags, bubbles, menus) stays readable over them.
 */
const DOOR_LAYER = 5000;
/* Desk rewards drawn, not typed: without a colour emoji font the emoji showed as empty boxes. */
const svg24 = (body: string) => `<svg viewBox="0 0 24 24" aria-hidden="true">${body}</svg>`;
const REWARD_ICONS: Record<RewardKind, string> = {
  mug: svg24('<rect x="5" y="8" width="11" height="12" rx="2" fill="#f4f1ea" stroke="#6d6659" stroke-width="1.2"/><path d="M16 11 h2 a2.5 2.5 0 0 1 0 5 h-2" fill="none" stroke="#6d6659" stroke-width="1.4"/><rect x="6.5" y="9.5" width="8" height="2" fill="#7a4a2a"/>'),
  plant: svg24('<path d="M7 15 H17 L15.5 21 H8.5 Z" fill="#c8764a" stroke="#7d4426" stroke-width="1"/><path d="M12 15 C12 10 8 8 5 8 C6 12 9 14 12 15 Z M12 15 C12 9 15 6 19 6 C18 11 15 14 12 15 Z" fill="#4caf50" stroke="#2e7d32" stroke-width="0.8"/>'),
  trophy: svg24('<path d="M7 4 H17 V9 A5 5 0 0 1 7 9 Z" fill="#f2b705" stroke="#9a7300" stroke-width="1"/><path d="M7 6 H4 A3 3 0 0 0 8 11 M17 6 H20 A3 3 0 0 1 16 11" fill="none" stroke="#9a7300" stroke-width="1.2"/><rect x="11" y="13" width="2" height="4" fill="#c99400"/><rect x="7.5" y="17" width="9" height="3" rx="1" fill="#6b4f2a"/>'),
  server: svg24('<rect x="6" y="3" width="12" height="18" rx="1.5" fill="#3c4250" stroke="#1f232b" stroke-width="1"/><rect x="8" y="6" width="8" height="2" fill="#68a5ff"/><rect x="8" y="11" width="8" height="2" fill="#68a5ff"/><circle cx="9" cy="17" r="1" fill="#4cd08a"/>'),
  books: svg24('<rect x="4" y="6" width="4" height="14" fill="#e05d5d"/><rect x="8.5" y="4" width="4" height="16" fill="#5d8fe0"/><rect x="13" y="7" width="4" height="13" fill="#5dbf7a"/><path d="M17.5 8 l3 -1 l2.5 12.5 l-3 1 Z" fill="#e0b85d"/>'),
  wrench: svg24('<path d="M14.5 3.5 a5 5 0 0 0 -4.6 6.8 L3.5 16.7 a2 2 0 0 0 2.8 2.8 L12.7 13.1 a5 5 0 0 0 6.8 -4.6 l-3 3 l-2.8 -0.7 l-0.7 -2.8 Z" fill="#9aa3b0" stroke="#5b6370" stroke-width="1"/>'),
  globe: svg24('<circle cx="12" cy="12" r="8.5" fill="#68a5ff" stroke="#2f5f9e" stroke-width="1.2"/><path d="M3.5 12 H20.5 M12 3.5 C8 8 8 16 12 20.5 C16 16 16 8 12 3.5" fill="none" stroke="#e8f1ff" stroke-width="1"/>'),
  radio: svg24('<rect x="3" y="8" width="18" height="12" rx="2" fill="#8a6a4a" stroke="#4e3a26" stroke-width="1"/><circle cx="8.5" cy="14" r="3.2" fill="#3a2f25"/><rect x="13.5" y="11" width="5" height="1.5" fill="#f2d9a6"/><rect x="13.5" y="14" width="5" height="1.5" fill="#f2d9a6"/><path d="M6 8 L15 3" stroke="#4e3a26" stroke-width="1.2"/>'),
  database: svg24('<ellipse cx="12" cy="6" rx="7" ry="2.6" fill="#b8c6d9" stroke="#55657a" stroke-width="1"/><path d="M5 6 V18 A7 2.6 0 0 0 19 18 V6" fill="#9fb1c9" stroke="#55657a" stroke-width="1"/><path d="M5 10 A7 2.6 0 0 0 19 10 M5 14 A7 2.6 0 0 0 19 14" fill="none" stroke="#55657a" stroke-width="1"/>'),
};

export interface FloorShared {
  building: OfficeBuilding;
  members: ReadonlyMap<string, OfficeMember>;
  daylight: Daylight;
  weather: WeatherKind;
  now: number;
  clock: () => number;
  quiet: boolean;
  reduced: boolean;
  awake: boolean;
  lang: SpeechLang;
  texts: Texts & { t(key: string): string };
  stay: StayTracker;
  speaking: string | null;
  jumps: ReadonlySet<string>;
  fires: ReadonlySet<string>;
  /** Members whose fireworks pulse runs. */
  fireworks: ReadonlySet<string>;
  /** The desk each member last sat at. */
  desks: ReadonlyMap<string, string>;
  /** Members whose fire was reported put out (only smoke is left). */
  extinguished: ReadonlySet<string>;
  /** The floor shown before this one, while its picture slides away. */
  slideFrom: OfficeFloor | null;
  menuOpen: boolean;
  setMenuOpen: (open: boolean) => void;
  registerFrame: (key: string, update: ((frameMs: number) => void) | null) => void;
  onSelect: (id: string) => void;
  onRoom?: (id: string) => void;
  onVoice?: (event: VoiceEvent) => void;
}

export interface OfficeFloorViewProps {
  floor: OfficeFloor;
  stacked: boolean;
  mode: ViewMode;
  viewport: Size;
  flash: boolean;
  floorsShown: number;
  shared: FloorShared;
}

interface Placed {
  member: OfficeMember;
  x: number;
  y: number;
  size: number;
  atHome: boolean;
}

/** One floor of the office with its layers, members, tags, bubbles and menu. */
export function OfficeFloorView({ floor, stacked, mode, viewport, flash, floorsShown, shared }: OfficeFloorViewProps) {
  const { building, members, daylight, now, quiet, reduced, texts } = shared;
  const stage = stageSize(viewport, stacked);
  const scale = stage.w / OFFICE_W;
  const night = daylight.nightMix >= 0.5;
  const seats = building.visible(floor);
  const placed: Placed[] = [];
  for (const seat of seats) {
    const member = members.get(seat.id);
    if (!member) continue;
    const pose = reduced ? undefined : building.poseOf(seat.id);
    const x = (pose ? pose.x : seat.x) * stage.w;
    const y = (pose ? pose.y : seat.y) * stage.h;
    placed.push({ member, x, y, size: seat.size * stage.w, atHome: !pose || pose.mode === "home" });
  }
  const live = liveMembers(placed.map((p) => p.member), floorsShown);
  const engineHere = floor === 0 ? null : building.floor(floor as 1 | 2 | 3);
  const touches = engineHere ? engineHere.touch.all() : [];
  const petted = placed.filter((p) => touches.some((a) => a.id === p.member.id && a.kind === "pet" && a.end > now)).map((p) => p.member.id);
  const relay = engineHere ? engineHere.socialActivities().filter((a) => a.kind === "relay" && a.startAt !== null && a.startAt <= now).flatMap((a) => a.members) : [];
  const fighters = placed.filter((p) => building.poseOf(p.member.id)?.fireId && building.poseOf(p.member.id)?.act === "extinguish");
  const heats = placed.map((p) => ({ id: p.member.id, stage: heatStage(p.member.contextTokens) }));
  const grants = grantParticles(particleBudget(floorsShown, quiet), particleRequests({
    petted, relay: placed.filter((p) => relay.includes(p.member.id)).map((p) => p.member.id),
    fireworks: placed.filter((p) => shared.fireworks.has(p.member.id)).map((p) => p.member.id), celebrating: placed.filter((p) => shared.jumps.has(p.member.id)).map((p) => p.member.id),
    extinguishing: fighters.map((p) => p.member.id), fires: placed.filter((p) => shared.fires.has(p.member.id)).map((p) => p.member.id), heat: heats,
    smallProps: [], machineSteam: floor === 1, weather: shared.weather !== "clear" && floor !== 0,
  }));
  const firePoint = (id: string): { x: number; y: number; w: number; h: number } | null => {
    if (floor === 0) return null;
    const seat = seats.find((x) => x.id === id);
    const zones = floorZones(floor, night);
    const zone = zones.find((z) => z.name === shared.desks.get(id)) ?? zones.find((z) => z.name === seat?.zone);
    return zone ? firePlace(zone, floor) : null;
  };

  const [hovered, setHovered] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ id: string; at: { x: number; y: number } } | null>(null);
  const [card, setCard] = useState<{ id: string; at: { x: number; y: number } } | null>(null);
  const [notice, setNotice] = useState<{ id: string; key: string; until: number } | null>(null);
  const previousBubbles = useRef(new Map<string, BubbleVariant>());
  // Where each tag stood and the feet it stood under: a tag keeps its place relative to its member's feet.
  const previousTags = useRef(new Map<string, Rect & { short: boolean; feet: { x: number; y: number } }>());
  const previousNear = (feet: ReadonlyMap<string, { x: number; y: number }>) => {
    const out = new Map<string, Rect & { short: boolean }>();
    for (const [id, tag] of previousTags.current) {
      const at = feet.get(id);
      if (at) out.set(id, { x: tag.x + at.x - tag.feet.x, y: tag.y + at.y - tag.feet.y, w: tag.w, h: tag.h, short: tag.short });
    }
    return out;
  };
  const els = useRef(new Map<string, HTMLElement>());
  const stageEl = useRef<HTMLDivElement | null>(null);
  const camera = useRef<Camera | null>(null);
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const lastFrame = useRef<number | null>(null);

  // Bubbles, placed once per render.
  const faces = new Map<string, Rect>();
  const bodies = new Map<string, Rect>();
  for (const p of placed) {
    faces.set(p.member.id, { x: p.x - 0.23 * p.size, y: p.y - 0.82 * p.size, w: 0.46 * p.size, h: 0.4 * p.size });
    bodies.set(p.member.id, { x: p.x - 0.36 * p.size, y: p.y - 0.86 * p.size, w: 0.72 * p.size, h: 0.86 * p.size });
  }
  const monitors: Rect[] = [];
  if (floor === 2) {
    for (const zone of floorZones(2, night)) {
      const g = deskGeometry(2, zone.name);
      if (!g) continue;
      for (const m of g.monitors) monitors.push({ x: (zone.x + m.dx - m.width / 2) * scale, y: (zone.y - g.dy - m.height) * scale, w: m.width * scale, h: m.height * scale });
    }
  }
  // Members in a social activity speak only as its current speaker.
  const socialOn = engineHere && !reduced ? engineHere.socialActivities() : [];
  const requests: BubbleRequest[] = [];
  const lines = new Map<string, string>();
  for (const p of placed) {
    const m = p.member;
    if (m.state === "queue" && floor === 1) continue;
    const pose = building.poseOf(m.id);
    const kind = memberKind(m.state, m.tool, now);
    const noticeKey = notice && notice.id === m.id && notice.until > now ? notice.key : null;
    const game = socialOn.find((a) => a.members.includes(m.id));
    const b = bubbleFor({
      id: m.id, title: m.title, state: m.state, background: m.background, kind, profile: m.profile, lastTool: m.tool, queuePos: m.queuePos,
      touchNotice: noticeKey ? texts.t(noticeKey) : null, say: pose?.say ?? null, greetingWith: pose?.mode === "greet" ? pose.with : null, now,
      lunchIdle: (m.state === "rest" || m.state === "done") && touches.some((a) => a.id === m.id && a.kind === "lunch" && a.end > now),
      fireTrip: !!pose?.fireId, social: game ? { speaking: socialSpeaker(game, now) === m.id } : null, highFive: pose?.act === "highfive",
      speech: { id: m.id, title: m.title, cwd: m.cwd, doing: m.doing ? `${m.doing.label} ${m.doing.text}` : null, kind, background: m.background, queuePos: m.queuePos,
        waitingFor: m.waitingFor, statusSince: m.statusSince, contextTokens: m.contextTokens, profile: m.profile, weather: shared.weather, lang: shared.lang, now },
    }, texts);
    if (!b) continue;
    lines.set(m.id, b.text);
    requests.push({
      id: m.id, state: m.state, text: b.text || null, chip: b.chip ?? "…", icon: !b.chat && m.state !== "rest", direct: !!pose?.say || !!noticeKey,
      anchor: { x: p.x, y: p.y - 0.86 * p.size }, eyeY: p.y - 0.55 * p.size, bodyHalf: 0.36 * p.size,
      askMark: m.state === "ask" ? { x: p.x + 0.3 * p.size, y: p.y - p.size, w: 0.2 * p.size, h: 0.25 * p.size } : undefined,
    });
  }
  const left = freeLeft(stacked);
  const bubbles: PlacedBubble[] = placeBubbles(requests, { stage, freeLeft: left, faces, bodies, thoughts: [], monitors, previous: previousBubbles.current });
  const tagInput = placed.map((p) => ({
    id: p.member.id, state: p.member.state, name: p.member.identity.name, stay: stayText(now - shared.stay.since(p.member, now), shared.lang),
    feet: { x: p.x, y: p.y }, bodyHalf: 0.36 * p.size,
  }));
  const tags: PlacedTag[] = placeNameTags(tagInput, { stage, freeLeft: left, bubbles, bodies, previous: previousNear(new Map(tagInput.map((r) => [r.id, r.feet]))) });
  // What the tags were placed against, for placing them again while members move between renders.
  const tagRequests = useRef<{ input: typeof tagInput; bubbles: PlacedBubble[]; bodies: Map<string, Rect> } | null>(null);
  tagRequests.current = { input: tagInput, bubbles, bodies };
  const tagAnchors = useRef(new Map<string, { x: number; y: number }>());
  tagAnchors.current = new Map(tagInput.map((r) => [r.id, r.feet]));
  const replacedTags = useRef<((tags: PlacedTag[], anchors: Map<string, { x: number; y: number }>) => void) | null>(null);
  const lastTags = useRef(0);
  const replaceTags = (req: NonNullable<typeof tagRequests.current>, current: Map<string, { x: number; y: number }>) => {
    const shift = (id: string) => {
      const from = tagInput.find((r) => r.id === id)?.feet;
      const to = current.get(id);
      return from && to ? { dx: to.x - from.x, dy: to.y - from.y } : { dx: 0, dy: 0 };
    };
    const moveRect = <T extends Rect & { id?: string }>(r: T, id: string): T => {
      const d = shift(id);
      return { ...r, x: r.x + d.dx, y: r.y + d.dy };
    };
    const input = req.input.map((r) => ({ ...r, feet: current.get(r.id) ?? r.feet }));
    const next = placeNameTags(input, {
      stage, freeLeft: left, bubbles: req.bubbles.map((b) => moveRect(b, b.id)),
      bodies: new Map([...req.bodies].map(([id, r]) => [id, moveRect(r, id)])), previous: previousNear(new Map(input.map((r) => [r.id, r.feet]))),
    });
    const feetNow = new Map(input.map((r) => [r.id, r.feet]));
    previousTags.current = new Map(next.map((tag) => [tag.id, { x: tag.x, y: tag.y, w: tag.w, h: tag.h, short: tag.short, feet: feetNow.get(tag.id) ?? { x: 0, y: 0 } }]));
    replacedTags.current?.(next, new Map(input.map((r) => [r.id, r.feet])));
  };
  const replaceTagsRef = useRef(replaceTags);
  replaceTagsRef.current = replaceTags;
  useEffect(() => {
    previousBubbles.current = new Map(bubbles.map((b) => [b.id, b.variant]));
    const feetThen = new Map(tagInput.map((r) => [r.id, r.feet]));
    previousTags.current = new Map(tags.map((tag) => [tag.id, { x: tag.x, y: tag.y, w: tag.w, h: tag.h, short: tag.short, feet: feetThen.get(tag.id) ?? { x: 0, y: 0 } }]));
  });

  // The camera: a target from this render, eased every frame.
  const camMembers: CameraMember[] = placed.map((p) => ({ state: p.member.state, x: p.x / stage.w, y: p.y / stage.h, size: p.size / stage.w }));
  const target = stacked ? { x: 0, y: 0, zoom: 1 } : cameraTarget({ mode, stage, viewport, members: camMembers, pointer: reduced ? null : pointer.current });
  const targetRef = useRef(target);
  targetRef.current = target;
  const jump = camera.current === null || reduced || !shared.awake;
  if (jump) camera.current = target;
  const shown = camera.current ?? target;
  const [arrows, setArrows] = useState<{ id: string; x: number; y: number; angle: number; label: string }[]>([]);

  // Per-frame: members follow their poses, bubbles and tags follow their members, the camera eases.
  const positions = useRef(new Map<string, { x: number; y: number }>());
  positions.current = new Map(placed.map((p) => [p.member.id, { x: p.x, y: p.y }]));
  const sizes = useRef(new Map<string, number>());
  sizes.current = new Map(placed.map((p) => [p.member.id, p.size]));
  const lastArrows = useRef(0);
  const ballEl = useRef<HTMLSpanElement | null>(null);
  const frameKey = `floor-${floor}`;
  const update = useCallback((frameMs: number) => {
    const dt = lastFrame.current === null ? 0.016 : (frameMs - lastFrame.current) / 1000;
    lastFrame.current = frameMs;
    let moved = false;
    const now = new Map<string, { x: number; y: number }>();
    for (const [id, at] of positions.current) {
      const pose = building.poseOf(id);
      if (!pose) continue;
      const size = sizes.current.get(id) ?? 0;
      const x = pose.x * stage.w;
      const y = pose.y * stage.h;
      now.set(id, { x, y });
      // Only moved things are touched: an unchanged transform is not written again.
      writeTransform(els.current.get(id), `translate(${x - size / 2}px, ${y - size}px)`);
      const follow = x === at.x && y === at.y ? "" : `translate(${x - at.x}px, ${y - at.y}px)`;
      writeTransform(els.current.get(`bubble:${id}`), follow);
      writeTransform(els.current.get(`ring:${id}`), follow);
      const tagAt = tagAnchors.current.get(id) ?? at;
      writeTransform(els.current.get(`tag:${id}`), x === tagAt.x && y === tagAt.y ? "" : `translate(${x - tagAt.x}px, ${y - tagAt.y}px)`);
      if (x !== tagAt.x || y !== tagAt.y) moved = true;
    }
    if (ballEl.current && floor === 0) {
      const ball = building.yard.ball();
      const k = stage.w / OFFICE_W;
      writeTransform(ballEl.current, `translate(${ball.x * k - 12.6 * k}px, ${ball.y * k - 25.2 * k}px) rotate(${Math.round(ball.roll * 20) / 20}rad)`);
      ballEl.current.style.zIndex = String(Math.round(100 * (ball.y / OFFICE_H)));
    }
    // Name tags are placed again, at most every 120 ms, while members move.
    if (moved && frameMs - lastTags.current >= 120) {
      lastTags.current = frameMs;
      if (tagRequests.current) replaceTagsRef.current(tagRequests.current, now);
    }
    if (!stacked && camera.current && !shared.menuOpen) {
      camera.current = easeCamera(camera.current, targetRef.current, dt, cameraRate(mode, pointer.current !== null));
      const c = camera.current;
      writeTransform(stageEl.current, `translate(${c.x}px, ${c.y}px) scale(${c.zoom})`);
    }
    if (!stacked && frameMs - lastArrows.current >= 120 && camera.current) {
      lastArrows.current = frameMs;
      const c = camera.current;
      const next: { id: string; x: number; y: number; angle: number; label: string }[] = [];
      for (const [id, at] of positions.current) {
        const m = members.get(id);
        if (!m || (m.state !== "ask" && m.state !== "done")) continue;
        const size = sizes.current.get(id) ?? 0;
        const a = edgeArrow({ x: c.x + at.x * c.zoom, y: c.y + (at.y - size) * c.zoom }, viewport);
        if (a) next.push({ id, ...a, label: `${m.identity.name} · ${texts.t(m.state === "ask" ? "pg_bubble_ask" : "pg_bubble_done")}` });
      }
      setArrows((old) => (JSON.stringify(old) === JSON.stringify(next) ? old : next));
    }
  }, [building, stage.w, stage.h, stacked, mode, shared.menuOpen, members, viewport, texts, floor]);
  useEffect(() => {
    shared.registerFrame(frameKey, update);
    return () => shared.registerFrame(frameKey, null);
  }, [shared, frameKey, update]);

  const toStage = useCallback((clientX: number, clientY: number) => {
    const box = stageEl.current?.getBoundingClientRect();
    const zoom = camera.current?.zoom ?? 1;
    return box ? { x: (clientX - box.left) / zoom, y: (clientY - box.top) / zoom } : { x: 0, y: 0 };
  }, []);
  const closeMenu = useCallback(() => {
    setMenu(null);
    shared.setMenuOpen(false);
  }, [shared]);
  // The menu closes when its member changes in any way that matters.
  const menuMember = menu ? members.get(menu.id) : undefined;
  const menuSig = menuMember ? [menuMember.id, menuMember.state, menuMember.background, menuMember.identity.name, menuMember.tool?.name, menuMember.doing?.text, menuMember.queuePos].join("|") : "";
  const openSig = useRef("");
  useEffect(() => {
    if (!menu) return;
    if (openSig.current === "") openSig.current = menuSig;
    else if (openSig.current !== menuSig) closeMenu();
  }, [menu, menuSig, closeMenu]);
  useEffect(() => () => shared.setMenuOpen(false), [shared]);

  const closeCard = useCallback(() => setCard(null), []);
  const showNotice = (id: string, key: string) => setNotice({ id, key, until: shared.clock() + 1_800 });
  // The figures' gestures go through one object kept for the view's life; its calls read the latest render's values.
  const latest = useRef({ shared, engine: null as ReturnType<OfficeBuilding["floor"]> | null, scale, floor, showNotice, openMenu: (_id: string, _at: { x: number; y: number }) => {} });
  const actionsRef = useRef<FigureActions | null>(null);
  actionsRef.current ??= {
    registerEl: (id, el) => {
      if (el) els.current.set(id, el);
      else els.current.delete(id);
    },
    onHover: (id) => setHovered(id),
    onClickMember: (id, at) => latest.current.openMenu(id, at),
    onDoubleClick: (id) => latest.current.shared.onSelect(id),
    onBusy: (id) => latest.current.showNotice(id, "pg_touch_busy"),
    onPet: (id) => {
      const { engine, shared: s } = latest.current;
      if (!engine || !engine.touch.pet(id, s.clock())) latest.current.showNotice(id, "pg_touch_busy");
    },
    onDrop: (id, at, idle) => {
      const { engine, shared: s, scale: k, floor: f } = latest.current;
      const ok = engine?.touch.move(id, { x: at.x / k, y: at.y / k }, FLOOR_SPOTS[f], s.clock());
      if (!ok) latest.current.showNotice(id, idle ? "pg_touch_full" : "pg_touch_busy");
    },
    toStage: (clientX, clientY) => toStage(clientX, clientY),
  };
  const actions = actionsRef.current;
  const engine = floor === 0 ? null : building.floor(floor as 1 | 2 | 3);
  latest.current = {
    shared, engine, scale, floor, showNotice,
    openMenu: (id, at) => {
      building.cancelSocial();
      openSig.current = "";
      setMenu({ id, at });
      shared.setMenuOpen(true);
    },
  };
  const onPick = (item: RadialItem, at: { x: number; y: number }) => {
    const id = menu?.id;
    closeMenu();
    if (!id) return;
    if (item === "chat") shared.onSelect(id);
    else if (item === "card") setCard({ id, at });
    else if (item === "room") shared.onRoom?.(id);
    else if (engine) engine.command(id, item, shared.clock());
  };

  const edge = stacked ? null : edges(shown, stage, viewport);
  const weatherGrant = grants.get("weather") ?? 0;
  // Quiet views keep one still particle per pane so the weather still shows.
  const weatherDrops = shared.weather === "clear" ? [] : weatherParticles(weatherGrant > 0 ? weatherGrant : WINDOW_PANES.length, WINDOW_PANES.length, shared.weather === "snow" ? "snow" : "rain");
  const panes = floor === 0 ? [] : paneSegments(WINDOW_PANES, PANE_TOP, PANE_HEIGHT, FLOOR_OBSTACLES[floor]);
  const shafts = floor === 0 ? { shafts: [], opacity: 0 } : sunShafts(WINDOW_PANES, daylight.sun);
  const lampMembers = placed.map((p) => {
    const seat = seats.find((x) => x.id === p.member.id);
    return { id: p.member.id, state: p.member.state, zone: seat?.zone ?? "", desk: shared.desks.get(p.member.id), chief: seat?.zone === "lead" };
  });
  const lamps = floor === 0 ? [] : deskLamps(floor, lampMembers, night, live);
  const rewards = floor === 0 ? [] : deskRewards(floor, lampMembers.map((m, i) => ({ ...m, level: placed[i].member.profile?.level ?? 0, title: placed[i].member.profile?.title })), night);
  const ball = floor === 0 ? building.yard.ball() : null;
  const sprayOf = (id: string, p: Placed): { dx: number; dy: number; puffs: number } | null => {
    const pose = building.poseOf(id);
    if (!pose?.fireId || pose.act !== "extinguish") return null;
    const fire = firePoint(pose.fireId);
    if (!fire) return null;
    return { dx: fire.x * scale - p.x, dy: (fire.y - fire.h / 2) * scale - p.y, puffs: grants.get(`spray:${id}`) ?? 0 };
  };
  const bg = `/dots/office/${NAMES[floor]}-day.webp`;
  const bgNight = `/dots/office/${NAMES[floor]}-night.webp`;
  const usedZones = new Set(seats.map((s) => s.zone));
  const elevator = floor === 0 ? null : building.elevator(floor);
  const clock = officeClockHands(now);
  const cardMember = card ? members.get(card.id) : undefined;
  const noticeLine = notice && notice.until > now && !bubbles.some((b) => b.id === notice.id && b.variant !== "chip") ? texts.t(notice.key) : null;

  // The games' props: cards and die, a paper plane in flight, clapping mittens.
  const activities = socialOn;
  const board = activities.map((a) => boardProps(a, now)).find((b) => b !== null) ?? null;
  const planes = activities.flatMap((a) => planeFlight(a, now) ?? []);
  const claps = clapHands(activities, new Map(placed.map((p) => [p.member.id, { x: p.x / scale, y: p.y / scale }])), now);
  const clappers = new Set(claps.map((c) => c.id));

  const stageStyle: CSSProperties = {
    position: "absolute", left: 0, top: 0, width: stage.w, height: stage.h, transformOrigin: "0 0",
    transform: `translate(${shown.x}px, ${shown.y}px) scale(${shown.zoom})`,
  };
  return (
    <div className={`dot-office-floor${flash ? " flash" : ""}`} data-floor={floor} role="group" aria-label={texts.t("pg_office")}
      style={{ position: "relative", width: viewport.w, height: viewport.h, overflow: "hidden", background: "#20242f" }}
      onPointerMove={(e) => {
        if (e.pointerType !== "mouse" || reduced) return;
        const box = e.currentTarget.getBoundingClientRect();
        pointer.current = { x: (e.clientX - box.left) / box.width, y: (e.clientY - box.top) / box.height };
      }}
      onPointerLeave={() => {
        pointer.current = null;
      }}
    >
      <div ref={stageEl} className="dot-office-stage" style={stageStyle}>
        {/* The still scenery is one layer of its own: painted once, not again whenever a member moves over it. */}
        <div className="dot-office-scenery" style={{ position: "absolute", inset: 0, willChange: "transform" }}>
        {/* eslint-disable-next-line @next/next/no-img-element */}
        {daylight.nightMix < 1 && <img src={bg} alt="" width={stage.w} height={stage.h} style={{ position: "absolute", inset: 0, width: "100%", height: "100%" }} draggable={false} />}
        {/* eslint-disable-next-line @next/next/no-img-element */}
        {daylight.nightMix > 0 && <img src={bgNight} alt="" width={stage.w} height={stage.h} style={{ position: "absolute", inset: 0, width: "100%", height: "100%", opacity: daylight.nightMix }} draggable={false} />}
        {floor === 2 && floorZones(2, night).filter((z) => z.name.startsWith("queue") && !usedZones.has(z.name)).map((z) => (
          // eslint-disable-next-line @next/next/no-img-element
          <img key={z.name} className="dot-ring-patch" alt="" src={`/dots/office/ring-${night ? "night" : "day"}-${z.name.slice(5)}.webp`}
            style={{ position: "absolute", left: (z.x - 44) * scale, top: (z.y - 28) * scale, width: 88 * scale, height: 56 * scale }} draggable={false} />
        ))}
        {floor !== 0 && (
          <div className="dot-sky" aria-hidden="true">
            <div style={{ position: "absolute", inset: 0, background: daylight.interior.tint, opacity: Math.round(daylight.interior.alpha * 500) / 500, mixBlendMode: "multiply" }} />
            {panes.map((pane) => (
              <div key={pane.x0} className="dot-pane" style={{ position: "absolute", left: pane.x0 * scale, top: PANE_TOP * scale, width: (pane.x1 - pane.x0) * scale, height: (pane.bottom - PANE_TOP) * scale,
                background: `linear-gradient(${daylight.sky.top}, ${daylight.sky.bottom} 70%) top / 100% ${PANE_HEIGHT * scale}px no-repeat`, opacity: 0.85 }} />
            ))}
            {shafts.shafts.length > 0 && (
              <svg className="dot-sun-shafts" viewBox={`0 0 ${OFFICE_W} ${OFFICE_H}`} preserveAspectRatio="none" style={{ position: "absolute", inset: 0, width: "100%", height: "100%", opacity: Math.round(shafts.opacity * 500) / 500, pointerEvents: "none" }}>
                <defs>
                  <linearGradient id={`shaft-${floor}`} x1="0" y1="0" x2="0" y2="1">
                    <stop offset="0" stopColor={daylight.sky.glow} stopOpacity="0.9" />
                    <stop offset="1" stopColor={daylight.sky.glow} stopOpacity="0" />
                  </linearGradient>
                </defs>
                {shafts.shafts.map((shaft, i) => <polygon key={i} points={shaftPolygon(shaft.points)} fill={`url(#shaft-${floor})`} />)}
              </svg>
            )}
          </div>
        )}
        </div>
        {shared.slideFrom !== null && shared.slideFrom !== floor && !reduced && (
          // eslint-disable-next-line @next/next/no-img-element
          <img className={`dot-floor-slide ${floorSlide(shared.slideFrom, floor, reduced) ?? "up"}`} alt="" aria-hidden="true" draggable={false}
            src={`/dots/office/${NAMES[shared.slideFrom]}-${night ? "night" : "day"}.webp`} style={{ width: "100%", height: "100%" }} />
        )}
        {floor !== 0 && shared.weather !== "clear" && WINDOW_PANES.map(([x0, x1], pane) => (
          <div key={`weather-${x0}`} className="dot-weather" aria-hidden="true" style={{ position: "absolute", left: x0 * scale, top: PANE_TOP * scale, width: (x1 - x0) * scale, height: PANE_HEIGHT * scale, overflow: "hidden",
            clipPath: paneClip([x0, x1], panes, PANE_TOP, scale) }}>
            {weatherDrops.filter((d) => d.pane === pane).map((d, i) => (
              <span key={i} className={`dot-weather-drop dot-weather-${shared.weather}`} style={{ left: `${d.left}%`, ["--delay" as string]: `${d.delay}s`, ["--dur" as string]: `${d.duration}s` }} />
            ))}
          </div>
        ))}
        {elevator && (
          <div className="dot-elevator" aria-hidden="true" style={{ position: "absolute", left: 757 * scale, top: 732 * scale, width: 150 * scale, height: 120 * scale, zIndex: DOOR_LAYER }}>
            <span className="dot-elevator-display" style={{ position: "absolute", top: -18 * scale, left: 0, right: 0, textAlign: "center", fontSize: 12 * Math.max(scale, 0.6), color: "#ffd98a" }}>
              {elevator.direction === "up" ? "▲" : elevator.direction === "down" ? "▼" : "·"} {elevator.display}
            </span>
            <span style={{ position: "absolute", left: 0, top: 0, bottom: 0, width: "50%", background: "#9aa3b0", transform: `translateX(${-43 * elevator.open * scale}px)` }} />
            <span style={{ position: "absolute", right: 0, top: 0, bottom: 0, width: "50%", background: "#9aa3b0", transform: `translateX(${43 * elevator.open * scale}px)` }} />
          </div>
        )}
        {floor !== 0 && (
          <svg className="dot-wall-clock" aria-hidden="true" viewBox="-20 -20 40 40" style={{ position: "absolute", left: (1255 - 20) * scale, top: (86 - 20) * scale, width: 40 * scale, height: 40 * scale }}>
            <circle r="19" fill="#fff" stroke="#555" strokeWidth="2" />
            <line x2="0" y2="-10" stroke="#333" strokeWidth="2.5" transform={`rotate(${clock.hour})`} />
            <line x2="0" y2="-15" stroke="#333" strokeWidth="1.5" transform={`rotate(${clock.minute})`} />
          </svg>
        )}
        {floor === 1 && placed.filter((p) => p.member.state === "queue").map((p, i) => (
          <span key={`q-${p.member.id}`} className="dot-queue-badge" style={{ position: "absolute", left: p.x - 10, top: p.y - p.size - 22, zIndex: 6000, background: STATE_COLORS.queue, color: "#fff", borderRadius: 10, padding: "0 6px", fontSize: 12 }}>
            {p.member.queuePos ?? i + 1}
          </span>
        ))}
        {floor === 1 && machineSteam(grants.get("machine") ?? 0).map((puff, i) => (
          <span key={`steam-${i}`} className="dot-steam" aria-hidden="true" style={{ left: (puff.x - puff.width / 2) * scale, top: puff.y * scale, width: puff.width * scale, animationDelay: `${puff.delay}s` }} />
        ))}
        {placed.filter((p) => shared.fires.has(p.member.id)).map((p) => {
          const at = firePoint(p.member.id) ?? { x: p.x / scale, y: p.y / scale - 0.5 * p.size / scale, w: 0.48 * 106, h: 0.62 * 106 };
          const out = shared.extinguished.has(p.member.id);
          const smoke = grants.get(`smoke:${p.member.id}`) ?? 0;
          return (
            <span key={`fire-${p.member.id}`} className={`dot-fire${out ? " out" : ""}`} aria-hidden="true" data-fire={p.member.id}
              style={{ position: "absolute", left: (at.x - at.w / 2) * scale, top: (at.y - at.h) * scale, width: at.w * scale, height: at.h * scale, zIndex: Math.round(100 * (at.y / OFFICE_H)) + 1 }}>
              {!out && (
                <svg viewBox="0 0 48 62" width="100%" height="100%" className="dot-fire-flames">
                  <defs><linearGradient id={`flame-${p.member.id}`} x1="0" y1="1" x2="0" y2="0"><stop offset="0" stopColor="#ff7629" /><stop offset="0.45" stopColor="#ffce45" /><stop offset="1" stopColor="#fff29b" /></linearGradient></defs>
                  <ellipse cx="24" cy="52" rx="22" ry="9" fill="#ff7629" opacity="0.3" />
                  <path d="M24 4 C34 20 40 30 36 46 C33 56 15 56 12 46 C8 32 18 24 24 4 Z" fill={`url(#flame-${p.member.id})`} />
                  <path d="M12 22 C18 32 20 40 16 52 C8 48 6 36 12 22 Z" fill={`url(#flame-${p.member.id})`} />
                  <path d="M36 20 C44 32 42 44 34 52 C32 42 34 32 36 20 Z" fill={`url(#flame-${p.member.id})`} />
                  <ellipse cx="24" cy="44" rx="6" ry="8" fill="#fffbe0" />
                </svg>
              )}
              {Array.from({ length: smoke > 0 ? smoke : 1 }, (_, i) => (
                <span key={i} className={`dot-smoke${smoke > 0 ? "" : " static"}`} style={{ left: `${20 + 15 * i}%`, top: "-20%", animationDelay: `${0.5 * i}s` }} />
              ))}
            </span>
          );
        })}
        {(() => {
          const launcher = placed.find((p) => shared.fireworks.has(p.member.id));
          if (!launcher) return null;
          const start = LAUNCH[floor];
          const sparks = grants.get(`fireworks:${launcher.member.id}`) ?? 0;
          const bursts = fireworksBursts(floor, scale, [STATE_COLORS.done, STATE_COLORS.ask, STATE_COLORS.work]);
          return (
            <div className="dot-fireworks" aria-hidden="true" data-fireworks={launcher.member.id} style={{ position: "absolute", left: start.x * scale, top: start.y * scale, zIndex: 9000 }}>
              {bursts.map((burst, b) => (
                <span key={b} className="dot-burst" style={{ position: "absolute", left: (b - 1) * 46 * scale, top: -start.height * scale * (0.8 + 0.2 * b), ["--delay" as string]: `${burst.delay}s` }}>
                  <span className="dot-rocket" style={{ background: burst.color, ["--rise" as string]: `${start.height * scale}px` }} />
                  <span className="dot-burst-glow" style={{ background: burst.color }} />
                  {sparks > 0 && burst.sparks.map((spark, k) => (
                    <span key={k} className="dot-spark" style={{ background: burst.color, ["--dx" as string]: `${spark.dx}px`, ["--dy" as string]: `${spark.dy}px` }} />
                  ))}
                </span>
              ))}
            </div>
          );
        })()}
        {board && (
          <div className="dot-board-game" aria-hidden="true" data-board-toward={board.toward}
            style={{ position: "absolute", left: (board.cards.x - board.cards.width / 2) * scale, top: (board.cards.y - 20) * scale, width: board.cards.width * scale, height: 40 * scale,
              zIndex: Math.round(100 * (board.cards.y / OFFICE_H)) }}>
            {[0, 1, 2].map((i) => (
              <span key={i} className="dot-card" style={{ left: `${18 + 20 * i + 10 * board.toward}%`, transform: `rotate(${(i - 1) * 12 + 8 * board.toward}deg)` }} />
            ))}
            <span className="dot-die" style={{ position: "absolute", left: (board.die.x - board.cards.x + board.cards.width / 2 - 6) * scale, top: (board.die.y - board.cards.y + 20 - 6) * scale,
              width: 12 * scale, height: 12 * scale }} />
          </div>
        )}
        {planes.map((flight, i) => {
          const mid = planeAt(flight, 0.5);
          const still = planeAt(flight, flight.elapsed / flight.duration);
          return (
            <span key={`plane-${i}`} className={`dot-plane${quiet ? "" : " flying"}`} aria-hidden="true" data-plane={i}
              style={{ left: 0, top: 0, zIndex: 9000, transform: quiet ? `translate(${still.x * scale}px, ${still.y * scale}px)` : undefined,
                ["--fx" as string]: `${flight.from.x * scale}px`, ["--fy" as string]: `${flight.from.y * scale}px`, ["--mx" as string]: `${mid.x * scale}px`,
                ["--my" as string]: `${mid.y * scale}px`, ["--tx" as string]: `${flight.to.x * scale}px`, ["--ty" as string]: `${flight.to.y * scale}px`,
                ["--flip" as string]: flight.to.x < flight.from.x ? -1 : 1, animationDelay: `${-flight.elapsed}ms`, animationDuration: `${flight.duration}ms` }}>✈</span>
          );
        })}
        {claps.map((hands) => {
          const m = members.get(hands.id);
          const mitten = plushHandSvg(m?.identity.color);
          return [hands.left, hands.right].map((at, side) => (
            <span key={`clap-${hands.id}-${side}`} className={`dot-clap-hand${quiet ? "" : " clapping"}${side === 0 ? " left" : " right"}`} aria-hidden="true" data-clap={hands.id}
              style={{ position: "absolute", left: (at.x - 11) * scale, top: (at.y - 11) * scale, width: 22 * scale, height: 22 * scale, zIndex: 8500,
                transform: side === 0 ? "scaleX(-1)" : undefined }} dangerouslySetInnerHTML={{ __html: mitten }} />
          ));
        })}
        {lamps.map((lamp) => (
          <span key={`lamp-${lamp.zone}`} className={`dot-lamp dot-${lamp.state}${lamp.live && !quiet ? " live" : ""}`} aria-hidden="true" data-lamp={lamp.zone}
            style={{ left: lamp.x * scale, top: lamp.y * scale, width: 10 * scale * 2, height: 10 * scale * 2, marginLeft: -5 * scale, marginTop: -5 * scale, zIndex: Math.round(100 * ((lamp.y + 40) / OFFICE_H)) }} />
        ))}
        {rewards.map((r, i) => (
          <span key={`reward-${r.id}-${r.kind}-${i}`} className={`dot-reward dot-reward-${r.kind}`} aria-hidden="true" data-reward={r.kind}
            style={{ position: "absolute", left: r.x * scale, top: r.y * scale, width: 22 * scale, height: 22 * scale, zIndex: Math.round(100 * ((r.y + 40) / OFFICE_H)) }}
            dangerouslySetInnerHTML={{ __html: REWARD_ICONS[r.kind] }} />
        ))}
        {floor === 0 && placed.map((p) => {
          const team = building.yard.team(p.member.id);
          if (team === undefined || !building.yard.role(p.member.id)?.player) return null;
          return (
            <span key={`ring-${p.member.id}`} ref={(el) => {
              if (el) els.current.set(`ring:${p.member.id}`, el);
              else els.current.delete(`ring:${p.member.id}`);
            }} className={`dot-yard-ring dot-team-${team}`} aria-hidden="true" data-yard-ring={team}
              style={{ position: "absolute", left: p.x - 0.36 * p.size, top: p.y - 0.1 * p.size, width: 0.72 * p.size, height: 0.2 * p.size, borderRadius: "50%", border: `3px solid ${TEAM_COLORS[team]}`, zIndex: 1 }} />
          );
        })}
        {ball?.visible && (
          <span ref={ballEl} className="dot-ball" aria-hidden="true" data-ball={ball.phase}
            style={{ position: "absolute", left: 0, top: 0, width: 18 * scale * 1.4, height: 18 * scale * 1.4, borderRadius: "50%",
              background: "radial-gradient(circle at 35% 35%, #fff, #ddd 55%, #888)", border: "1px solid #333",
              transform: `translate(${ball.x * scale - 12.6 * scale}px, ${ball.y * scale - 25.2 * scale}px) rotate(${ball.roll}rad)`, zIndex: Math.round(100 * (ball.y / OFFICE_H)) }} />
        )}
        {placed.map((p) => {
          const m = p.member;
          const pose = reduced ? undefined : building.poseOf(m.id);
          const rows = statusRows(m, stayText(now - shared.stay.since(m, now), shared.lang), texts.t, texts.tf, true);
          const bubble = bubbles.find((b) => b.id === m.id);
          const line = lines.get(m.id);
          const idle = m.state === "rest" || m.state === "done";
          return (
            <MemberFigure key={m.id} member={m} x={p.x} y={p.y} size={p.size} face={pose?.face ?? 1} walking={pose?.mode === "walk"} carry={pose?.carry}
              act={shownAct(m, pose, { petted: false, chief: building.occupiedSeats().some((s) => s.id === m.id && s.zone === "lead"), kind: memberKind(m.state, m.tool, now) })}
              live={live.has(m.id)} quiet={quiet} night={night} speaking={shared.speaking === m.id} jump={shared.jumps.has(m.id)}
              z={Math.round(100 * (p.y / stage.h)) + (pose?.fireId ? 4500 : LAYER_ORDER[m.state] ?? 0)}
              label={[m.identity.name, m.title, m.detail].filter(Boolean).join(" · ")}
              tooltip={[rows.heading, ...rows.rows, ...(bubble?.cut && line ? [line] : [])].join("\n")}
              idle={idle}
              actions={actions}
              confetti={grants.get(`confetti:${m.id}`) ?? 0}
              heat={heatStage(m.contextTokens)}
              heatPuffs={grants.get(`heat:${m.id}`) ?? 0}
              spray={sprayOf(m.id, p)}
              food={lunchFood(touches.find((a) => a.id === m.id && a.kind === "lunch"), m.state, reduced, now).join(",")}
              clapping={clappers.has(m.id)}
              hearts={petted.includes(m.id) ? (grants.get(`pet:${m.id}`) || 1) : relay.includes(m.id) && (grants.get(`relay:${m.id}`) ?? 0) > 0 ? 1 : 0}
            />
          );
        })}
        <NameTagLayer tags={tags} members={members} anchors={tagAnchors} replaced={replacedTags} els={els} />
        {bubbles.filter((b) => b.id !== hovered).map((b) => {
          const m = members.get(b.id);
          return (
            <div key={`bubble-${b.id}`} ref={(el) => {
              if (el) els.current.set(`bubble:${b.id}`, el);
              else els.current.delete(`bubble:${b.id}`);
            }} style={{ position: "absolute", left: 0, top: 0, zIndex: 8000 }}>
              <div className={`dot-bubble dot-bubble-${m?.state ?? "rest"} dot-bubble-${b.variant} dot-bubble-${b.side}`} data-bubble={b.id}
                style={{ position: "absolute", left: b.x, top: b.y, width: b.w, height: b.h, fontSize: b.font, lineHeight: `${Math.round(1.18 * b.font)}px`, padding: "3px 6px",
                  boxSizing: "border-box", borderRadius: 8, background: "#fff", color: "#222", opacity: b.dim ? 0.66 : 1, boxShadow: "0 1px 3px #0003", whiteSpace: "nowrap", overflow: "hidden" }}>
                {b.lines.map((line, i) => <div key={i}>{line}</div>)}
              </div>
            </div>
          );
        })}
      </div>
      {edge?.left && <div className="dot-edge-shade left" aria-hidden="true" style={{ position: "absolute", left: 0, top: 0, bottom: 0, width: 24, background: "linear-gradient(90deg, #0006, transparent)", pointerEvents: "none" }} />}
      {edge?.right && <div className="dot-edge-shade right" aria-hidden="true" style={{ position: "absolute", right: 0, top: 0, bottom: 0, width: 24, background: "linear-gradient(270deg, #0006, transparent)", pointerEvents: "none" }} />}
      {edge?.minimap && (
        <div className="dot-minimap" role="img" aria-label={texts.t("pg_minimap")} style={{ position: "absolute", right: 8, bottom: 8, width: 120, height: 68, border: "1px solid #fff8", background: `url(${bg}) center / cover` }}>
          {placed.map((p) => <span key={p.member.id} className={`dot-${p.member.state}`} style={{ position: "absolute", left: (p.x / stage.w) * 120 - 2, top: (p.y / stage.h) * 68 - 2, width: 4, height: 4, borderRadius: 2, background: STATE_COLORS[p.member.state] }} />)}
          <span style={{ position: "absolute", left: (-shown.x / (stage.w * shown.zoom)) * 120, top: (-shown.y / (stage.h * shown.zoom)) * 68, width: Math.min(1, viewport.w / (stage.w * shown.zoom)) * 120, height: Math.min(1, viewport.h / (stage.h * shown.zoom)) * 68, border: "1px solid #fff" }} />
        </div>
      )}
      {arrows.map((a) => (
        <button key={`arrow-${a.id}`} type="button" className="dot-edge-arrow" aria-label={a.label} onClick={() => shared.onSelect(a.id)}
          style={{ position: "absolute", left: a.x - 12, top: a.y - 12, width: 24, height: 24, borderRadius: 12, border: 0, background: "#fff", transform: `rotate(${a.angle}deg)` }}>➜</button>
      ))}
      {noticeLine && <div className="dot-touch-notice" role="status" style={{ position: "absolute", left: "50%", top: 8, transform: "translateX(-50%)", background: "#000a", color: "#fff", padding: "2px 10px", borderRadius: 10 }}>{noticeLine}</div>}
      {menu && menuMember && (
        <RadialMenu name={menuMember.identity.name} color={STATE_COLORS[menuMember.state]}
          items={radialItems({ hasRoom: !!shared.onRoom, atHome: placed.find((p) => p.member.id === menu.id)?.atHome ?? true, state: menuMember.state, reduced, yard: floor === 0 })}
          at={{ x: shown.x + menu.at.x * shown.zoom, y: shown.y + menu.at.y * shown.zoom }} area={viewport}
          obstacles={[...tags, ...bubbles].map((r) => ({ x: shown.x + r.x * shown.zoom, y: shown.y + r.y * shown.zoom, w: r.w * shown.zoom, h: r.h * shown.zoom }))}
          t={texts.t} tf={texts.tf} onPick={onPick} onClose={closeMenu} />
      )}
      {card && cardMember && (() => {
        const rows = statusRows(cardMember, stayText(now - shared.stay.since(cardMember, now), shared.lang), texts.t, texts.tf, false);
        return (
          <StatusCard heading={rows.heading} rows={rows.rows} at={{ x: shown.x + card.at.x * shown.zoom, y: shown.y + card.at.y * shown.zoom }} area={viewport} onClose={closeCard}>
            {shared.onVoice && <VoicePicker panelId={cardMember.id} onSpeak={shared.onVoice} autoFocus />}
          </StatusCard>
        );
      })()}
    </div>
  );
}

const written = new WeakMap<HTMLElement, string>();

/** Sets an element's transform unless it already holds that value, so still things cost nothing per frame. */
function writeTransform(el: HTMLElement | null | undefined, value: string): void {
  if (!el || written.get(el) === value) return;
  written.set(el, value);
  el.style.transform = value;
}

type Anchors = Map<string, { x: number; y: number }>;

/**
 * The name tags of a floor. The floor view places them every render; while
 * members walk between renders it places them again (at most every 120 ms)
 * through `replaced`, which re-renders only this layer.
 */
function NameTagLayer({ tags, members, anchors, replaced, els }: {
  tags: PlacedTag[];
  members: ReadonlyMap<string, OfficeMember>;
  anchors: React.RefObject<Anchors>;
  replaced: React.RefObject<((tags: PlacedTag[], anchors: Anchors) => void) | null>;
  els: React.RefObject<Map<string, HTMLElement>>;
}) {
  const [moved, setMoved] = useState<{ base: PlacedTag[]; tags: PlacedTag[]; anchors: Anchors } | null>(null);
  useLayoutEffect(() => {
    replaced.current = (next, at) => setMoved({ base: tags, tags: next, anchors: at });
    return () => {
      replaced.current = null;
    };
  }, [tags, replaced]);
  const current = moved && moved.base === tags ? moved : null;
  useLayoutEffect(() => {
    if (!current) return;
    // The tags now stand where their members are: they follow from here.
    anchors.current = current.anchors;
    for (const tag of current.tags) writeTransform(els.current.get(`tag:${tag.id}`), "");
  }, [current, anchors, els]);
  const shown = current ? current.tags : tags;
  const feetOf = current ? current.anchors : anchors.current;
  return (
    <>
      {shown.map((tag) => {
        const m = members.get(tag.id);
        const feet = feetOf.get(tag.id);
        return (
          <div key={`tag-${tag.id}`} ref={(el) => {
            if (el) els.current.set(`tag:${tag.id}`, el);
            else els.current.delete(`tag:${tag.id}`);
          }} className="dot-name-tag-wrap" style={{ position: "absolute", left: 0, top: 0, zIndex: 7000 }}>
            {tag.displaced && feet && (() => {
              // A thin line from the feet to the moved tag, drawn as one rotated hairline.
              const dx = tag.x + tag.w / 2 - feet.x;
              const dy = tag.y - feet.y;
              return <span aria-hidden="true" className="dot-tag-line" style={{ position: "absolute", left: feet.x, top: feet.y, width: Math.hypot(dx, dy), height: 1, background: "#fff8",
                transformOrigin: "0 0", transform: `rotate(${Math.atan2(dy, dx)}rad)`, pointerEvents: "none" }} />;
            })()}
            <span className={`dot-name-tag dot-${m?.state ?? "rest"}${tag.short ? " short" : ""}`} data-tag={tag.id}
              style={{ position: "absolute", left: tag.x, top: tag.y, width: tag.w, height: tag.h, lineHeight: `${tag.h}px`, fontSize: 12, textAlign: "center", whiteSpace: "nowrap",
                borderRadius: 11, background: "#1f2330d9", color: "#fff", opacity: tag.dim ? 0.55 : 1, borderLeft: `3px solid ${m ? STATE_COLORS[m.state] : "#888"}` }}>
              {tag.text}
            </span>
          </div>
        );
      })}
    </>
  );
}

/** The wall clock's hands in degrees for the office clock (UTC+9). */
export function officeClockHands(moment: number): { hour: number; minute: number } {
  const minutes = Math.floor(moment / 60_000 + 9 * 60) % (24 * 60);
  return { hour: ((minutes / 60) % 12) * 30, minute: (minutes % 60) * 6 };
}
