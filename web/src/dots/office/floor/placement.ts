import type { OfficeBuilding } from "../building/building";
import { memberKind } from "../building/hash";
import { deskGeometry, floorZones, type OfficeFloor } from "../building/layout";
import type { Seat } from "../building/seating";
import type { SocialActivity } from "../engine/floorEngine";
import { socialSpeaker } from "../engine/floorEngine";
import type { TouchAction } from "../engine/touchActions";
import type { OfficeMember } from "../../officeMember";
import type { WeatherKind } from "../../daylight";
import type { BubbleRequest } from "../bubbles";
import type { Rect } from "../geometry";
import { bubbleFor, type Texts } from "../speech/bubbleLine";
import type { SpeechLang } from "../speech/speech";
import type { Size } from "../stage";

/*
 * Where the members of one floor stand on its stage this render, and what
 * each of them says: the requests the bubble placement works from.
 */

export interface Placed {
  member: OfficeMember;
  x: number;
  y: number;
  size: number;
  atHome: boolean;
}

/** The visible seats of the floor with a member record, at their pose (their seat under reduced motion), in stage px. */
export function placeMembers(building: OfficeBuilding, seats: readonly Seat[], members: ReadonlyMap<string, OfficeMember>, stage: Size, reduced: boolean): Placed[] {
  const placed: Placed[] = [];
  for (const seat of seats) {
    const member = members.get(seat.id);
    if (!member) continue;
    const pose = reduced ? undefined : building.poseOf(seat.id);
    const x = (pose ? pose.x : seat.x) * stage.w;
    const y = (pose ? pose.y : seat.y) * stage.h;
    placed.push({ member, x, y, size: seat.size * stage.w, atHome: !pose || pose.mode === "home" });
  }
  return placed;
}

export interface BubbleInput {
  building: OfficeBuilding;
  floor: OfficeFloor;
  placed: readonly Placed[];
  night: boolean;
  scale: number;
  now: number;
  /** The social activities that run on this floor (none under reduced motion). */
  social: readonly SocialActivity[];
  touches: readonly TouchAction[];
  notice: { id: string; key: string; until: number } | null;
  weather: WeatherKind;
  lang: SpeechLang;
  texts: Texts & { t(key: string): string };
}

export interface FloorBubbles {
  requests: BubbleRequest[];
  /** The full line of each member that speaks. */
  lines: Map<string, string>;
  faces: Map<string, Rect>;
  bodies: Map<string, Rect>;
  monitors: Rect[];
}

/** Every member's bubble request, with the faces, bodies and monitors bubbles keep clear of. */
export function floorBubbles({ building, floor, placed, night, scale, now, social, touches, notice, weather, lang, texts }: BubbleInput): FloorBubbles {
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
  const requests: BubbleRequest[] = [];
  const lines = new Map<string, string>();
  for (const p of placed) {
    const m = p.member;
    if (m.state === "queue" && floor === 1) continue;
    const pose = building.poseOf(m.id);
    const kind = memberKind(m.state, m.tool, now);
    const noticeKey = notice && notice.id === m.id && notice.until > now ? notice.key : null;
    // Members in a social activity speak only as its current speaker.
    const game = social.find((a) => a.members.includes(m.id));
    const b = bubbleFor({
      id: m.id, title: m.title, state: m.state, background: m.background, kind, profile: m.profile, lastTool: m.tool, queuePos: m.queuePos,
      touchNotice: noticeKey ? texts.t(noticeKey) : null, say: pose?.say ?? null, greetingWith: pose?.mode === "greet" ? pose.with : null, now,
      lunchIdle: (m.state === "rest" || m.state === "done") && touches.some((a) => a.id === m.id && a.kind === "lunch" && a.end > now),
      fireTrip: !!pose?.fireId, social: game ? { speaking: socialSpeaker(game, now) === m.id } : null, highFive: pose?.act === "highfive",
      speech: { id: m.id, title: m.title, cwd: m.cwd, doing: m.doing ? `${m.doing.label} ${m.doing.text}` : null, kind, background: m.background, queuePos: m.queuePos,
        waitingFor: m.waitingFor, statusSince: m.statusSince, contextTokens: m.contextTokens, profile: m.profile, weather, lang, now },
    }, texts);
    if (!b) continue;
    lines.set(m.id, b.text);
    requests.push({
      id: m.id, state: m.state, text: b.text || null, chip: b.chip ?? "…", icon: !b.chat && m.state !== "rest", direct: !!pose?.say || !!noticeKey,
      anchor: { x: p.x, y: p.y - 0.86 * p.size }, eyeY: p.y - 0.55 * p.size, bodyHalf: 0.36 * p.size,
      askMark: m.state === "ask" ? { x: p.x + 0.3 * p.size, y: p.y - p.size, w: 0.2 * p.size, h: 0.25 * p.size } : undefined,
    });
  }
  return { requests, lines, faces, bodies, monitors };
}
