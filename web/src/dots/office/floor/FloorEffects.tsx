import type { RefObject } from "react";
import { plushHandSvg } from "../../avatar/avatar";
import type { OfficeMember } from "../../officeMember";
import type { OfficeBuilding } from "../building/building";
import { OFFICE_H, type OfficeFloor } from "../building/layout";
import type { SocialActivity } from "../engine/floorEngine";
import { fireworksBursts, LAUNCH, machineSteam, TEAM_COLORS, type deskLamps, type deskRewards } from "../effects";
import { STATE_COLORS } from "../MemberFigure";
import { boardProps, planeAt, planeFlight, type clapHands } from "../socialProps";
import type { Placed } from "./placement";
import { REWARD_ICONS } from "./rewardIcons";

export type FirePoint = (id: string) => { x: number; y: number; w: number; h: number } | null;

/**
 * What happens around the members of a floor: queue numbers, the coffee
 * machine's steam, fires and fireworks, the games' props, clapping mittens,
 * desk lamps and rewards, and the yard's team rings and ball. Particles are
 * drawn as far as `grants` allows.
 */
export function FloorEffects({ floor, scale, placed, members, grants, fires, extinguished, fireworks, firePoint, social, claps, lamps, rewards, quiet, now, building, els, ballEl }: {
  floor: OfficeFloor;
  scale: number;
  placed: readonly Placed[];
  members: ReadonlyMap<string, OfficeMember>;
  grants: ReadonlyMap<string, number>;
  fires: ReadonlySet<string>;
  extinguished: ReadonlySet<string>;
  fireworks: ReadonlySet<string>;
  firePoint: FirePoint;
  social: readonly SocialActivity[];
  claps: ReturnType<typeof clapHands>;
  lamps: ReturnType<typeof deskLamps>;
  rewards: ReturnType<typeof deskRewards>;
  quiet: boolean;
  now: number;
  building: OfficeBuilding;
  els: RefObject<Map<string, HTMLElement>>;
  ballEl: RefObject<HTMLSpanElement | null>;
}) {
  // The games' props: cards and die, a paper plane in flight.
  const board = social.map((a) => boardProps(a, now)).find((b) => b !== null) ?? null;
  const planes = social.flatMap((a) => planeFlight(a, now) ?? []);
  const ball = floor === 0 ? building.yard.ball() : null;
  return (
    <>
      {floor === 1 && placed.filter((p) => p.member.state === "queue").map((p, i) => (
        <span key={`q-${p.member.id}`} className="dot-queue-badge" style={{ position: "absolute", left: p.x - 10, top: p.y - p.size - 22, zIndex: 6000, background: STATE_COLORS.queue, color: "#fff", borderRadius: 10, padding: "0 6px", fontSize: 12 }}>
          {p.member.queuePos ?? i + 1}
        </span>
      ))}
      {floor === 1 && machineSteam(grants.get("machine") ?? 0).map((puff, i) => (
        <span key={`steam-${i}`} className="dot-steam" aria-hidden="true" style={{ left: (puff.x - puff.width / 2) * scale, top: puff.y * scale, width: puff.width * scale, animationDelay: `${puff.delay}s` }} />
      ))}
      {placed.filter((p) => fires.has(p.member.id)).map((p) => {
        const at = firePoint(p.member.id) ?? { x: p.x / scale, y: p.y / scale - 0.5 * p.size / scale, w: 0.48 * 106, h: 0.62 * 106 };
        const out = extinguished.has(p.member.id);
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
        const launcher = placed.find((p) => fireworks.has(p.member.id));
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
    </>
  );
}
