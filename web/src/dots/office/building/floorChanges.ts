import { DOOR_POINT, OFFICE_H, OFFICE_W, seatSize, type OfficeFloor, type Point } from "./layout";
import type { Seat } from "./seating";

/*
 * Members moving between floors by the elevator: walk to the door, board
 * (350 ms), travel (600 ms, on no floor), arrive (350 ms), walk in to the
 * seat. One member at a time uses the car; a trip sent back before the
 * member reached the door is cancelled. Trips between the yard and the
 * upper floors change at the café's door.
 */

export type ChangePhase = "exit" | "boarding" | "travel" | "arrival" | "enter";

export interface FloorChange {
  id: string;
  from: Seat;
  to: Seat;
  phase: ChangePhase;
  at: number;
}

export interface ChangePose {
  x: number;
  y: number;
  floor: OfficeFloor;
}

export interface ElevatorState {
  open: number;
  display: OfficeFloor;
  direction: "up" | "down" | null;
  phase: ChangePhase | "idle";
}

const BOARDING_MS = 350;
const TRAVEL_MS = 600;
const ARRIVAL_MS = 350;
const NEAR_PX = 3;
const DOOR_AREA_PX = 145;
const SHOWN_ORDER: readonly ChangePhase[] = ["boarding", "travel", "arrival", "enter", "exit"];

const seatPoint = (seat: Seat): Point => ({ x: seat.x * OFFICE_W, y: seat.y * OFFICE_H });
const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);
const doorDistance = (pose: ChangePose | undefined) => (pose ? distance(pose, DOOR_POINT) : Infinity);

function yardDoor(id: string): Seat {
  return { id, zone: "yard-door", floor: 1, x: DOOR_POINT.x / OFFICE_W, y: DOOR_POINT.y / OFFICE_H, size: seatSize("yard-door", 1) };
}

/** Where a trip from `from` to `target` goes first: trips between the yard and floors 2 or 3 change at floor 1. */
function leg(fromFloor: OfficeFloor, target: Seat): Seat {
  const crossesCafe = (fromFloor === 0 && target.floor >= 2) || (fromFloor >= 2 && target.floor === 0);
  return crossesCafe ? yardDoor(target.id) : target;
}

export class FloorChanges {
  readonly changes = new Map<string, FloorChange>();
  /** Each member's last settled seat. */
  readonly settled = new Map<string, Seat>();

  /** Starts, redirects or cancels floor changes for the new seats; with `reduced` every change is immediate. */
  update(seats: readonly Seat[], now: number, reduced: boolean): void {
    const present = new Set(seats.map((s) => s.id));
    for (const id of [...this.settled.keys()]) if (!present.has(id)) this.settled.delete(id);
    for (const id of [...this.changes.keys()]) if (!present.has(id)) this.changes.delete(id);
    for (const seat of seats) {
      const settled = this.settled.get(seat.id);
      const change = this.changes.get(seat.id);
      if (reduced || !settled) {
        // First sight (or reduced motion): placed at its seat at once.
        this.changes.delete(seat.id);
        this.settled.set(seat.id, seat);
        continue;
      }
      if (change) {
        if (change.phase === "exit" && seat.floor === change.from.floor) {
          this.changes.delete(seat.id);
          this.settled.set(seat.id, seat);
        } else {
          change.to = leg(change.from.floor, seat);
        }
        continue;
      }
      if (seat.floor !== settled.floor) this.changes.set(seat.id, { id: seat.id, from: settled, to: leg(settled.floor, seat), phase: "exit", at: now });
      else this.settled.set(seat.id, seat);
    }
  }

  /** Moves every change on by time and by where its member stands. */
  advance(now: number, poseOf: (id: string) => ChangePose | undefined): void {
    for (const change of this.changes.values()) {
      const pose = poseOf(change.id);
      switch (change.phase) {
        case "exit": {
          if (!pose || pose.floor !== change.from.floor || doorDistance(pose) > NEAR_PX) break;
          const busy = [...this.changes.values()].some(
            (other) =>
              other !== change &&
              (other.phase === "boarding" || other.phase === "travel" || other.phase === "arrival" || (other.phase === "enter" && doorDistance(poseOf(other.id)) < DOOR_AREA_PX)),
          );
          if (!busy) this.enter(change, "boarding", now);
          break;
        }
        case "boarding":
          if (now - change.at >= BOARDING_MS) this.enter(change, "travel", now);
          break;
        case "travel":
          if (now - change.at >= TRAVEL_MS) this.enter(change, "arrival", now);
          break;
        case "arrival":
          if (now - change.at >= ARRIVAL_MS) this.enter(change, "enter", now);
          break;
        case "enter":
          if (pose && pose.floor === change.to.floor && distance(pose, seatPoint(change.to)) <= NEAR_PX) {
            this.changes.delete(change.id);
            this.settled.set(change.id, change.to);
          }
          break;
      }
    }
  }

  private enter(change: FloorChange, phase: ChangePhase, now: number): void {
    change.phase = phase;
    change.at = now;
  }

  /** The floor a member is drawn on, or null while it travels in the car. */
  visibleFloor(id: string): OfficeFloor | null {
    const change = this.changes.get(id);
    if (!change) return this.settled.get(id)?.floor ?? null;
    if (change.phase === "exit" || change.phase === "boarding") return change.from.floor;
    if (change.phase === "travel") return null;
    return change.to.floor;
  }

  transit(id: string): { transit: "exit" | "enter" | null; hold: boolean } {
    const phase = this.changes.get(id)?.phase;
    return {
      transit: phase === "exit" || phase === "boarding" ? "exit" : phase === "arrival" || phase === "enter" ? "enter" : null,
      hold: phase === "boarding" || phase === "arrival",
    };
  }

  elevator(floor: OfficeFloor, now: number, poseOf: (id: string) => ChangePose | undefined): ElevatorState {
    const touching = [...this.changes.values()].filter((c) => c.from.floor === floor || c.to.floor === floor);
    touching.sort((a, b) => SHOWN_ORDER.indexOf(a.phase) - SHOWN_ORDER.indexOf(b.phase));
    const shown = touching[0];
    if (!shown) return { open: 0, display: floor, direction: null, phase: "idle" };
    const elapsed = now - shown.at;
    let open = 0;
    if ((shown.phase === "exit" && floor === shown.from.floor) || (shown.phase === "enter" && floor === shown.to.floor)) {
      open = Math.min(1, Math.max(0, (DOOR_AREA_PX - doorDistance(poseOf(shown.id))) / 70));
    } else if (shown.phase === "boarding") open = Math.max(0, 1 - elapsed / BOARDING_MS);
    else if (shown.phase === "arrival") open = Math.min(1, elapsed / ARRIVAL_MS);
    return {
      open,
      display: shown.phase === "exit" || shown.phase === "boarding" ? shown.from.floor : shown.to.floor,
      direction: shown.to.floor > shown.from.floor ? "up" : "down",
      phase: shown.phase,
    };
  }

  reset(): void {
    this.changes.clear();
  }
}
