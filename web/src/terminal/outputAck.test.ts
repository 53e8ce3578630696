import { describe, expect, it } from "vitest";
import { appendTail, base64ToBytes, bytesToBase64 } from "./bytes";
import { OutputAck } from "./outputAck";

/** A view that parses what it was given only when told to, in order. */
function fakeView() {
  const queue: Array<() => void> = [];
  return {
    write: (cb: () => void) => queue.push(cb),
    parse: (n = queue.length) => queue.splice(0, n).forEach((cb) => cb()),
  };
}

describe("OutputAck", () => {
  it("acknowledges by seq after enough bytes and whenever the view has caught up", () => {
    const sent: number[] = [];
    const ack = new OutputAck((seq) => sent.push(seq), 100);
    const view = fakeView();
    const steps: Array<[string, () => void, number[]]> = [
      ["nothing parsed, nothing sent", () => [1, 2, 3].forEach((s) => view.write(ack.written(s, 40))), []],
      ["two small batches stay below the step", () => view.parse(2), []],
      ["the view caught up: the last seq goes out", () => view.parse(1), [3]],
      ["a large batch is acknowledged while more waits", () => {
        view.write(ack.written(4, 150));
        view.write(ack.written(5, 10));
        view.parse(1);
      }, [3, 4]],
      ["and the rest once parsed", () => view.parse(1), [3, 4, 5]],
    ];
    for (const [what, act, expected] of steps) {
      act();
      expect(sent, what).toEqual(expected);
    }
  });

  it("never leaves parsed output unacknowledged once the view is idle", () => {
    // Whatever the sizes, the last acknowledgement names the last seq, so a
    // back end that held output back always hears that the view caught up.
    for (const sizes of [[1], [500, 1, 1], [99, 1, 99, 1], [0, 0, 0]]) {
      const sent: number[] = [];
      const ack = new OutputAck((seq) => sent.push(seq), 100);
      const view = fakeView();
      sizes.forEach((n, i) => view.write(ack.written(i + 1, n)));
      view.parse();
      expect(sent.at(-1), `sizes ${sizes}`).toBe(sizes.length);
      expect([...sent].sort((a, b) => a - b), "in increasing order").toEqual(sent);
    }
  });

  it("sends nothing after it was stopped", () => {
    const sent: number[] = [];
    const ack = new OutputAck((seq) => sent.push(seq), 100);
    const cb = ack.written(1, 500);
    ack.stop();
    cb();
    expect(sent).toEqual([]);
  });
});

describe("appendTail", () => {
  const enc = (s: string) => new TextEncoder().encode(s);
  it.each([
    ["keeps the last characters across batches", "abc", "def", 4, "cdef"],
    ["a short tail grows", "", "xy", 10, "xy"],
    ["a large batch replaces the tail by its own end", "old", "0123456789".repeat(10), 3, "789"],
    ["a cut inside a character starts at the next one", "", "가".repeat(20), 2, "가가"],
  ])("%s", (_what, tail, text, max, expected) => {
    expect(appendTail(tail, enc(text), max)).toBe(expected);
  });
});

describe("base64ToBytes", () => {
  it("round-trips every byte value", () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(Array.from(base64ToBytes(bytesToBase64(all)))).toEqual(Array.from(all));
    expect(base64ToBytes("").length).toBe(0);
  });
});
