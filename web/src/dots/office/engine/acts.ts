import { unitHash as hash } from "../building/hash";
import { SLEEPY_MS, type EngineInput, type Trip } from "./agent";

/*
 * What a member is seen doing: at its seat, at the end of a trip, and the
 * blink of its eyes.
 */

const SPOT_ACTS: Readonly<Record<string, string>> = {
  coffee: "coffee", window: "window", plant: "plant", lounge: "lounge", shelf: "shelf", front: "wave",
  meet: "chat", board: "board", rack: "rack", buddy: "chat",
};

export function tripAct(trip: Trip): string {
  if (trip.forced === "touch" || trip.forced === "social") return trip.act ?? "chat";
  if (trip.forced === "fire") return "extinguish";
  if (trip.forced === "done") return "celebrate";
  return SPOT_ACTS[trip.spot.kind] ?? "chat";
}

/** What a member does at its seat. */
export function homeAct(input: Pick<EngineInput, "id" | "state" | "chief" | "kind" | "restMs">, now: number, stateSince: number): string {
  if (input.state === "error") return "error";
  if (input.chief) return "paper";
  if (input.state === "ask") return "approval";
  if (input.state === "queue") return "queue";
  if (input.state === "work") {
    const t = now - stateSince;
    const b = (t + 45_000 * hash(input.id, "break")) % 120_000;
    if (t >= 180_000 && b < 4_200) return "stretch";
    if (t >= 180_000 && b < 8_400) return "water";
    return input.kind ?? "type";
  }
  if (input.restMs >= SLEEPY_MS) return "sleep";
  const picks = ["coffee", "newspaper", "phone", "window"];
  return picks[Math.floor(hash(input.id, Math.floor(now / 18_000), "rest") * picks.length)];
}

/** How open the eyes are: a short blink once in every 7 s window. */
export function blinkOf(id: string, now: number): number {
  const w = Math.floor(now / 7_000);
  const at = 600 + 5_400 * hash(id, w, "blink");
  const t = now - w * 7_000 - at;
  if (t < 0 || t >= 180) return 1;
  if (t < 80) return 1 - (0.9 * t) / 80;
  return 0.1 + (0.9 * (t - 80)) / 100;
}
