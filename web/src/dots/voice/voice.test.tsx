import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { changeLang } from "@/i18n/lang";
import { installFakeHost } from "@/test/fakeHost";
import { listToasts, resetToastsForTests } from "@/ui/toasts";
import type { DotState } from "../officeMember";
import { fnv1aUtf8, voiceLineFor, type VoiceEvent } from "./lines";
import { useDotVoice, voiceState, voiceTesting, type VoicePlayback } from "./playback";
import { VoiceQueue } from "./queue";
import { SpeakingMark, VoicePicker, VoiceToggle } from "./VoiceControls";

/*
 * Voice playback with fake timers, a fake host (dot_speak and the voice list)
 * and a fake player whose sounds start and end when the test says so.
 */

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  promise.catch(() => {});
  return { promise, resolve, reject };
}

interface FakeSound {
  url: string;
  started: Deferred<void>;
  ended: Deferred<void>;
  paused: boolean;
}

let sounds: FakeSound[] = [];
let speakReplies: Deferred<unknown>[] = [];
let speakCalls: { panelId: string; text: string }[] = [];
let host: ReturnType<typeof installFakeHost>;

function fakePlayer(url: string): VoicePlayback {
  const sound: FakeSound = { url, started: deferred(), ended: deferred(), paused: false };
  sounds.push(sound);
  return { started: sound.started.promise, ended: sound.ended.promise, pause: () => (sound.paused = true) };
}

const T0 = Date.UTC(2026, 11, 13, 3, 0, 0);

beforeEach(() => {
  vi.useFakeTimers({ now: T0, toFake: ["setTimeout", "setInterval", "clearInterval", "clearTimeout", "Date"] });
  sounds = [];
  speakReplies = [];
  speakCalls = [];
  host = installFakeHost((cmd, args) => {
    if (cmd === "dot_speak") {
      speakCalls.push(args as { panelId: string; text: string });
      const reply = deferred<unknown>();
      speakReplies.push(reply);
      return reply.promise;
    }
    if (cmd === "dot_voice_list") return { pool: [{ id: "v1", name: "Ari" }, { id: "v2", name: "Bo" }, { id: "v3", name: "Cy" }], assigned: { other: "v2" } };
    if (cmd === "dot_voice_set") return null;
    return null;
  });
  voiceTesting.reset();
  voiceTesting.setPlayer(fakePlayer);
  resetToastsForTests();
});

afterEach(() => {
  voiceTesting.setPlayer(null);
  voiceTesting.reset();
  changeLang("ko");
  Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
  vi.useRealTimers();
});

type Item = { panelId: string; state: DotState };

function Panel({ list, visible = true, onVoice }: { list: Item[]; visible?: boolean; onVoice?: (v: ReturnType<typeof useDotVoice>) => void }) {
  const voice = useDotVoice(list, visible);
  onVoice?.(voice);
  return (
    <div>
      <span data-testid="speaking">{voice.speaking ?? ""}</span>
      <SpeakingMark active={voice.speaking !== null} />
      <VoiceToggle enabled={voice.enabled} onChange={voice.setEnabled} />
    </div>
  );
}

const flush = () => act(async () => {
  await vi.advanceTimersByTimeAsync(0);
});
const wait = (ms: number) => act(async () => {
  await vi.advanceTimersByTimeAsync(ms);
});

/** Answers the last dot_speak call with audio and lets its sound start. */
async function answerAndPlay() {
  speakReplies[speakReplies.length - 1].resolve("QUJD");
  await flush();
  sounds[sounds.length - 1].started.resolve();
  await flush();
}

async function endSound() {
  sounds[sounds.length - 1].ended.resolve();
  await flush();
}

describe("VoiceQueue", () => {
  const ev = (panelId: string, kind: VoiceEvent["kind"], at: number): VoiceEvent => ({ panelId, kind, at });

  it("keeps two waiting lines while one plays, drops the older for a third and ages lines out after 8 seconds", () => {
    const q = new VoiceQueue();
    expect(q.push(ev("c", "done", 0), 0)).toBe(true);
    expect(q.next(0)?.panelId).toBe("c");
    q.started(ev("c", "done", 0), 0);
    expect(q.push(ev("a", "done", 100), 100)).toBe(true);
    expect(q.push(ev("b", "done", 100), 100)).toBe(true);
    expect(q.next(200)).toBeNull();
    expect(q.push(ev("d", "ask", 300), 300)).toBe(true);
    expect(q.waiting.map((e) => e.panelId)).toEqual(["b", "d"]);
    q.finish(1000);
    expect(q.next(3999)).toBeNull();
    // b arose at 100 and is more than 8 s old by 8,101.
    expect(q.next(8101)?.panelId).toBe("d");
    expect(q.push(ev("x", "done", 0), 8001)).toBe(false);
  });

  it("holds a panel quiet for 25 seconds after it started to speak, previews excepted", () => {
    const q = new VoiceQueue();
    q.started(ev("a", "ask", 0), 0);
    expect(q.push(ev("a", "error", 10_000), 10_000)).toBe(false);
    expect(q.push(ev("a", "preview", 20_000), 20_000)).toBe(true);
    expect(q.push(ev("a", "done", 25_000), 25_000)).toBe(true);
    expect(q.size).toBe(2);
    q.clear();
    expect(q.size).toBe(0);
  });
});

describe("voiceLineFor", () => {
  it("alternates a Dot's two lines in 3-second steps, starting from the panel's hash", () => {
    const start = fnv1aUtf8("p1") % 2;
    const keys = [["잠깐, 물어볼 게 있어.", "이거 하나만 정해 줄래?"][start], ["잠깐, 물어볼 게 있어.", "이거 하나만 정해 줄래?"][1 - start]];
    expect(voiceLineFor({ panelId: "p1", kind: "ask", at: 0 }, "ko")).toBe(keys[0]);
    expect(voiceLineFor({ panelId: "p1", kind: "ask", at: 2999 }, "ko")).toBe(keys[0]);
    expect(voiceLineFor({ panelId: "p1", kind: "ask", at: 3000 }, "ko")).toBe(keys[1]);
    expect(voiceLineFor({ panelId: "p1", kind: "preview", at: 3000 }, "en")).toBe("Hey, how does my voice sound?");
  });

  it("hashes the UTF-8 bytes", () => {
    expect(fnv1aUtf8("")).toBe(2166136261);
    expect(fnv1aUtf8("a")).toBe(0xe40c292c);
    expect(fnv1aUtf8("é")).not.toBe(fnv1aUtf8("\u00e9".normalize("NFD")));
  });
});

describe("useDotVoice", () => {
  it("says nothing about a Dot first seen already done, then speaks when one turns done and marks it while it plays", async () => {
    const { rerender } = render(<Panel list={[{ panelId: "p1", state: "done" }, { panelId: "p2", state: "work" }]} />);
    await wait(1000);
    expect(speakCalls).toEqual([]);
    rerender(<Panel list={[{ panelId: "p1", state: "done" }, { panelId: "p2", state: "done" }]} />);
    await flush();
    expect(speakCalls).toEqual([{ panelId: "p2", text: voiceLineFor({ panelId: "p2", kind: "done", at: Date.now() }, "ko") }]);
    expect(screen.getByTestId("speaking").textContent).toBe("");
    await answerAndPlay();
    expect(sounds[0].url).toBe("data:audio/mpeg;base64,QUJD");
    expect(screen.getByTestId("speaking").textContent).toBe("p2");
    expect(document.querySelector(".dot-speaking")).not.toBeNull();
    await endSound();
    expect(voiceState().speaking).toBeNull();
    expect(sounds[0].paused).toBe(true);
  });

  it("waits with two finishes while a third line plays and drops the older when one more arrives", async () => {
    const list = (states: DotState[]) => states.map((state, i) => ({ panelId: `p${i}`, state }));
    const { rerender } = render(<Panel list={list(["work", "work", "work", "work"])} />);
    await flush();
    rerender(<Panel list={list(["done", "work", "work", "work"])} />);
    await flush();
    await answerAndPlay();
    rerender(<Panel list={list(["done", "done", "done", "work"])} />);
    await flush();
    rerender(<Panel list={list(["done", "done", "done", "error"])} />);
    await flush();
    expect(voiceTestingWaiting()).toEqual(["p2", "p3"]);
    await endSound();
    await wait(3000);
    expect(speakCalls.map((c) => c.panelId)).toEqual(["p0", "p2"]);
  });

  it("stays silent the second time a panel asks within 25 seconds of speaking, while a preview still speaks", async () => {
    let voice!: ReturnType<typeof useDotVoice>;
    const { rerender } = render(<Panel list={[{ panelId: "p1", state: "work" }]} onVoice={(v) => (voice = v)} />);
    await flush();
    rerender(<Panel list={[{ panelId: "p1", state: "ask" }]} onVoice={(v) => (voice = v)} />);
    await flush();
    await answerAndPlay();
    await endSound();
    await wait(5000);
    rerender(<Panel list={[{ panelId: "p1", state: "error" }]} onVoice={(v) => (voice = v)} />);
    await wait(5000);
    expect(speakCalls).toHaveLength(1);
    act(() => voice.speak({ panelId: "p1", kind: "preview", at: Date.now() }));
    await flush();
    expect(speakCalls[1]).toEqual({ panelId: "p1", text: "안녕, 내 목소리 어때?" });
  });

  it("speaks again when done comes back 30 seconds after the last line, with the line of the new time", async () => {
    const { rerender } = render(<Panel list={[{ panelId: "p1", state: "work" }]} />);
    await flush();
    rerender(<Panel list={[{ panelId: "p1", state: "done" }]} />);
    await flush();
    await answerAndPlay();
    await endSound();
    rerender(<Panel list={[{ panelId: "p1", state: "work" }]} />);
    await wait(30_000);
    rerender(<Panel list={[{ panelId: "p1", state: "done" }]} />);
    await flush();
    expect(speakCalls).toHaveLength(2);
    expect(speakCalls[1].text).toBe(voiceLineFor({ panelId: "p1", kind: "done", at: Date.now() }, "ko"));
  });

  it("stops the sound at once when speech is switched off, and a reply that comes later is never played", async () => {
    const { rerender } = render(<Panel list={[{ panelId: "p1", state: "work" }, { panelId: "p2", state: "work" }]} />);
    await flush();
    rerender(<Panel list={[{ panelId: "p1", state: "done" }, { panelId: "p2", state: "work" }]} />);
    await flush();
    await answerAndPlay();
    expect(voiceState().speaking).toBe("p1");
    fireEvent.click(screen.getByRole("button", { name: "말하기 끄기" }));
    await flush();
    expect(sounds[0].paused).toBe(true);
    expect(voiceState()).toEqual({ enabled: false, speaking: null });
    expect(window.localStorage.getItem("dots.voice")).toBe("off");
    // Switched on again while a fetch of the old epoch is still out.
    fireEvent.click(screen.getByRole("button", { name: "말하기 켜기" }));
    await wait(3000);
    rerender(<Panel list={[{ panelId: "p1", state: "done" }, { panelId: "p2", state: "done" }]} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "말하기 끄기" }));
    speakReplies[1].resolve("QUJD");
    await flush();
    expect(sounds).toHaveLength(1);
  });

  it("does not play a line whose reply arrives after the page was hidden", async () => {
    const { rerender } = render(<Panel list={[{ panelId: "p1", state: "work" }]} />);
    await flush();
    rerender(<Panel list={[{ panelId: "p1", state: "ask" }]} />);
    await flush();
    expect(speakCalls).toHaveLength(1);
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
    speakReplies[0].resolve("QUJD");
    await flush();
    expect(sounds).toHaveLength(0);
    expect(voiceState().speaking).toBeNull();
  });

  it("speaks the English lines when the page is in English", async () => {
    changeLang("en");
    const { rerender } = render(<Panel list={[{ panelId: "p1", state: "work" }]} />);
    await flush();
    rerender(<Panel list={[{ panelId: "p1", state: "ask" }]} />);
    await flush();
    expect(["Quick question for you.", "Can you decide this one for me?"]).toContain(speakCalls[0].text);
  });

  it("drops failed lines silently with one console warning per page, without holding the panel quiet", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { rerender } = render(<Panel list={[{ panelId: "p1", state: "work" }]} />);
    await flush();
    rerender(<Panel list={[{ panelId: "p1", state: "done" }]} />);
    await flush();
    speakReplies[0].reject("daily_cap");
    await flush();
    rerender(<Panel list={[{ panelId: "p1", state: "work" }]} />);
    await wait(3000);
    rerender(<Panel list={[{ panelId: "p1", state: "ask" }]} />);
    await flush();
    expect(speakCalls).toHaveLength(2);
    await answerAndPlay();
    sounds[0].ended.reject(new Error("decode"));
    await flush();
    expect(voiceState().speaking).toBeNull();
    expect(warn.mock.calls.filter((c) => c[0] === "[dots] voice unavailable")).toHaveLength(1);
  });

  it("is silent in a hidden panel and outside the desktop application", async () => {
    const { rerender } = render(<Panel visible={false} list={[{ panelId: "p1", state: "work" }]} />);
    await flush();
    rerender(<Panel visible={false} list={[{ panelId: "p1", state: "done" }]} />);
    await wait(1000);
    expect(speakCalls).toEqual([]);
    delete window.__ZEB_INTERNALS__;
    const other = render(<Panel list={[{ panelId: "p9", state: "work" }]} />);
    other.rerender(<Panel list={[{ panelId: "p9", state: "done" }]} />);
    await wait(1000);
    expect(host.invoke).not.toHaveBeenCalledWith("dot_speak", expect.anything());
    expect(other.container.querySelector(".dot-voice-toggle")).toBeNull();
  });
});

function voiceTestingWaiting(): string[] {
  return voiceTesting.queue().waiting.map((e) => e.panelId);
}

describe("VoicePicker", () => {
  it("offers the automatic voice the back end would use, saves a choice with an undo notice and asks for a preview", async () => {
    const onSpeak = vi.fn();
    render(<VoicePicker panelId="p1" onSpeak={onSpeak} />);
    await flush();
    const select = screen.getByRole("combobox", { name: "목소리" }) as HTMLSelectElement;
    const pool = ["Ari", "Bo", "Cy"];
    expect(select.options[0].textContent).toBe(`자동 · ${pool[fnv1aUtf8("p1") % 3]}`);
    expect([...select.options].slice(1).map((o) => o.textContent)).toEqual(pool);
    expect(select.value).toBe("");
    fireEvent.change(select, { target: { value: "v3" } });
    await flush();
    expect(host.invoke).toHaveBeenCalledWith("dot_voice_set", { panelId: "p1", voiceId: "v3" });
    expect(select.value).toBe("v3");
    expect(onSpeak).toHaveBeenCalledWith({ panelId: "p1", kind: "preview", at: Date.now() });
    const [toast] = listToasts();
    expect(toast).toMatchObject({ message: "동료 목소리를 저장했습니다", actionLabel: "되돌리기", dedupeKey: "voice:p1" });
    await act(async () => {
      await toast.undo!();
    });
    expect(host.invoke).toHaveBeenLastCalledWith("dot_voice_set", { panelId: "p1", voiceId: null });
    expect(select.value).toBe("");
  });

  it("shows nothing when the list fails and keeps the shown choice when saving fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    host.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "dot_voice_list") return { pool: [], assigned: {} };
      return null;
    });
    const { container } = render(<VoicePicker panelId="p1" onSpeak={() => {}} />);
    await flush();
    expect(container.querySelector(".dot-voice-select")).toBeNull();
    host.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === "dot_voice_list") return { pool: [{ id: "v1", name: "Ari" }], assigned: { p2: "v1" } };
      throw "storage_write";
    });
    const onSpeak = vi.fn();
    render(<VoicePicker panelId="p2" onSpeak={onSpeak} />);
    await flush();
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    fireEvent.change(select, { target: { value: "" } });
    await flush();
    expect(select.value).toBe("v1");
    expect(select.disabled).toBe(false);
    expect(onSpeak).not.toHaveBeenCalled();
    expect(listToasts()).toHaveLength(0);
    expect(warn).toHaveBeenCalledWith("[dots] voice unavailable");
  });
});
