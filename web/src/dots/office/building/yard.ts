import type { OfficeMember } from "../../officeMember";
import { OFFICE_H, OFFICE_W, courtPoint, inCourt, type Point } from "./layout";
import type { Seat } from "./seating";

/*
 * The yard's futsal: the roster and the game.
 *
 * The roster: members idle for a while go out to play futsal together,
 * dealt into two teams with a bench; a lone idler stays in. Members on the
 * roster (or, with two or more idlers, every idler) are protected from
 * clocking out.
 */

export type YardMember = Pick<OfficeMember, "id" | "state" | "background" | "idleKnown" | "activeAt">;

const JOIN_IDLE_MS = 120_000;
const STAY_IDLE_MS = 90_000;
const MAX_ROSTER = 12;
const BENCHES: readonly Point[] = [{ x: 240, y: 744 }, { x: 1420, y: 744 }];
const CENTRE: Point = { x: 832, y: 416 };
const DRIBBLE_MS = 4_200;
const GOAL_MS = 2_400;

export type GamePhase = "waiting" | "restart" | "dribble" | "pass" | "shot" | "goal";

export interface YardRole {
  team: 0 | 1;
  slot: number;
  player: boolean;
  keeper: boolean;
}

export class YardGame {
  private readonly firstSeen = new Map<string, number>();
  private readonly slots = new Map<string, number>();
  private protectedIds = new Set<string>();
  private roles = new Map<string, YardRole>();
  /** Where the game wants each player; the roster seats players there once known. */
  readonly destinations = new Map<string, Point>();

  adjust(targets: readonly Seat[], members: readonly YardMember[], now: number): Seat[] {
    const byId = new Map(members.map((m) => [m.id, m]));
    const idle = new Map<string, number>();
    for (const target of targets) {
      const m = byId.get(target.id);
      const candidate =
        m !== undefined && (m.state === "rest" || m.state === "done") && !m.background && m.idleKnown !== false && target.zone !== "lead" && target.zone !== "secretary";
      if (!candidate) {
        this.firstSeen.delete(target.id);
        continue;
      }
      if (!this.firstSeen.has(target.id)) this.firstSeen.set(target.id, now);
      idle.set(target.id, now - (m.activeAt ?? this.firstSeen.get(target.id)!));
    }
    for (const id of [...this.firstSeen.keys()]) if (!byId.has(id)) this.firstSeen.delete(id);

    for (const id of [...this.slots.keys()]) {
      const time = idle.get(id);
      if (time === undefined || time < STAY_IDLE_MS) this.slots.delete(id);
    }
    this.protectedIds = new Set(idle.size >= 2 ? idle.keys() : this.slots.keys());

    const newcomers = [...idle.entries()].filter(([id, time]) => time >= JOIN_IDLE_MS && !this.slots.has(id)).map(([id]) => id).sort();
    if (this.slots.size + newcomers.length >= 2) {
      for (const id of newcomers) {
        if (this.slots.size >= MAX_ROSTER) break;
        const used = new Set(this.slots.values());
        let slot = 0;
        while (used.has(slot)) slot += 1;
        this.slots.set(id, slot);
      }
    }
    for (const id of this.slots.keys()) this.protectedIds.add(id);

    const ordered = [...this.slots.entries()].sort((a, b) => a[1] - b[1]);
    const teams: [string[], string[]] = [[], []];
    ordered.forEach(([id], place) => teams[place % 2].push(id));
    const players = Math.min(5, teams[0].length, teams[1].length);
    this.roles = new Map();
    for (const team of [0, 1] as const) {
      teams[team].forEach((id, place) => {
        this.roles.set(id, { team, slot: this.slots.get(id)!, player: place < players, keeper: players >= 3 && place === 0 });
      });
    }

    const bench = ordered.map(([id]) => id).filter((id) => !this.roles.get(id)!.player);
    return targets.map((target) => {
      const role = this.roles.get(target.id);
      if (!role) return target;
      const size = 88 / OFFICE_W;
      if (!role.player) {
        const seat = BENCHES[bench.indexOf(target.id) % 2];
        return { id: target.id, zone: `yard-bench-${role.slot}`, floor: 0, x: seat.x / OFFICE_W, y: seat.y / OFFICE_H, size };
      }
      const at = this.destinations.get(target.id) ?? this.formationPoint(target.id);
      return { id: target.id, zone: `yard-${role.team}-${role.slot}`, floor: 0, x: at.x / OFFICE_W, y: at.y / OFFICE_H, size };
    });
  }

  /** A player's place in its team's formation. */
  formationPoint(id: string): Point {
    const role = this.roles.get(id);
    if (!role) return courtPoint(0.5, 0.5);
    if (role.keeper) return courtPoint(role.team === 0 ? 0.08 : 0.92, 0.52);
    const mates = [...this.roles.entries()]
      .filter(([, r]) => r.team === role.team && r.player && !r.keeper)
      .sort((a, b) => a[1].slot - b[1].slot)
      .map(([mate]) => mate);
    const k = mates.indexOf(id);
    return courtPoint(role.team === 0 ? 0.29 : 0.71, (k + 1) / (mates.length + 1));
  }

  preventsDeparture(id: string): boolean {
    return this.protectedIds.has(id);
  }

  team(id: string): 0 | 1 | undefined {
    return this.roles.get(id)?.team;
  }

  role(id: string): YardRole | undefined {
    return this.roles.get(id);
  }

  // The game.
  phase: GamePhase = "waiting";
  score: [number, number] = [0, 0];
  private phaseAt = 0;
  private carrier: string | null = null;
  private receiver: string | null = null;
  private passes = 0;
  private cycle = 0;
  private kickoffTeam: 0 | 1 = 0;
  private shooter: 0 | 1 = 0;
  private ballAt: Point = { ...CENTRE };
  private roll = 0;
  private aim: Point = { ...CENTRE };
  private lastStep: number | null = null;
  private quiet = false;

  private setPhase(phase: GamePhase, now: number): void {
    this.phase = phase;
    this.phaseAt = now;
  }

  private players(): [string, YardRole][] {
    return [...this.roles.entries()].filter(([, r]) => r.player).sort((a, b) => a[1].slot - b[1].slot);
  }

  private teamPlayers(team: 0 | 1): string[] {
    return this.players().filter(([, r]) => r.team === team).map(([id]) => id);
  }

  private destinationsFor(now: number): void {
    if (this.phase === "goal") return;
    this.destinations.clear();
    for (const team of [0, 1] as const) {
      this.teamPlayers(team).forEach((id, i) => {
        const role = this.roles.get(id)!;
        let at = this.formationPoint(id);
        if (!role.keeper) at = { x: at.x + 80 * Math.sin(this.cycle + i), y: at.y + 18 * Math.cos(this.cycle + i) };
        if (id === this.carrier && !role.keeper) at = courtPoint(team === 0 ? 0.79 : 0.21, 0.5 + 0.12 * Math.sin(this.cycle));
        this.destinations.set(id, at);
      });
    }
    this.destinationsAt = now;
  }

  private destinationsAt: number | null = null;

  /** One frame of the game with the players' positions (canvas px). */
  step(now: number, poses: ReadonlyMap<string, Point>, quiet: boolean): void {
    const dt = this.lastStep === null ? 0 : Math.min(0.12, Math.max(0, now - this.lastStep) / 1000);
    this.lastStep = now;
    this.quiet = quiet;
    if (quiet) {
      this.ballAt = { ...CENTRE };
      this.roll = 0;
      this.setPhase("waiting", now);
      this.carrier = null;
      this.receiver = null;
      this.destinations.clear();
      this.destinationsAt = null;
      return;
    }
    const players = this.players();
    const isPlayer = (id: string | null) => id !== null && players.some(([p]) => p === id);
    const ready = players.length >= 2 && players.every(([id]) => {
      const pose = poses.get(id);
      return pose !== undefined && inCourt(pose, 12);
    });
    if (!ready || (this.carrier !== null && !isPlayer(this.carrier)) || (this.receiver !== null && !isPlayer(this.receiver))) {
      if (this.phase !== "waiting") this.setPhase("waiting", now);
      this.carrier = null;
      this.receiver = null;
    }
    if (this.phase === "goal" && now - this.phaseAt >= GOAL_MS) {
      this.kickoffTeam = this.shooter === 0 ? 1 : 0;
      this.setPhase("waiting", now);
    }
    if (this.phase === "waiting" && ready) {
      const takers = this.teamPlayers(this.kickoffTeam).filter((id) => !this.roles.get(id)!.keeper).sort();
      this.carrier = takers.length > 0 ? takers[this.cycle % takers.length] : players[0][0];
      this.receiver = null;
      this.passes = 0;
      this.aim = { ...CENTRE };
      this.setPhase("restart", now);
    }
    if (this.destinations.size === 0 || this.destinationsAt === null || now - this.phaseAt <= 100) this.destinationsFor(now);
    if (this.phase === "waiting" || this.phase === "goal") return;

    const carrierTeam = this.carrier ? this.roles.get(this.carrier)?.team ?? 0 : 0;
    const foot = (id: string | null) => (id ? poses.get(id) ?? this.ballAt : this.ballAt);
    if (this.phase === "dribble") {
      const at = foot(this.carrier);
      this.aim = { x: at.x + (carrierTeam === 0 ? 26 : -26), y: at.y + 4 };
      if (now - this.phaseAt >= DRIBBLE_MS) {
        const mates = this.teamPlayers(carrierTeam).filter((id) => id !== this.carrier && !this.roles.get(id)!.keeper);
        if (this.passes < 2 && mates.length > 0) {
          this.receiver = mates[this.cycle % mates.length];
          this.passes += 1;
          this.aim = { ...foot(this.receiver) };
          this.setPhase("pass", now);
        } else {
          this.shooter = carrierTeam;
          this.kickoffTeam = carrierTeam;
          this.cycle += 1;
          const goalU = carrierTeam === 0 ? 1 : 0;
          this.aim = this.cycle % 4 === 0 ? courtPoint(goalU, -0.025) : courtPoint(goalU, 0.52);
          this.setPhase("shot", now);
        }
      }
    }
    const speed = this.phase === "dribble" ? 112 : this.phase === "shot" ? 420 : 300;
    const stepPx = speed * dt;
    const gap = Math.hypot(this.aim.x - this.ballAt.x, this.aim.y - this.ballAt.y);
    const moved = Math.min(gap, stepPx);
    if (gap > 0) {
      this.ballAt = { x: this.ballAt.x + ((this.aim.x - this.ballAt.x) / gap) * moved, y: this.ballAt.y + ((this.aim.y - this.ballAt.y) / gap) * moved };
      this.roll += moved / 12;
    }
    const reached = gap <= stepPx + 2;
    if (this.phase === "pass" && reached) {
      this.carrier = this.receiver;
      this.receiver = null;
      this.setPhase("dribble", now);
    } else if (this.phase === "restart") {
      const at = foot(this.carrier);
      if (reached) this.aim = { ...at };
      if (Math.hypot(at.x - this.ballAt.x, at.y - this.ballAt.y) <= 8) this.setPhase("dribble", now);
    } else if (this.phase === "shot" && reached) {
      if (inCourt(this.ballAt, -1)) {
        this.score[this.shooter] += 1;
        this.setPhase("goal", now);
      } else {
        this.aim = courtPoint(this.shooter === 0 ? 0.96 : 0.04, 0.05);
        this.setPhase("restart", now);
      }
    }
    if ((this.phase as GamePhase) !== "restart" && (this.phase as GamePhase) !== "goal" && !inCourt(this.ballAt, -2)) {
      const r = 220 - (140 * (Math.min(580, Math.max(220, this.ballAt.y)) - 220)) / 360;
      const y = Math.min(580, Math.max(220, this.ballAt.y));
      this.aim = { x: Math.min(OFFICE_W - r, Math.max(r, this.ballAt.x)), y };
      this.setPhase("restart", now);
    }
  }

  ball(): { x: number; y: number; roll: number; phase: GamePhase; score: [number, number]; visible: boolean } {
    const visible = this.players().length > 0;
    if (this.quiet) return { ...CENTRE, roll: 0, phase: this.phase, score: [...this.score] as [number, number], visible };
    return { ...this.ballAt, roll: this.roll, phase: this.phase, score: [...this.score] as [number, number], visible };
  }

  /** What a roster member does: high-five after its team's goal, keep goal, play, or cheer from the bench. */
  action(id: string): "highfive" | "catch" | "futsal" | "cheer" | undefined {
    const role = this.roles.get(id);
    if (!role) return undefined;
    if (!role.player) return "cheer";
    if (this.phase === "goal" && role.team === this.shooter) return "highfive";
    return role.keeper ? "catch" : "futsal";
  }

  reset(): void {
    this.phase = "waiting";
    this.carrier = null;
    this.receiver = null;
    this.lastStep = null;
    this.destinationsAt = null;
    this.firstSeen.clear();
    this.slots.clear();
    this.protectedIds.clear();
    this.roles.clear();
    this.destinations.clear();
  }
}
