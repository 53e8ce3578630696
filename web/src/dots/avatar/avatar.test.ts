import { describe, expect, it } from "vitest";
import { DOT_ACCESSORIES, DOT_COLORS, DOT_SHAPES, defaultIdentity, type DotIdentity } from "../identity";
import { DOT_STATES, type DotState } from "../officeMember";
import { avatarAnchors, avatarLooks, avatarSvg, plushHandSvg, resolveAvatar } from "./avatar";
import { shade } from "./canvas";

const parse = (svg: string): Document => new DOMParser().parseFromString(svg, "image/svg+xml");
const bodyOf = (doc: Document): Element => doc.querySelector("g.body")!;
const childIndex = (doc: Document, selector: string): number => {
  const body = bodyOf(doc);
  return [...body.children].findIndex((child) => child.matches(selector));
};
/** Why `xml` is not well-formed (tags, attributes, text, unique ids), or null. */
function xmlFault(xml: string): string | null {
  const open: string[] = [];
  const ids = new Set<string>();
  const token = /<(\/?)([A-Za-z][\w:-]*)((?:\s+[\w:-]+="[^"<&]*(?:&(?:amp|lt|gt|quot|#\d+);[^"<&]*)*")*)\s*(\/?)>|([^<]+)/gy;
  let at = 0;
  while (at < xml.length) {
    token.lastIndex = at;
    const m = token.exec(xml);
    if (!m) return `bad markup at ${at}: ${xml.slice(at, at + 40)}`;
    at = token.lastIndex;
    const [, closing, name, attrs, selfClosing, text] = m;
    if (text !== undefined) {
      if (/[<>]|&(?!(?:amp|lt|gt|quot|#\d+);)/.test(text)) return `bad text: ${text.slice(0, 40)}`;
      continue;
    }
    if (closing) {
      if (open.pop() !== name) return `</${name}> closes the wrong element`;
      continue;
    }
    const names = [...attrs.matchAll(/([\w:-]+)="([^"]*)"/g)];
    const seen = new Set<string>();
    for (const [, attr, value] of names) {
      if (seen.has(attr)) return `${name} has ${attr} twice`;
      seen.add(attr);
      if (attr === "id") {
        if (ids.has(value)) return `id ${value} used twice`;
        ids.add(value);
      }
    }
    if (!selfClosing) open.push(name);
  }
  return open.length === 0 ? null : `unclosed ${open.join(",")}`;
}

const dot = (over: Partial<DotIdentity> = {}): DotIdentity => ({ name: "모리", color: "#ff7a2f", shape: "circle", acc: "cap", ...over });

describe("avatarSvg", () => {
  it("draws the orange circle with a cap scaled about its feet, bun, hoodie, smirk and typing arms in front while it works", () => {
    const svg = avatarSvg(dot(), "work");
    expect(svg).toContain('transform="translate(60 106.64) scale(1.05 0.98) translate(-60 -106.64)"');
    const doc = parse(svg);
    expect(doc.documentElement.getAttribute("viewBox")).toBe("0 0 120 120");
    expect(doc.documentElement.getAttribute("aria-hidden")).toBe("true");
    expect(doc.querySelector(".hair-bun")).not.toBeNull();
    expect(doc.querySelector(".clothes-hoodie")).not.toBeNull();
    const arms = doc.querySelector("g.plush-arms")!;
    expect(arms.getAttribute("class")).toBe("plush-arms arms-work");
    expect(childIndex(doc, "g.plush-arms")).toBeGreaterThan(childIndex(doc, "image.body-picture"));
    expect([...arms.querySelectorAll(".plush-arm")].map((a) => a.getAttribute("class"))).toEqual(["plush-arm typing-l", "plush-arm typing-r"]);
    expect(doc.querySelector("g.mouth")!.getAttribute("class")).toBe("mouth mouth-work");
    expect(doc.querySelector("image.body-picture")!.getAttribute("href")).toBe("/dots/bodies/circle-ff7a2f.webp");
    const cap = doc.querySelector("image.accessory")!;
    expect(cap.getAttribute("href")).toBe("/dots/accessories/cap.webp");
    // (0.5 − 0.21) × 120 and (0.2252 − 0.1848) × 120, rotated by +5 about the anchor.
    expect([cap.getAttribute("x"), cap.getAttribute("y"), cap.getAttribute("width"), cap.getAttribute("height")]).toEqual(["34.8", "4.85", "50.4", "44.35"]);
    expect(cap.getAttribute("transform")).toBe("rotate(5 60 27.02)");
  });

  it("gives the same Dot at rest the sleepy wavy mouth, half-closed eyes and arms behind the body", () => {
    const work = avatarSvg(dot(), "work");
    const rest = avatarSvg(dot(), "rest");
    const doc = parse(rest);
    const mouth = doc.querySelector("g.mouth")!;
    expect(mouth.getAttribute("class")).toBe("mouth mouth-rest");
    expect(mouth.innerHTML).not.toBe(parse(work).querySelector("g.mouth")!.innerHTML);
    expect(mouth.querySelector("path")!.getAttribute("d")).toContain(" t");
    // A half-closed eye: a lower half filled with the iris and a straight lid.
    const eyes = doc.querySelector("g.eyes")!;
    expect(eyes.querySelectorAll("path[d*='A']")).toHaveLength(2);
    expect(eyes.querySelectorAll("ellipse")).toHaveLength(0);
    expect(childIndex(doc, "g.plush-arms")).toBeLessThan(childIndex(doc, "image.body-picture"));
    expect(doc.querySelector(".typing-l")).toBeNull();
  });

  it("draws #454451 like #14b8a6 apart from its body picture and the gradient of its arms and feet", () => {
    const strip = (svg: string) => svg.replace(/<linearGradient id="plush-[a-z]+-[0-9a-f]{6}-limbs-[a-z]+"[^]*?<\/linearGradient>/g, "");
    for (const state of DOT_STATES) {
      const a = strip(avatarSvg(dot({ color: "#454451" }), state)).replaceAll("454451", "14b8a6");
      const b = strip(avatarSvg(dot({ color: "#14b8a6" }), state));
      expect(a, state).toBe(b);
    }
    expect(avatarSvg(dot({ color: "#454451" }))).toContain("/dots/bodies/circle-454451.webp");
  });

  it("draws no eyes behind sunglasses in any state, while the mouth still follows the state", () => {
    const mouths = new Set<string>();
    for (const state of DOT_STATES) {
      const doc = parse(avatarSvg(dot({ acc: "sunglasses" }), state));
      expect(doc.querySelector("g.eyes"), state).toBeNull();
      mouths.add(doc.querySelector("g.mouth")!.getAttribute("class")!);
    }
    expect(mouths.size).toBe(DOT_STATES.length);
  });

  const handOf = (doc: Document, index: number) => {
    const hand = doc.querySelectorAll(".plush-arm")[index].querySelector("ellipse")!;
    return { x: Number(hand.getAttribute("cx")), y: Number(hand.getAttribute("cy")) };
  };

  it.each([
    // state, arm pose, arms in front, typing, left hand above the shoulder, right hand above it
    ["work", undefined, true, true, false, false],
    ["work", "paper", true, false, false, false],
    ["queue", undefined, true, false, false, false],
    ["error", undefined, true, false, true, true],
    ["ask", undefined, false, false, false, true],
    ["done", undefined, false, false, true, true],
    ["rest", "stretch", false, false, true, true],
    ["rest", "highfive", false, false, false, true],
    ["rest", "snack", true, false, false, true],
    ["rest", "wave", false, false, false, true],
    ["rest", undefined, false, false, false, false],
  ] as const)("puts the arms of %s (pose %s) where they belong", (state, armPose, front, typing, leftUp, rightUp) => {
    const doc = parse(avatarSvg(dot({ shape: "square" }), state, { armPose }));
    const arms = doc.querySelector("g.plush-arms")!;
    expect(arms.getAttribute("class")).toBe(`plush-arms arms-${armPose ?? state}`);
    expect(childIndex(doc, "g.plush-arms") > childIndex(doc, "image.body-picture")).toBe(front);
    expect(doc.querySelectorAll(".typing-l, .typing-r").length).toBe(typing ? 2 : 0);
    const shoulder = avatarAnchors.square.arms.left.y * 120;
    expect(handOf(doc, 0).y < shoulder).toBe(leftUp);
    expect(handOf(doc, 1).y < shoulder).toBe(rightUp);
  });

  it("leaves the arms out with hideArms and keeps the feet", () => {
    const doc = parse(avatarSvg(dot(), "work", { hideArms: true }));
    expect(doc.querySelector("g.plush-arms")).toBeNull();
    expect(doc.querySelector("g.plush-feet")).not.toBeNull();
  });

  it("draws a small Dot without arms, feet, cheeks or brows but with everything else", () => {
    for (const state of ["done", "ask", "queue"] as const) {
      const doc = parse(avatarSvg(dot({ color: "#ff7a2f" }), state, { detail: "small" }));
      for (const gone of ["g.plush-arms", "g.plush-feet", "g.cheeks", "g.brows"]) expect(doc.querySelector(gone), `${state} ${gone}`).toBeNull();
      for (const kept of [".hair", ".clothes", "image.body-picture", "g.mouth", "g.eyes", "image.accessory"]) expect(doc.querySelector(kept), `${state} ${kept}`).not.toBeNull();
    }
    expect(parse(avatarSvg(dot(), "ask", { detail: "small" })).querySelector(".bubble-q")).not.toBeNull();
    expect(parse(avatarSvg(dot(), "queue", { detail: "small" })).querySelector(".zz")).not.toBeNull();
    // The full drawing has the brows in the states that show them.
    expect(parse(avatarSvg(dot(), "done")).querySelector("g.brows")).not.toBeNull();
  });

  it("draws an identity that fails validation as the default identity of \"invalid\"", () => {
    const fallback = avatarSvg(defaultIdentity("invalid"), "ask");
    for (const broken of [
      { name: "", color: "#ff7a2f", shape: "circle", acc: "cap" },
      { name: "x", color: "#123456", shape: "circle", acc: "cap" },
      { name: "x", color: "#ff7a2f", shape: "hexagon", acc: "cap" },
      { name: "x", color: "#ff7a2f\"/><script>", shape: "circle", acc: "cap" },
    ]) {
      expect(avatarSvg(broken as unknown as DotIdentity, "ask")).toBe(fallback);
    }
    expect(resolveAvatar({ name: "x" } as DotIdentity).identity).toEqual(defaultIdentity("invalid"));
  });

  it("signals ask with a bubble and a drop, queue with zz, and nothing in the other states", () => {
    for (const state of DOT_STATES) {
      const doc = parse(avatarSvg(dot(), state));
      expect(doc.querySelector(".bubble-q") !== null, state).toBe(state === "ask");
      expect(doc.querySelector(".zz") !== null, state).toBe(state === "queue");
    }
  });

  it("turns every shape, colour, state and accessory into well-formed SVG with unique ids", () => {
    for (const shape of DOT_SHAPES) {
      for (const color of DOT_COLORS) {
        for (const state of DOT_STATES) {
          for (const acc of DOT_ACCESSORIES) {
            const svg = avatarSvg({ name: "a", color, shape, acc }, state as DotState);
            const fault = xmlFault(svg);
            if (fault !== null) expect(fault, `${shape} ${color} ${state} ${acc}`).toBeNull();
          }
          // The small drawing leaves pieces out; the accessory only changes its picture and the eyes.
          const small = avatarSvg({ name: "a", color, shape, acc: "sunglasses" }, state as DotState, { detail: "small" });
          expect(xmlFault(small), `${shape} ${color} ${state} small`).toBeNull();
        }
      }
    }
    // The browser's own parser agrees on a sample of every shape and state.
    for (const shape of DOT_SHAPES) {
      const drawings = DOT_STATES.map((state, i) => avatarSvg({ name: "a", color: DOT_COLORS[i], shape, acc: DOT_ACCESSORIES[i] }, state));
      const doc = parse(`<svg xmlns="http://www.w3.org/2000/svg">${drawings.join("")}</svg>`);
      expect(doc.querySelector("parsererror"), shape).toBeNull();
    }
    // Some 5,500 drawings: room for a machine busy with other suites.
  }, 180_000);

  it("catches the faults the well-formedness check exists for", () => {
    expect(xmlFault('<svg><g a="1" a="2"></g></svg>')).toMatch(/twice/);
    expect(xmlFault("<svg><g></svg>")).toMatch(/closes/);
    expect(xmlFault('<svg><path d="x"/><g id="a"/><g id="a"/></svg>')).toMatch(/id/);
    expect(xmlFault("<svg><g>a < b</g></svg>")).not.toBeNull();
    expect(xmlFault('<svg><g class="x">ok &amp; fine</g></svg>')).toBeNull();
  });

  it("dresses each preset look in its costume with its face, dropping the colour look's extras", () => {
    for (const look of ["conductor", "builder", "scholar"] as const) {
      const identity = dot({ color: "#14b8a6", look });
      const resolved = resolveAvatar(identity);
      expect(resolved.look.preset).toBe(look);
      expect([resolved.look.lash, resolved.look.hoops]).toEqual([false, undefined]);
      expect(resolved.look.sx).toBe(avatarLooks["#14b8a6"].sx);
      const doc = parse(avatarSvg(identity, "work"));
      expect(doc.querySelector(`.costume-${look}`)).not.toBeNull();
      expect(doc.querySelector(".hair")).toBeNull();
      // The costume covers the arms.
      expect(childIndex(doc, ".costume")).toBeGreaterThan(childIndex(doc, "g.plush-arms"));
    }
  });
});

describe("resolveAvatar", () => {
  it("names the body picture and works out the head's top from crown, accessory and scale", () => {
    const resolved = resolveAvatar(dot({ acc: "glasses" }));
    expect(resolved.body).toBe("circle-ff7a2f");
    const f = avatarAnchors.circle.feet.y;
    const reach = Math.min(21.4 / 120 - 12 / 120, resolved.accessory.y - resolved.accessory.height / 2);
    expect(resolved.head.top).toBeCloseTo(f - (f - reach) * 0.98, 10);
    expect(resolved.head).toMatchObject({ height: 0, sy: 0.98 });
    expect(resolved.head.y).toBe(resolved.head.top);
    // A halo reaches higher than the crowned head.
    const halo = resolveAvatar(dot({ acc: "halo" }));
    expect(halo.head.top).toBeLessThan(resolved.head.top);
  });

  it("places glasses on the eye line of each shape", () => {
    for (const shape of DOT_SHAPES) {
      const anchor = avatarAnchors[shape];
      expect(anchor.accessories.glasses.y).toBe(anchor.eyes[0].y);
      expect(anchor.accessories.sunglasses.y).toBe(anchor.eyes[0].y);
      expect(anchor.eyes[1].y).toBe(anchor.eyes[0].y);
    }
  });

  it("copies each of the eleven further colours' looks from its base colour", () => {
    expect(avatarLooks["#454451"]).toBe(avatarLooks["#14b8a6"]);
    expect(avatarLooks["#edac8c"]).toBe(avatarLooks["#ff7a2f"]);
    expect(avatarLooks["#8d354b"]).toBe(avatarLooks["#ff5fa2"]);
    for (const color of DOT_COLORS) expect(avatarLooks[color], color).toBeDefined();
  });
});

describe("plushHandSvg and shade", () => {
  it("draws the hand in the colour's gradient and falls back to orange for a colour that is not six hex digits", () => {
    expect(plushHandSvg("#2f7bff")).toContain('id="plush-hand-2f7bff"');
    for (const bad of ["blue", "#fff", "#2f7bff\"><x", ""]) expect(plushHandSvg(bad)).toContain('id="plush-hand-ff7a2f"');
    expect(parse(plushHandSvg()).querySelector("parsererror")).toBeNull();
  });

  it.each([
    ["#ff7a2f", 0.25, "#ff9b63"],
    ["#ff7a2f", -0.24, "#c25d24"],
    ["#000000", 1, "#ffffff"],
  ])("shades %s by %s", (color, t, expected) => {
    expect(shade(color, t)).toBe(expected);
  });
});
