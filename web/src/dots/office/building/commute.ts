import type { OfficeMember } from "../../officeMember";
import { DOOR_POINT, OFFICE_H, OFFICE_W, STREET_POINT, seatSize, type OfficeFloor } from "./layout";
import type { Seat } from "./seating";

/*
 * Clocking out and in: a member resting for 90 s packs up at its seat, walks
 * out to the street and is no longer drawn; new activity brings it in at the
 * door and back to its desk. In instant mode (reduced motion, hidden view)
 * it leaves and returns at once.
 */

export type CommutePhase = "present" | "pack" | "leaving" | "off" | "arriving" | "desk";

export type CommuteMember = Pick<OfficeMember, "id" | "state" | "background" | "idleKnown" | "activeAt"> & {
  /** Whether the yard roster keeps this member from clocking out. */
  protected?: boolean;
};

export interface CommutePose {
  x: number;
  y: number;
  floor: OfficeFloor;
  /** Whether the member stands at its home (not walking). */
  home: boolean;
}

interface CommuteRecord {
  phase: CommutePhase;
  idleSince: number | null;
  lastActiveAt: number | null;
  phaseStart: number;
  seat: Seat | null;
  desk: Seat | null;
  offSince: number | null;
  settledSince: number | null;
}

const DEPART_AFTER_MS = 90_000;
const PACK_MS = 2_200;
const NEAR_PX = 3;

function pointSeat(id: string, zone: string, x: number, y: number): Seat {
  return { id, zone, floor: 1, x: x / OFFICE_W, y: y / OFFICE_H, size: seatSize(zone, 1) };
}

function atHome(pose: CommutePose | undefined, seat: Seat): boolean {
  return !!pose && pose.home && pose.floor === seat.floor && Math.hypot(pose.x - seat.x * OFFICE_W, pose.y - seat.y * OFFICE_H) <= NEAR_PX;
}

export class CommuteTracker {
  private readonly records = new Map<string, CommuteRecord>();

  adjust(
    targets: readonly Seat[],
    members: readonly CommuteMember[],
    previous: ReadonlyMap<string, Seat>,
    now: number,
    instant: boolean,
    poseOf: (id: string) => CommutePose | undefined,
  ): Seat[] {
    const byId = new Map(members.map((m) => [m.id, m]));
    for (const id of [...this.records.keys()]) if (!byId.has(id)) this.records.delete(id);
    const out: Seat[] = [];
    for (const target of targets) {
      const m = byId.get(target.id);
      if (!m) {
        out.push(target);
        continue;
      }
      let r = this.records.get(m.id);
      if (!r) {
        r = { phase: "present", idleSince: null, lastActiveAt: m.activeAt ?? null, phaseStart: now, seat: null, desk: null, offSince: null, settledSince: null };
        this.records.set(m.id, r);
      }
      const go = (phase: CommutePhase) => {
        if (r!.phase === phase) return;
        r!.phase = phase;
        r!.phaseStart = now;
        r!.settledSince = null;
        if (phase === "off") r!.offSince = now;
      };
      if (m.state === "work" && !m.background && r.phase === "present") r.desk = target;

      const mayDepart = m.state === "rest" && !m.background && !m.protected && m.idleKnown !== false;
      if (mayDepart) {
        if ((m.activeAt ?? null) !== r.lastActiveAt) {
          r.idleSince = null;
          if (r.phase === "pack") go("present");
        }
        if (r.idleSince === null) r.idleSince = now;
        if (r.phase === "present" && now - r.idleSince >= DEPART_AFTER_MS) {
          r.seat = previous.get(m.id) ?? target;
          go(instant ? "off" : "pack");
        }
      } else {
        r.idleSince = null;
        if (r.phase === "off" || r.phase === "leaving") go(instant ? "present" : "arriving");
        else if (r.phase === "pack") go("present");
      }
      r.lastActiveAt = m.activeAt ?? null;

      if (instant && (r.phase === "pack" || r.phase === "leaving" || r.phase === "arriving" || r.phase === "desk")) go(mayDepart ? "off" : "present");

      const pose = poseOf(m.id);
      if (r.phase === "pack" && r.seat) {
        if (atHome(pose, r.seat)) {
          if (r.settledSince === null) r.settledSince = now;
          if (now - r.settledSince >= PACK_MS) go("leaving");
        } else r.settledSince = null;
      }
      if (r.phase === "leaving") {
        const street = pointSeat(m.id, "clock-out", STREET_POINT.x, STREET_POINT.y);
        if (atHome(pose, street)) go("off");
      } else if (r.phase === "arriving") {
        const door = pointSeat(m.id, "clock-in", DOOR_POINT.x, DOOR_POINT.y);
        if (atHome(pose, door)) go(r.desk ? "desk" : "present");
      }
      if (r.phase === "desk" && (!r.desk || mayDepart || m.background || atHome(pose, r.desk))) go("present");

      switch (r.phase) {
        case "off":
          break;
        case "pack":
          out.push(r.seat ?? target);
          break;
        case "leaving":
          out.push(pointSeat(m.id, "clock-out", STREET_POINT.x, STREET_POINT.y));
          break;
        case "arriving":
          out.push(pointSeat(m.id, "clock-in", DOOR_POINT.x, DOOR_POINT.y));
          break;
        case "desk":
          out.push(r.desk ?? target);
          break;
        default:
          out.push(target);
      }
    }
    return out;
  }

  phase(id: string): CommutePhase {
    return this.records.get(id)?.phase ?? "present";
  }

  off(): string[] {
    return [...this.records.entries()].filter(([, r]) => r.phase === "off").map(([id]) => id);
  }

  offSince(id: string): number | undefined {
    const r = this.records.get(id);
    return r?.phase === "off" ? r.offSince ?? undefined : undefined;
  }
}
