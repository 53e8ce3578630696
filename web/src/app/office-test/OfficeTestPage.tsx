"use client";

import { useEffect, useMemo, useState } from "react";
import { invokeDesktopStrict } from "@/bridge";
import type { DotState, OfficeMember } from "@/dots/officeMember";
import { officeMember } from "@/dots/office/fixtures";
import { OfficeView } from "@/dots/office/OfficeView";
import { refreshWeather, setWeatherDeps } from "@/dots/office/weather";

/**
 * The office with scripted members, a pinned clock and a pinned weather, for
 * end-to-end screenshots and the frame benchmark. It shows anything only
 * where the test build's echo command answers, so a release build serves an
 * empty page here.
 * Query: `n` members (default 12); `states` comma list cycled over them
 * (default all six); `at` the office time HH:MM on 21 June 2026 (default
 * 12:30); `speed` how many times faster the clock runs (default 1; 0 stops
 * it); `weather` clear, rain or snow; `change` scripted changes
 * "index:state@ms[:tool]" after the page opened (comma separated); `idle`
 * seconds the resting and done members have been idle (default 60);
 * `levels` profile levels cycled over the members (each with the shell
 * title); `ctx` context token counts cycled over them.
 * `window.__zebOffice` holds the animation-frame stamps and the view's
 * render count for the benchmark, and `change(index, state, tool?)` applies
 * a change when a test asks for it.
 */

const STATES: DotState[] = ["rest", "work", "ask", "queue", "done", "error"];
const WEATHER_CODES = { clear: 0, rain: 63, snow: 75 } as const;

interface Change {
  index: number;
  state: DotState;
  at: number;
  tool: string | null;
}

function parseChanges(text: string | null): Change[] {
  if (!text) return [];
  return text.split(",").flatMap((item) => {
    const m = /^(\d+):(rest|work|ask|queue|done|error)@(\d+)(?::(.+))?$/.exec(item.trim());
    return m ? [{ index: Number(m[1]), state: m[2] as DotState, at: Number(m[3]), tool: m[4] ?? null }] : [];
  });
}

declare global {
  interface Window {
    __zebOffice?: { frames: number[]; renders: number; reset(): void; change(index: number, state: DotState, tool?: string): void };
  }
}

export function OfficeTestPage() {
  const [allowed, setAllowed] = useState<boolean | null>(null);
  const query = useMemo(() => new URLSearchParams(typeof window === "undefined" ? "" : window.location.search), []);
  const count = Math.min(60, Math.max(0, Number(query.get("n") ?? 12)));
  const states = (query.get("states") ?? STATES.join(",")).split(",").filter((s): s is DotState => (STATES as string[]).includes(s));
  const [hh, mm] = (query.get("at") ?? "12:30").split(":").map(Number);
  const base = Date.UTC(2026, 5, 21, 0, 0) - 9 * 3_600_000 + ((hh || 0) * 60 + (mm || 0)) * 60_000;
  const speed = Number(query.get("speed") ?? 1);
  const changes = useMemo(() => parseChanges(query.get("change")), [query]);
  const [opened] = useState(() => (typeof performance === "undefined" ? 0 : performance.now()));
  const clock = useMemo(() => () => base + (performance.now() - opened) * speed, [base, opened, speed]);
  const [elapsed, setElapsed] = useState(0);
  // Changes the test asks for at a moment of its choosing, applied after the scripted ones.
  const [asked, setAsked] = useState<Change[]>([]);
  const idleMs = Math.max(0, Number(query.get("idle") ?? 60)) * 1_000;
  const levels = (query.get("levels") ?? "").split(",").filter(Boolean).map(Number);
  const tokens = (query.get("ctx") ?? "").split(",").filter(Boolean).map(Number);
  const [desks] = useState(() => new Map<string, string>());

  useEffect(() => {
    invokeDesktopStrict("zk_test_echo", { value: 1 }).then(
      (answer) => {
        if (answer !== null) {
          // The pinned weather is in place before the office mounts and asks for it.
          const kind = (query.get("weather") ?? "clear") as keyof typeof WEATHER_CODES;
          const code = WEATHER_CODES[kind] ?? 0;
          setWeatherDeps({ fetch: async () => new Response(JSON.stringify({ current: { weather_code: code, is_day: 1 } })), now: clock });
          void refreshWeather();
        }
        setAllowed(answer !== null);
      },
      () => setAllowed(false),
    );
  }, [query, clock]);

  useEffect(() => {
    if (!allowed) return;
    const record = {
      frames: [] as number[], renders: 0, reset() { this.frames = []; this.renders = 0; },
      change(index: number, state: DotState, tool?: string) { setAsked((list) => [...list, { index, state, at: 0, tool: tool ?? null }]); },
    };
    window.__zebOffice = record;
    let frame = requestAnimationFrame(function stamp(t) {
      record.frames.push(t);
      if (record.frames.length > 20_000) record.frames.splice(0, 10_000);
      frame = requestAnimationFrame(stamp);
    });
    const timers = changes.map((c) => setTimeout(() => setElapsed((e) => Math.max(e, c.at)), c.at));
    return () => {
      cancelAnimationFrame(frame);
      timers.forEach(clearTimeout);
    };
  }, [allowed, changes]);

  const members: OfficeMember[] = useMemo(() => {
    const list = Array.from({ length: count }, (_, i) => officeMember(i, states[i % Math.max(1, states.length)] ?? "rest", {
      activeAt: base - idleMs, statusSince: base - (i + 1) * 7 * 60_000,
      contextTokens: tokens.length > 0 ? tokens[i % tokens.length] || null : null,
      profile: levels.length > 0 ? { level: levels[i % levels.length], title: "shell", personality: [], done: 40, progress: 0.5, topTools: [{ category: "shell", count: 40 }], spots: {}, lines: [] } : undefined,
    }));
    // Queued members stand in line in list order.
    let place = 0;
    for (const m of list) if (m.state === "queue") m.queuePos = ++place;
    for (const c of [...changes.filter((c) => c.at <= elapsed), ...asked]) {
      if (!list[c.index]) continue;
      list[c.index] = { ...list[c.index], state: c.state, tool: c.tool ? { name: "Bash" } : list[c.index].tool, doing: c.tool ? { label: "Bash", text: c.tool } : null, statusSince: null };
    }
    return list;
  }, [count, states.join(","), base, changes, elapsed, asked, idleMs, levels.join(","), tokens.join(",")]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!allowed) return <main data-testid="office-test-closed" />;
  return (
    <main data-testid="office-test" style={{ height: "100vh", display: "flex", flexDirection: "column", background: "#161922", color: "#eee" }}>
      <OfficeView members={members} onSelect={() => {}} speaking={null} onVoice={() => {}} desks={desks} now={clock} onRoom={() => {}} onRendered={() => {
        if (window.__zebOffice) window.__zebOffice.renders += 1;
      }} />
    </main>
  );
}
