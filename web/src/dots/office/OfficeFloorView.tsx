"use client";

import { useCallback, useEffect, useReducer, useRef, useState, type CSSProperties } from "react";
import { memberKind } from "./building/hash";
import { floorZones, OFFICE_H, OFFICE_W, type OfficeFloor } from "./building/layout";
import { VoicePicker } from "../voice/VoiceControls";
import { placeBubbles, type BubbleVariant, type PlacedBubble } from "./bubbles";
import { edgeArrow, edges, type CameraMember, type ViewMode } from "./camera";
import { LEGEND_ORDER, MemberFigure, shownAct, STATE_COLORS } from "./MemberFigure";
import { radialItems } from "./radial";
import { RadialMenu, StatusCard } from "./RadialMenu";
import { deskLamps, deskRewards, firePlace, lunchFood } from "./effects";
import { freeLeft, grantParticles, heatStage, liveMembers, particleBudget, particleRequests, stageSize, type Size } from "./stage";
import { statusRows, stayText } from "./status";
import { boardProps, clapHands, planeFlight } from "./socialProps";
import { useOfficeCamera } from "./useOfficeCamera";
import { FloorEffects } from "./floor/FloorEffects";
import { FloorScenery, floorPicture, officeClockHands } from "./floor/FloorScenery";
import type { FloorShared } from "./floor/shared";
import { NameTagLayer } from "./floor/NameTagLayer";
import { floorBubbles, placeMembers, type Placed } from "./floor/placement";
import { useMemberActions } from "./floor/useMemberActions";
import { useNameTags } from "./floor/useNameTags";
import { writeTransform } from "./floor/writeTransform";

export { LEGEND_ORDER };
export { officeClockHands } from "./floor/FloorScenery";
export type { FloorShared } from "./floor/shared";

const LAYER_ORDER: Record<string, number> = { ask: 3000, done: 2000 };


export interface OfficeFloorViewProps {
  floor: OfficeFloor;
  stacked: boolean;
  mode: ViewMode;
  viewport: Size;
  flash: boolean;
  floorsShown: number;
  shared: FloorShared;
}

/** One floor of the office with its layers, members, tags, bubbles and menu. */
export function OfficeFloorView({ floor, stacked, mode, viewport, flash, floorsShown, shared }: OfficeFloorViewProps) {
  const { building, members, daylight, quiet, reduced, texts } = shared;
  // A floor is drawn again by itself when a time it shows changes (the view clock), so it reads the clock afresh.
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const now = shared.clock();
  const stage = stageSize(viewport, stacked);
  const scale = stage.w / OFFICE_W;
  const night = daylight.nightMix >= 0.5;
  const seats = building.visible(floor);
  const placed = placeMembers(building, seats, members, stage, reduced);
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

  const els = useRef(new Map<string, HTMLElement>());
  // The camera: a target from this render, eased every frame.
  const camMembers: CameraMember[] = placed.map((p) => ({ state: p.member.state, x: p.x / stage.w, y: p.y / stage.h, size: p.size / stage.w }));
  const camera = useOfficeCamera(stage, viewport, mode, camMembers, { stacked, reduced, awake: shared.awake, frozen: shared.menuOpen, wake: shared.wake });
  const shown = camera.shown;
  const { hovered, menu, menuMember, card, notice, actions, onPick, closeMenu, closeCard } = useMemberActions({ shared, members, building, floor, scale, els, stageEl: camera.stageEl, camera: camera.current });

  // Bubbles, placed once per render.
  const previousBubbles = useRef(new Map<string, BubbleVariant>());
  const socialOn = engineHere && !reduced ? engineHere.socialActivities() : [];
  const { requests, lines, faces, bodies, monitors } = floorBubbles({ building, floor, placed, night, scale, now, social: socialOn, touches, notice, weather: shared.weather, lang: shared.lang, texts });
  const left = freeLeft(stacked);
  const bubbles: PlacedBubble[] = placeBubbles(requests, { stage, freeLeft: left, faces, bodies, thoughts: [], monitors, previous: previousBubbles.current });
  useEffect(() => {
    previousBubbles.current = new Map(bubbles.map((b) => [b.id, b.variant]));
  });
  const tagInput = placed.map((p) => ({
    id: p.member.id, state: p.member.state, name: p.member.identity.name, stay: stayText(now - shared.stay.since(p.member, now), shared.lang),
    feet: { x: p.x, y: p.y }, bodyHalf: 0.36 * p.size,
  }));
  const nameTags = useNameTags(tagInput, { stage, freeLeft: left, bubbles, bodies });
  const tags = nameTags.tags;
  const [arrows, setArrows] = useState<{ id: string; x: number; y: number; angle: number; label: string }[]>([]);

  // Per-frame: members follow their poses, bubbles and tags follow their members, the camera eases.
  const lastFrame = useRef<number | null>(null);
  const positions = useRef(new Map<string, { x: number; y: number }>());
  positions.current = new Map(placed.map((p) => [p.member.id, { x: p.x, y: p.y }]));
  const sizes = useRef(new Map<string, number>());
  sizes.current = new Map(placed.map((p) => [p.member.id, p.size]));
  const lastArrows = useRef(0);
  const elevatorFloor = floor !== 0;
  const liftKey = useCallback((): string => {
    if (floor === 0) return "";
    const lift = building.elevator(floor);
    return `${lift.display}|${lift.direction}|${lift.phase}|${Math.round(lift.open * 50)}`;
  }, [building, floor]);
  const ballEl = useRef<HTMLSpanElement | null>(null);
  const frameKey = `floor-${floor}`;
  const { anchors: tagAnchors, follow: followTags } = nameTags;
  const { current: cameraNow, step: stepCamera } = camera;
  const drawnAt = useRef(new Map<string, { x: number; y: number }>());
  // Arrows and the lift are brought up to date after every render and while anything moves.
  const arrowsDue = useRef(true);
  arrowsDue.current = true;
  const liftShown = useRef("");
  const lastLift = useRef(-Infinity);
  const update = useCallback((frameMs: number): boolean => {
    const gap = lastFrame.current === null ? 16 : frameMs - lastFrame.current;
    // The first frame after the loop slept starts afresh instead of easing over the whole pause.
    const dt = gap > 250 ? 0.016 : gap / 1000;
    lastFrame.current = frameMs;
    let moved = false;
    let busy = false;
    const now = new Map<string, { x: number; y: number }>();
    for (const [id, at] of positions.current) {
      const pose = building.poseOf(id);
      if (!pose) continue;
      const size = sizes.current.get(id) ?? 0;
      const x = pose.x * stage.w;
      const y = pose.y * stage.h;
      now.set(id, { x, y });
      const drawn = drawnAt.current.get(id);
      if (!drawn || drawn.x !== x || drawn.y !== y) {
        busy = true;
        drawnAt.current.set(id, { x, y });
      }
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
      if (ball.visible) busy = true;
    }
    // Name tags are placed again, at most every 120 ms, while members move; until then the floor is not at rest.
    if (moved) {
      followTags(now, frameMs);
      busy = true;
    }
    if (stepCamera(dt)) busy = true;
    if (busy) arrowsDue.current = true;
    if (elevatorFloor && frameMs - lastLift.current >= 50) {
      // The lift's doors and display, at most every 50 ms.
      lastLift.current = frameMs;
      if (liftKey() !== liftShown.current) redraw();
    }
    if (stacked) arrowsDue.current = false;
    if (arrowsDue.current && frameMs - lastArrows.current >= 120 && cameraNow.current) {
      lastArrows.current = frameMs;
      arrowsDue.current = busy;
      const c = cameraNow.current;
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
    return busy || arrowsDue.current;
  }, [building, stage.w, stage.h, stacked, members, viewport, texts, floor, tagAnchors, followTags, cameraNow, stepCamera, elevatorFloor, liftKey]);
  useEffect(() => {
    shared.registerFrame(frameKey, update);
    return () => shared.registerFrame(frameKey, null);
  }, [shared, frameKey, update]);

  const edge = stacked ? null : edges(shown, stage, viewport);
  const lampMembers = placed.map((p) => {
    const seat = seats.find((x) => x.id === p.member.id);
    return { id: p.member.id, state: p.member.state, zone: seat?.zone ?? "", desk: shared.desks.get(p.member.id), chief: seat?.zone === "lead" };
  });
  const lamps = floor === 0 ? [] : deskLamps(floor, lampMembers, night, live);
  const rewards = floor === 0 ? [] : deskRewards(floor, lampMembers.map((m, i) => ({ ...m, level: placed[i].member.profile?.level ?? 0, title: placed[i].member.profile?.title })), night);
  const sprayOf = (id: string, p: Placed): { dx: number; dy: number; puffs: number } | null => {
    const pose = building.poseOf(id);
    if (!pose?.fireId || pose.act !== "extinguish") return null;
    const fire = firePoint(pose.fireId);
    if (!fire) return null;
    return { dx: fire.x * scale - p.x, dy: (fire.y - fire.h / 2) * scale - p.y, puffs: grants.get(`spray:${id}`) ?? 0 };
  };
  const usedZones = new Set(seats.map((s) => s.zone));
  const elevator = floor === 0 ? null : building.elevator(floor);
  const cardMember = card ? members.get(card.id) : undefined;
  const noticeLine = notice && notice.until > now && !bubbles.some((b) => b.id === notice.id && b.variant !== "chip") ? texts.t(notice.key) : null;

  // Clapping mittens replace their members' arms.
  const claps = clapHands(socialOn, new Map(placed.map((p) => [p.member.id, { x: p.x / scale, y: p.y / scale }])), now);
  const clappers = new Set(claps.map((c) => c.id));

  // What this floor shows of the time: its lines, stays, tool kinds, the props of touches and games, the wall clock.
  // The view clock compares it every tick and draws the floor again only when it changed.
  const timeShown = (at: number): string => {
    const touching = engineHere ? engineHere.touch.all() : [];
    const said = floorBubbles({ building, floor, placed, night, scale, now: at, social: socialOn, touches: touching, notice, weather: shared.weather, lang: shared.lang, texts });
    return JSON.stringify([
      said.requests.map((r) => [r.id, r.text, r.chip, r.icon, r.direct]),
      placed.map((p) => [memberKind(p.member.state, p.member.tool, at), stayText(at - shared.stay.since(p.member, at), shared.lang)]),
      touching.filter((a) => a.end > at).map((a) => `${a.id}:${a.kind}:${lunchFood(a, members.get(a.id)?.state ?? "rest", reduced, at).join(",")}`),
      socialOn.map((a) => [a.id, a.startAt !== null && a.startAt <= at, boardProps(a, at), planeFlight(a, at)]),
      clapHands(socialOn, new Map(placed.map((p) => [p.member.id, { x: p.x / scale, y: p.y / scale }])), at).map((c) => c.id),
      notice !== null && notice.until > at,
      officeClockHands(at),
    ]);
  };
  const timeRef = useRef({ shown: "", at: timeShown });
  timeRef.current = { shown: timeShown(now), at: timeShown };
  liftShown.current = liftKey();
  useEffect(() => {
    shared.registerClock(frameKey, () => {
      const time = timeRef.current;
      if (time.at(shared.clock()) !== time.shown) redraw();
    });
    return () => shared.registerClock(frameKey, null);
  }, [shared, frameKey]);
  // A render of this floor alone (a hover, a notice, the clock) may start something: the loop looks once.
  useEffect(() => {
    shared.wake();
  });

  const stageStyle: CSSProperties = {
    position: "absolute", left: 0, top: 0, width: stage.w, height: stage.h, transformOrigin: "0 0",
    transform: `translate(${shown.x}px, ${shown.y}px) scale(${shown.zoom})`,
  };
  return (
    <div className={`dot-office-floor${flash ? " flash" : ""}`} data-floor={floor} role="group" aria-label={texts.t("pg_office")}
      style={{ position: "relative", width: viewport.w, height: viewport.h, overflow: "hidden", background: "#20242f" }}
      onPointerMove={camera.onPointerMove} onPointerLeave={camera.onPointerLeave}
    >
      <div ref={camera.stageEl} className="dot-office-stage" style={stageStyle}>
        <FloorScenery floor={floor} stage={stage} scale={scale} daylight={daylight} weather={shared.weather} weatherGrant={grants.get("weather") ?? 0}
          slideFrom={shared.slideFrom} reduced={reduced} usedZones={usedZones} elevator={elevator} now={now} />
        <FloorEffects floor={floor} scale={scale} placed={placed} members={members} grants={grants} fires={shared.fires} extinguished={shared.extinguished}
          fireworks={shared.fireworks} firePoint={firePoint} social={socialOn} claps={claps} lamps={lamps} rewards={rewards} quiet={quiet} now={now}
          building={building} els={els} ballEl={ballEl} />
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
        <NameTagLayer tags={tags} members={members} anchors={tagAnchors} replaced={nameTags.replaced} els={els} />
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
        <div className="dot-minimap" role="img" aria-label={texts.t("pg_minimap")} style={{ position: "absolute", right: 8, bottom: 8, width: 120, height: 68, border: "1px solid #fff8", background: `url(${floorPicture(floor, false)}) center / cover` }}>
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
