import { idOf, n, S, shade, type Ctx } from "./canvas";
import { outlineAt } from "./shape";

/* The hair of a colour look, drawn in two layers: behind the body picture and over it. */

function fringe(c: Ctx, depth: number, inset: number, dip: number, shift = 0): string {
  const ys: number[] = [];
  for (let y = c.top + 0.5; y < c.top + depth; y += 2) ys.push(y);
  ys.push(c.top + depth);
  const left = ys.map((y) => [outlineAt(c.shape, y)[0] - inset, y]);
  const right = ys.map((y) => [outlineAt(c.shape, y)[1] + inset, y]);
  const pts = (list: number[][]) => list.map(([x, y]) => `L${n(x)} ${n(y)}`).join(" ");
  const fl = left[0];
  const lr = right[right.length - 1];
  return (
    `<path d="M${n(fl[0])} ${n(fl[1])} ${pts(left.slice(1))} Q${n(60 + shift)} ${n(c.top + depth + 2 * dip)} ${n(lr[0])} ${n(lr[1])} ` +
    `${pts([...right].reverse().slice(1))} Q60 ${n(c.top + 0.5 - 3.2 * inset - 1)} ${n(fl[0])} ${n(fl[1])} Z" ${hairPaint(c)}/>`
  );
}

const hairPaint = (c: Ctx) => `fill="url(#${idOf(c, "hair")})" stroke="${shade(c.look.hairColor, -0.38)}" stroke-opacity="0.55" stroke-width="0.8"`;

function shine(x: number, y: number, r: number): string {
  return `<ellipse cx="${n(x)}" cy="${n(y)}" rx="${n(r)}" ry="${n(0.34 * r)}" fill="#ffffff" opacity="0.24" transform="rotate(-18 ${n(x)} ${n(y)})"/>`;
}

function hairGradient(c: Ctx): string {
  return `<linearGradient id="${idOf(c, "hair")}" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${c.look.hairLight}"/><stop offset="1" stop-color="${c.look.hairColor}"/></linearGradient>`;
}

export function hair(c: Ctx, layer: "back" | "front"): string {
  const { top, eyeY: e, look } = c;
  const paint = hairPaint(c);
  const parts: string[] = [];
  switch (look.hair) {
    case "bun":
      if (layer === "front") {
        parts.push(`<circle cx="60" cy="${n(top - 3.6)}" r="8" ${paint}/>`, shine(57, top - 6.4, 3));
        parts.push(`<path d="M53 ${n(top + 1.5)} Q60 ${n(top + 3.5)} 67 ${n(top + 1.5)}" fill="none" stroke="${look.accent}" stroke-width="2.2" stroke-linecap="round"/>`);
        parts.push(fringe(c, 16, 1.2, 3.4), shine(50, top + 6, 5.5));
      }
      break;
    case "bob":
      if (layer === "front") {
        const [l, r] = outlineAt(c.shape, top + 9);
        const inner = c.anchor.eyes[0].x * S - (c.anchor.eyes[0].width * S) / 2 - 3;
        const innerR = c.anchor.eyes[1].x * S + (c.anchor.eyes[1].width * S) / 2 + 3;
        parts.push(`<path d="M${n(l - 2)} ${n(top + 9)} L${n(inner)} ${n(top + 9)} L${n(inner - 2)} ${n(e + 10)} L${n(l - 1)} ${n(e + 10)} Z" ${paint}/>`);
        parts.push(`<path d="M${n(r + 2)} ${n(top + 9)} L${n(innerR)} ${n(top + 9)} L${n(innerR + 2)} ${n(e + 10)} L${n(r + 1)} ${n(e + 10)} Z" ${paint}/>`);
        parts.push(fringe(c, 15, 2, 5), shine(49, top + 6, 5.5));
      }
      break;
    case "long":
      if (layer === "back") {
        const ys: number[] = [];
        for (let y = top + 6; y <= 104; y += 4) ys.push(y);
        const widen = (y: number) => 3 + (3.5 * (y - top)) / 85;
        const left = ys.map((y) => `L${n(outlineAt(c.shape, y)[0] - widen(y))} ${n(y)}`);
        const right = [...ys].reverse().map((y) => `L${n(outlineAt(c.shape, y)[1] + widen(y))} ${n(y)}`);
        parts.push(`<path d="M60 ${n(top + 6)} ${left.join(" ")} Q60 110 ${right[0].slice(1)} ${right.slice(1).join(" ")} Z" ${paint}/>`);
      } else {
        for (const side of [-1, 1]) {
          const [l, r] = outlineAt(c.shape, top + 10);
          const x = side < 0 ? l : r;
          parts.push(`<path d="M${n(x)} ${n(top + 10)} Q${n(x - side * 4)} ${n(e)} ${n(x - side * 1)} ${n(e + 14)} L${n(x - side * 6)} ${n(e + 12)} Q${n(x - side * 8)} ${n(e)} ${n(x - side * 6)} ${n(top + 12)} Z" ${paint}/>`);
        }
        parts.push(fringe(c, 14, 1.6, 4, -9), shine(52, top + 6, 5.5));
      }
      break;
    case "twin":
      if (layer === "back") {
        for (const side of [-1, 1]) {
          const [l, r] = outlineAt(c.shape, top + 28);
          const x = side < 0 ? l - 6 : r + 6;
          parts.push(`<ellipse cx="${n(x)}" cy="${n(top + 28)}" rx="6.4" ry="13.5" transform="rotate(${side * -16} ${n(x)} ${n(top + 28)})" ${paint}/>`);
        }
      } else {
        parts.push(fringe(c, 11, 1.4, 3, 9), shine(52, top + 5, 5));
        for (const side of [-1, 1]) {
          const [l, r] = outlineAt(c.shape, top + 16);
          parts.push(`<circle cx="${n(side < 0 ? l + 1 : r - 1)}" cy="${n(top + 16)}" r="3.4" fill="${look.accent}"/>`);
        }
      }
      break;
    case "hood": {
      const depth = e + 26 - top;
      if (layer === "back") parts.push(fringe(c, depth, 5.4, 2));
      else {
        const [l, r] = outlineAt(c.shape, e);
        const hw = Math.max(17, 0.72 * ((r - l) / 2));
        const cy = e + 3;
        const mask = `${idOf(c, "hood")}`;
        parts.push(
          `<mask id="${mask}"><rect x="0" y="0" width="120" height="120" fill="#fff"/><ellipse cx="60" cy="${n(cy)}" rx="${n(hw)}" ry="20" fill="#000"/></mask>`,
          `<g mask="url(#${mask})">${fringe(c, depth, 0.8, 0)}</g>`,
          `<path d="M${n(60 - hw)} ${n(cy)} A${n(hw)} 20 0 0 1 ${n(60 + hw)} ${n(cy)}" fill="none" stroke="${shade(look.hairColor, -0.3)}" stroke-width="2"/>`,
          shine(48, top + 6, 6),
        );
      }
      break;
    }
    case "afro":
      if (layer === "back") {
        for (const [x, y, rad] of [[60, 2, 13], [45, 8, 11], [75, 8, 11], [35, 20, 9], [85, 20, 9]]) parts.push(`<circle cx="${x}" cy="${n(top + y)}" r="${rad}" ${paint}/>`);
      } else {
        for (const [x, y, rad] of [[50, 8, 7], [60, 5.5, 7.5], [70, 8, 7]]) parts.push(`<circle cx="${x}" cy="${n(top + y)}" r="${rad}" ${paint}/>`);
        parts.push(shine(54, top + 2, 5));
      }
      break;
    case "spiky":
      if (layer === "front") {
        const [l, r] = outlineAt(c.shape, top + 10);
        const spread = Math.min(1, Math.max(0.5, (r - l) / 44));
        for (const [dx, dy] of [[0, -11], [-13, -7], [13, -7], [-24, -1], [24, -1]]) {
          const x = 60 + dx * spread;
          parts.push(`<path d="M${n(x - 6)} ${n(top + 11)} L${n(x)} ${n(top + 11 + dy - 6)} L${n(x + 6)} ${n(top + 11)} Z" ${paint}/>`);
        }
        parts.push(fringe(c, 11, 1.2, 2.5), shine(52, top + 3, 4.5));
        const [hl, hr] = outlineAt(c.shape, top + 14);
        parts.push(`<path d="M${n(hl)} ${n(top + 14)} L${n(hr)} ${n(top + 14)}" stroke="${look.trim}" stroke-width="5"/>`);
        parts.push(`<circle cx="${n(hr - 4)}" cy="${n(top + 14)}" r="2.2" fill="#e5484d"/>`);
        parts.push(`<path d="M${n(hr - 4)} ${n(top + 14)} l5 5 M${n(hr - 4)} ${n(top + 14)} l6 1" stroke="#e5484d" stroke-width="1.6" stroke-linecap="round"/>`);
      }
      break;
    default:
      if (layer === "front") {
        parts.push(`<path d="M60 ${n(top + 2)} L60 ${n(top - 3)}" stroke="${look.hairColor}" stroke-width="2" stroke-linecap="round"/>`);
        parts.push(`<path d="M60 ${n(top - 3)} Q54 ${n(top - 12)} 48 ${n(top - 8)} Q54 ${n(top - 3)} 60 ${n(top - 3)} Z" ${paint}/>`);
        parts.push(`<path d="M60 ${n(top - 3)} Q66 ${n(top - 12)} 72 ${n(top - 8)} Q66 ${n(top - 3)} 60 ${n(top - 3)} Z" ${paint}/>`);
        parts.push(shine(54, top + 7, 6));
      }
  }
  // The gradient is defined once, with the back layer, which is always drawn first.
  const defs = layer === "back" ? hairGradient(c) : "";
  return parts.length || defs ? `<g class="hair hair-${look.hair} hair-${layer}">${defs}${parts.join("")}</g>` : "";
}
