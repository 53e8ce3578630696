import { CommuteTracker, type CommuteMember, type CommutePose } from "./commute";
import { FloorEngine, type EngineInput, type Pose } from "../engine/floorEngine";
import { FloorChanges, type ChangePose, type ElevatorState } from "./floorChanges";
import { DOOR_POINT, OFFICE_H, OFFICE_W, STREET_POINT, TEMPORARY_ZONES, seatSize, type OfficeFloor, type Point } from "./layout";
import type { DotState, OfficeMember } from "../../officeMember";
import type { Seat } from "./seating";
import { YardEngine } from "../engine/yardEngine";
import { YardGame } from "./yard";

/*
 * The whole office: the yard roster, clocking out and in, the short routines
 * after a state change, the elevator between floors and one movement engine
 * per floor. The view hands it the seats and the members' records on every
 * tick and steps it once per animation frame.
 */

/** A member's own part of its engine input; the building fills in the seat, floor and routine. */
export type MemberInput = Omit<EngineInput, "homeX" | "homeY" | "zone" | "floor" | "chief" | "spawn" | "routine" | "routineWith" | "carry" | "transit" | "hold">;

export type BuildingMember = Pick<OfficeMember, "id" | "state" | "background" | "idleKnown" | "activeAt">;

interface Routine {
  seat: Seat;
  act: "stamp" | "receive" | "celebrate";
  arrived: number | null;
  with: string | null;
}

/**
 * A member called from another floor to put out a fire: idle members sit in
 * the café, so the office floor, where the desks burn, seldom has one of its
 * own. The responder rides the elevator to a seat beside the fire, puts it
 * out and goes back.
 */
interface FireDuty {
  errorId: string;
  floor: 1 | 2 | 3;
  fire: Point;
  seat: Seat;
  respondedAt: number | null;
}

const ROUTINE_MS: Readonly<Record<Routine["act"], number>> = { celebrate: 2_400, stamp: 1_400, receive: 1_200 };
const PARTNER_PX = 150;

const isIdleState = (state: DotState) => state === "rest" || state === "done";

const pointSeat = (id: string, zone: string, floor: OfficeFloor, x: number, y: number): Seat =>
  ({ id, zone, floor, x: x / OFFICE_W, y: y / OFFICE_H, size: seatSize(zone, floor) });

export class OfficeBuilding {
  readonly yard = new YardGame();
  readonly commute = new CommuteTracker();
  readonly changes = new FloorChanges();
  private readonly engines = new Map<OfficeFloor, FloorEngine>();
  private readonly yardEngine = new YardEngine();
  private targets: Seat[] = [];
  private members: BuildingMember[] = [];
  private readonly states = new Map<string, DotState>();
  private readonly routines = new Map<string, Routine>();
  private readonly duties = new Map<string, FireDuty>();
  private seats: Seat[] = [];
  private reduced = false;
  private now = 0;
  private dirty = true;

  /** The yard roster, clocking out and in, routines and floor changes for new seats. */
  update(targets: readonly Seat[], reduced: boolean, members: readonly BuildingMember[], now: number): void {
    this.now = now;
    if (reduced !== this.reduced) this.dirty = true;
    this.reduced = reduced;
    this.targets = [...targets];
    this.members = [...members];
    if (reduced) {
      this.yard.reset();
      this.changes.reset();
      if (this.routines.size > 0) this.dirty = true;
      this.routines.clear();
      for (const engine of this.engines.values()) if (engine.poses().size > 0) engine.reset();
      this.yardEngine.reset();
    }
    const byId = new Map(members.map((m) => [m.id, m]));
    const present = new Set(targets.map((t) => t.id));
    for (const id of [...this.states.keys()]) if (!present.has(id)) this.states.delete(id);
    for (const id of [...this.routines.keys()]) if (!present.has(id)) this.routines.delete(id);

    const rostered = this.yard.adjust(targets, members, now);
    const commuters: CommuteMember[] = members.map((m) => ({ ...m, protected: this.yard.preventsDeparture(m.id) }));
    const beforeOff = new Set(this.commute.off());
    const commuted = this.commute.adjust(rostered, commuters, this.changes.settled, now, reduced, (id) => this.commutePose(id));
    if (this.commute.off().some((id) => !beforeOff.has(id)) || [...beforeOff].some((id) => !this.commute.off().includes(id))) this.dirty = true;

    // Routines after a state change.
    for (const seat of commuted) {
      const m = byId.get(seat.id);
      if (!m) continue;
      const before = this.states.get(m.id);
      this.states.set(m.id, m.state);
      if (before === undefined || before === m.state) continue;
      const settled = this.changes.settled.get(m.id);
      if (reduced || !settled || settled.zone === "lead" || settled.zone === "secretary" || this.changes.changes.has(m.id)) continue;
      let routine: Routine | null = null;
      if (before === "ask" && m.state !== "error" && settled.floor === 3) {
        const z = TEMPORARY_ZONES["approval-stamp"];
        routine = { seat: pointSeat(m.id, "approval-stamp", 3, z.x, z.y), act: "stamp", arrived: null, with: null };
      } else if (before === "queue" && m.state === "work" && settled.floor === 1) {
        const z = TEMPORARY_ZONES["coffee-receive"];
        routine = { seat: pointSeat(m.id, "coffee-receive", 1, z.x, z.y), act: "receive", arrived: null, with: null };
      } else if (m.state === "done" && (before === "work" || before === "ask")) {
        routine = { seat: settled, act: "celebrate", arrived: null, with: null };
      }
      if (routine) this.routines.set(m.id, routine);
      else this.routines.delete(m.id);
      this.dirty = true;
    }
    // A fire duty lasts while its fire burns and its responder stays idle and in the office.
    for (const [id, duty] of [...this.duties]) {
      const m = byId.get(id);
      if (reduced || !m || !isIdleState(m.state) || byId.get(duty.errorId)?.state !== "error" || this.commute.phase(id) !== "present" || this.yard.team(id) !== undefined) {
        this.duties.delete(id);
        this.dirty = true;
      }
    }
    const after = commuted.map((seat) => this.routines.get(seat.id)?.seat ?? this.duties.get(seat.id)?.seat ?? seat);
    for (const [id, routine] of this.routines) {
      if (routine.act !== "celebrate" || routine.with) continue;
      const own = after.find((s) => s.id === id);
      if (!own) continue;
      let best: Seat | null = null;
      let bestD = Infinity;
      for (const other of after) {
        const state = byId.get(other.id)?.state;
        if (other.id === id || other.floor !== own.floor || this.changes.changes.has(other.id) || state === "ask" || state === "error" || state === "queue") continue;
        const d = Math.hypot(other.x - own.x, other.y - own.y);
        if (d < bestD) {
          best = other;
          bestD = d;
        }
      }
      if (best && Math.hypot((best.x - own.x) * OFFICE_W, (best.y - own.y) * OFFICE_H) <= PARTNER_PX) routine.with = best.id;
    }
    this.seats = after;

    // Floor changes: the old floor lets go of a member that starts one.
    const changing = new Set(this.changes.changes.keys());
    this.changes.update(after, now, reduced);
    for (const [id, change] of this.changes.changes) {
      if (changing.has(id)) continue;
      const old = this.engines.get(change.from.floor);
      old?.cancelSocial(id);
      old?.touch.cancel(id);
      this.dirty = true;
    }
  }

  /** One animation frame. */
  step(now: number, inputs: readonly MemberInput[]): void {
    this.update(this.targets, this.reduced, this.members, now);
    const yardPoses = new Map<string, { x: number; y: number }>();
    for (const seat of this.visible(0)) {
      if (this.changes.changes.has(seat.id)) continue;
      const pose = this.yardEngine.pose(seat.id);
      yardPoses.set(seat.id, pose ? { x: pose.x * OFFICE_W, y: pose.y * OFFICE_H } : { x: seat.x * OFFICE_W, y: seat.y * OFFICE_H });
    }
    this.yard.step(now, yardPoses, this.reduced);
    if (!this.reduced) {
      this.yardEngine.step(now, this.inputs(0, inputs));
      for (const floor of [1, 2, 3] as const) {
        const floorInputs = this.inputs(floor, inputs);
        if (floorInputs.length > 0 || this.engines.has(floor)) this.floor(floor).step(now, floorInputs);
      }
    }
    const phases = new Map([...this.changes.changes].map(([id, c]) => [id, c.phase]));
    this.changes.advance(now, (id) => this.changePose(id));
    for (const [id, change] of this.changes.changes) {
      if (phases.get(id) === change.phase) continue;
      this.dirty = true;
      // The destination floor is stepped at once so the member stands at the door.
      if (change.phase === "arrival" && !this.reduced && change.to.floor !== 0) this.floor(change.to.floor).step(now, this.inputs(change.to.floor, inputs));
    }
    if ([...phases.keys()].some((id) => !this.changes.changes.has(id))) this.dirty = true;
    for (const [id, duty] of [...this.duties]) {
      if (duty.respondedAt !== null) {
        // Out once its fire trip is over (put out, or given up by the engine).
        if (now > duty.respondedAt && this.poseOf(id)?.fireId !== duty.errorId) {
          this.duties.delete(id);
          this.dirty = true;
        }
      } else if (!this.changes.changes.has(id) && this.changes.settled.get(id)?.floor === duty.floor && !this.reduced) {
        // The engine last saw the member still riding in: it is stepped again to see it arrived.
        const engine = this.floor(duty.floor);
        engine.step(now, this.inputs(duty.floor, inputs));
        engine.respondToFire(duty.errorId, duty.fire, now, null, { x: duty.seat.x * OFFICE_W, y: duty.seat.y * OFFICE_H });
        duty.respondedAt = now;
      }
    }
    for (const [id, routine] of [...this.routines]) {
      const pose = this.poseOf(id);
      const floor = this.changes.visibleFloor(id);
      const home = pose && floor === routine.seat.floor && pose.mode === "home"
        && Math.hypot((pose.x - routine.seat.x) * OFFICE_W, (pose.y - routine.seat.y) * OFFICE_H) <= 3;
      if (routine.arrived === null) {
        if (home || this.reduced) routine.arrived = now;
      } else if (now - routine.arrived >= ROUTINE_MS[routine.act]) {
        this.routines.delete(id);
        this.dirty = true;
      }
    }
  }

  /**
   * Answers a fire on a floor: the floor's own nearest idle member when it has
   * one (the floor is stepped first), else the idle member of another floor
   * nearest the elevator, who is given a seat at `stand` beside the fire until
   * it has put it out. Answers the responder's id, or null when nobody is free.
   */
  respondToFire(errorId: string, floor: 1 | 2 | 3, fire: Point, stand: Point, now: number, inputs: readonly MemberInput[]): string | null {
    if (this.reduced) return null;
    const engine = this.floor(floor);
    engine.step(now, this.inputs(floor, inputs));
    const local = engine.respondToFire(errorId, fire, now, null, stand);
    if (local) return local;
    const states = new Map(this.members.map((m) => [m.id, m.state]));
    let best: { id: string; rank: number; d: number } | null = null;
    for (const seat of this.seats) {
      const settled = this.changes.settled.get(seat.id);
      const state = states.get(seat.id);
      if (!settled || settled.floor === floor || settled.floor === 0 || seat.id === errorId || !state || !isIdleState(state)) continue;
      if (settled.zone === "lead" || settled.zone === "secretary" || this.changes.changes.has(seat.id) || this.routines.has(seat.id) || this.duties.has(seat.id)) continue;
      if (this.commute.phase(seat.id) !== "present" || this.yard.team(seat.id) !== undefined) continue;
      const pose = this.poseOf(seat.id);
      const at = pose ? { x: pose.x * OFFICE_W, y: pose.y * OFFICE_H } : { x: settled.x * OFFICE_W, y: settled.y * OFFICE_H };
      const rank = settled.floor === 1 ? 0 : 1;
      const d = Math.hypot(at.x - DOOR_POINT.x, at.y - DOOR_POINT.y);
      if (!best || rank < best.rank || (rank === best.rank && (d < best.d || (d === best.d && seat.id < best.id)))) best = { id: seat.id, rank, d };
    }
    if (!best) return null;
    this.duties.set(best.id, { errorId, floor, fire: { ...fire }, seat: pointSeat(best.id, `fire-${errorId}`, floor, stand.x, stand.y), respondedAt: null });
    this.dirty = true;
    return best.id;
  }

  /** Ends the fire duties of a fire that went out. */
  cancelFire(errorId: string): void {
    for (const floor of [1, 2, 3] as const) this.engines.get(floor)?.cancelFire(errorId);
    for (const [id, duty] of [...this.duties]) {
      if (duty.errorId !== errorId) continue;
      this.duties.delete(id);
      this.dirty = true;
    }
  }

  /** The seats to draw on a floor. */
  visible(floor: OfficeFloor): Seat[] {
    const out: Seat[] = [];
    for (const seat of this.seats) {
      const change = this.changes.changes.get(seat.id);
      const shown = this.changes.visibleFloor(seat.id);
      if (shown !== floor) continue;
      if (change) out.push(change.phase === "exit" || change.phase === "boarding" ? change.from : change.to);
      else out.push(this.changes.settled.get(seat.id) ?? seat);
    }
    return out;
  }

  /** The engine inputs of the members drawn on a floor. */
  inputs(floor: OfficeFloor, all: readonly MemberInput[]): EngineInput[] {
    const byId = new Map(all.map((m) => [m.id, m]));
    const out: EngineInput[] = [];
    for (const seat of this.visible(floor)) {
      const own = byId.get(seat.id);
      if (!own) continue;
      const phase = this.commute.phase(seat.id);
      const change = this.changes.changes.get(seat.id);
      const { transit, hold } = this.changes.transit(seat.id);
      const routine = this.routines.get(seat.id);
      const chief = seat.zone === "lead";
      let act: string | null = null;
      let partner: string | null = null;
      if (floor === 0) act = this.yard.action(seat.id) ?? null;
      else if (phase === "pack") act = "packing";
      else if (phase === "leaving" || phase === "arriving" || phase === "desk") act = "commute";
      else if (routine) {
        act = routine.act === "celebrate" && routine.with ? "highfive" : routine.act;
        partner = routine.with;
      } else {
        for (const [id, other] of this.routines) {
          if (other.with === seat.id && other.arrived !== null) {
            act = "highfive";
            partner = id;
          }
        }
        if (!act && chief && this.visible(3).some((s) => s.id !== seat.id && byId.get(s.id)?.state === "ask" && this.poseOf(s.id)?.mode === "home")) act = "welcome";
      }
      let carry: string | null = null;
      if (phase === "pack" || phase === "leaving" || phase === "arriving" || phase === "desk") carry = "bag";
      else if ((own.state === "ask" && !chief) || routine?.act === "stamp") carry = "doc";
      else if (routine?.act === "receive" || (change && change.from.floor === 1 && this.states.get(seat.id) === "work")) carry = "cup";
      out.push({
        ...own, homeX: seat.x, homeY: seat.y, zone: seat.zone, floor, chief,
        spawn: phase === "arriving" && !change ? { ...STREET_POINT } : null,
        routine: act, routineWith: partner, carry, transit, hold,
      });
    }
    return out;
  }

  elevator(floor: OfficeFloor): ElevatorState {
    return this.changes.elevator(floor, this.now, (id) => this.changePose(id));
  }

  /** The movement engine of a floor, made on first use. */
  floor(n: 1 | 2 | 3): FloorEngine {
    let engine = this.engines.get(n);
    if (!engine) {
      engine = new FloorEngine(n);
      this.engines.set(n, engine);
    }
    return engine;
  }

  /** A member's pose on the floor it is drawn on. */
  poseOf(id: string): Pose | undefined {
    const floor = this.changes.visibleFloor(id);
    if (floor === null) return undefined;
    return floor === 0 ? this.yardEngine.pose(id) : this.engines.get(floor)?.pose(id);
  }

  occupiedSeats(): Seat[] {
    return this.seats;
  }

  departed(): string[] {
    return this.commute.off();
  }

  departedSince(id: string): number | undefined {
    return this.commute.offSince(id);
  }

  cancelSocial(): void {
    for (const engine of this.engines.values()) engine.cancelAllSocial();
  }

  reset(): void {
    this.changes.reset();
    this.routines.clear();
    this.duties.clear();
    for (const engine of this.engines.values()) engine.reset();
    this.yardEngine.reset();
    this.dirty = true;
  }

  /**
   * The floors where something moves from frame to frame: a member walking,
   * standing up or making way, a ride in the elevator, the futsal game. Time
   * slots (a trip's start, a routine's end) are not motion: the next step
   * finds them.
   */
  motion(): Set<OfficeFloor> {
    const out = new Set<OfficeFloor>();
    for (const [floor, engine] of this.engines) if (engine.moving()) out.add(floor);
    if (!this.reduced && (this.yardEngine.moving() || this.yard.ball().visible)) out.add(0);
    for (const change of this.changes.changes.values()) {
      out.add(change.from.floor);
      out.add(change.to.floor);
    }
    return out;
  }

  changed(): boolean {
    return this.dirty || this.yardEngine.changed() || [...this.engines.values()].some((e) => e.changed());
  }

  /**
   * Whether something changed that the floors shown draw: the building's own
   * changes (seats, routines, the lift) or a pose on one of those floors. A
   * pose that changed on a floor out of sight waits for that floor's next render.
   */
  changedOn(floors: readonly OfficeFloor[]): boolean {
    if (this.dirty) return true;
    if (floors.includes(0) && this.yardEngine.changed()) return true;
    return floors.some((floor) => floor !== 0 && this.engines.get(floor)?.changed() === true);
  }

  ack(): void {
    this.dirty = false;
    this.yardEngine.ack();
    for (const engine of this.engines.values()) engine.ack();
  }

  private changePose(id: string): ChangePose | undefined {
    const floor = this.changes.visibleFloor(id);
    const pose = this.poseOf(id);
    if (floor === null) return undefined;
    if (!pose || this.reduced) {
      const seat = this.visible(floor).find((s) => s.id === id);
      return seat ? { x: seat.x * OFFICE_W, y: seat.y * OFFICE_H, floor } : undefined;
    }
    return { x: pose.x * OFFICE_W, y: pose.y * OFFICE_H, floor };
  }

  private commutePose(id: string): CommutePose | undefined {
    const floor = this.changes.visibleFloor(id);
    if (floor === null) return undefined;
    const pose = this.poseOf(id);
    if (!pose || this.reduced) {
      const seat = this.changes.settled.get(id);
      return seat ? { x: seat.x * OFFICE_W, y: seat.y * OFFICE_H, floor: seat.floor, home: true } : undefined;
    }
    return { x: pose.x * OFFICE_W, y: pose.y * OFFICE_H, floor, home: pose.mode === "home" };
  }
}
