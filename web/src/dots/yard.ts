import type { OfficeMember } from "./officeMember";
import { OFFICE_H, OFFICE_W, courtPoint, type Point } from "./officeLayout";
import type { Seat } from "./officeSeating";

/*
 * The yard roster: members idle for a while go out to play futsal together,
 * dealt into two teams with a bench; a lone idler stays in. Members on the
 * roster (or, with two or more idlers, every idler) are protected from
 * clocking out.
 */

export type YardMember = Pick<OfficeMember, "id" | "state" | "background" | "idleKnown" | "activeAt">;

const JOIN_IDLE_MS = 120_000;
const STAY_IDLE_MS = 90_000;
const MAX_ROSTER = 12;
const BENCHES: readonly Point[] = [{ x: 240, y: 744 }, { x: 1420, y: 744 }];

export interface YardRole {
  team: 0 | 1;
  slot: number;
  player: boolean;
  keeper: boolean;
}

export class YardRoster {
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

  reset(): void {
    this.firstSeen.clear();
    this.slots.clear();
    this.protectedIds.clear();
    this.roles.clear();
    this.destinations.clear();
  }
}
