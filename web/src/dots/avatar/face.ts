import type { DotState } from "../officeMember";
import { idOf, n, S, type Ctx } from "./canvas";

/* The face of a state: mouth, cheeks, brows, marks, eyes, and the signals above the head. */

function mouth(c: Ctx): string {
  const [le, re] = c.anchor.eyes;
  const x = 60 * (le.x + re.x);
  const y = 60 * (le.y + re.y) + 54 * (le.height + re.height);
  const w = 54 * (re.x - le.x);
  const u = 60 * le.height;
  const dark = "#3a1418";
  const line = (d: string, width = 1.8) => `<path d="${d}" fill="none" stroke="${dark}" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round"/>`;
  const h = w / 2;
  let body: string;
  if (c.state === "done") {
    const bow = c.anchor.accessories.bowtie;
    const t = bow.y * S - bow.height * 60;
    const depth = Math.min(1.35 * u, t - y + 1);
    body = `<path d="M${n(x - h)} ${n(y)} Q${n(x)} ${n(y + 2 * depth)} ${n(x + h)} ${n(y)} Z" fill="${dark}"/><ellipse cx="${n(x)}" cy="${n(y + depth * 0.7)}" rx="${n(h * 0.45)}" ry="${n(depth * 0.28)}" fill="#ff8fa3"/>`;
  } else if (c.state === "ask") {
    body = `<ellipse cx="${n(x)}" cy="${n(y + 1)}" rx="${n(u * 0.28)}" ry="${n(u * 0.36)}" fill="${dark}"/>`;
  } else if (c.state === "rest" && !c.look.preset) {
    body = line(`M${n(x - h)} ${n(y)} q${n(h / 2)} -1.6 ${n(h)} 0 t${n(h)} 0`);
  } else if (c.state === "error") {
    body = line(`M${n(x - h)} ${n(y)} l${n(h / 2)} -1.8 l${n(h / 2)} 1.8 l${n(h / 2)} -1.8 l${n(h / 2)} 1.8`);
  } else {
    switch (c.look.mood) {
      case "smirk":
        body = line(`M${n(x - h)} ${n(y)} Q${n(x)} ${n(y + 2.4)} ${n(x + h)} ${n(y - 1.6)}`) + line(`M${n(x + h)} ${n(y - 1.6)} l1.4 -1`, 1.4);
        break;
      case "soft":
        body = line(`M${n(x - 0.36 * w)} ${n(y)} Q${n(x)} ${n(y + 3)} ${n(x + 0.36 * w)} ${n(y)}`);
        break;
      case "open":
        body = `<path d="M${n(x - h * 0.8)} ${n(y)} Q${n(x)} ${n(y + 1.2 * u)} ${n(x + h * 0.8)} ${n(y)} Z" fill="${dark}"/><ellipse cx="${n(x)}" cy="${n(y + 0.75 * u)}" rx="${n(h * 0.36)}" ry="${n(u * 0.22)}" fill="#ff8fa3"/>`;
        break;
      case "dot":
        body = `<ellipse cx="${n(x)}" cy="${n(y)}" rx="1.3" ry="1" fill="${dark}"/>`;
        break;
      case "cat":
        body = line(`M${n(x - h * 0.7)} ${n(y - 0.6)} q${n(h * 0.35)} 2.6 ${n(h * 0.7)} 0 q${n(h * 0.35)} 2.6 ${n(h * 0.7)} 0`);
        break;
      case "smile":
        body = line(`M${n(x - 0.44 * w)} ${n(y - 0.5)} Q${n(x)} ${n(y + 4)} ${n(x + 0.44 * w)} ${n(y - 0.5)}`);
        break;
      case "grin":
        body = `<path d="M${n(x - h)} ${n(y - 0.5)} Q${n(x)} ${n(y + 5.5)} ${n(x + h)} ${n(y - 0.5)} Z" fill="#ffffff" stroke="${dark}" stroke-width="1.3" stroke-linejoin="round"/><path d="M${n(x - h * 0.5)} ${n(y + 0.4)} L${n(x - h * 0.5)} ${n(y + 2.4)} M${n(x)} ${n(y + 0.6)} L${n(x)} ${n(y + 3.4)} M${n(x + h * 0.5)} ${n(y + 0.4)} L${n(x + h * 0.5)} ${n(y + 2.4)}" stroke="${dark}" stroke-width="0.6"/>`;
        break;
      default:
        body = line(`M${n(x - h)} ${n(y)} L${n(x + h)} ${n(y - (c.state === "work" ? 1.3 : 0))}`);
    }
  }
  return `<g class="mouth mouth-${c.state}">${body}</g>`;
}

const BLUSHY = new Set(["#ff5fa2", "#e5484d"]);

export function face(c: Ctx): string {
  const parts = [mouth(c)];
  if (c.opts.detail === "small") return parts.join("");
  const [le, re] = c.anchor.eyes;
  const k = BLUSHY.has(c.color) ? 0.25 : c.state === "ask" || c.state === "done" ? 0.5 : 0.35;
  const blush = idOf(c, "blush");
  const scale = BLUSHY.has(c.color) ? c.look.cheek : 1;
  const cheeks = [le, re]
    .map((eye, i) => {
      const side = i === 0 ? -1 : 1;
      return `<ellipse cx="${n((eye.x + side * 0.8 * eye.width) * S)}" cy="${n((eye.y + 0.65 * eye.height) * S)}" rx="${n(100 * eye.width * scale)}" ry="${n(34 * eye.height)}" fill="url(#${blush})"/>`;
    })
    .join("");
  parts.push(`<g class="cheeks"><radialGradient id="${blush}"><stop offset="0" stop-color="#ff7a9a" stop-opacity="${k}"/><stop offset="1" stop-color="#ff7a9a" stop-opacity="0"/></radialGradient>${cheeks}</g>`);
  const look = c.look;
  if ((c.state === "rest" || c.state === "done" || c.state === "queue") && look.brow !== "none") {
    const brows = [le, re]
      .map((eye, i) => {
        const side = i === 0 ? -1 : 1;
        const x = eye.x * S;
        const y = (eye.y - eye.height * 0.85) * S;
        const w = eye.width * S * 0.7;
        if (look.brow === "thick") return `<path d="M${n(x - w)} ${n(y + side * 0.6)} L${n(x + w)} ${n(y - side * 0.6)}" stroke="#2a1a12" stroke-width="2.8" stroke-linecap="round"/>`;
        if (look.brow === "flat") return `<path d="M${n(x - w)} ${n(y)} L${n(x + w)} ${n(y)}" stroke="#2a1a12" stroke-width="1.9" stroke-linecap="round"/>`;
        if (look.brow === "arch") return `<path d="M${n(x - w)} ${n(y + 0.8)} Q${n(x)} ${n(y - 1.6)} ${n(x + w)} ${n(y + 0.8)}" fill="none" stroke="#2a1a12" stroke-width="1.9" stroke-linecap="round"/>`;
        return `<path d="M${n(x - w)} ${n(y - side * 1.2)} L${n(x + w)} ${n(y + side * 1.2)}" stroke="#2a1a12" stroke-width="1.9" stroke-linecap="round"/>`;
      })
      .join("");
    parts.push(`<g class="brows">${brows}</g>`);
  }
  if (look.bags && c.state !== "error") {
    parts.push(`<g class="bags">${[le, re].map((eye) => `<path d="M${n((eye.x - eye.width * 0.5) * S)} ${n((eye.y + eye.height * 0.62) * S)} q${n(eye.width * 0.5 * S)} 1.6 ${n(eye.width * S)} 0" fill="none" stroke="#5a4a7a" stroke-opacity="0.5" stroke-width="0.9"/>`).join("")}</g>`);
  }
  if (look.freckles) {
    const dots = [le, re]
      .flatMap((eye, i) => {
        const cx = (eye.x + (i === 0 ? -0.8 : 0.8) * eye.width) * S;
        const cy = (eye.y + 0.65 * eye.height) * S;
        return [[-2, -1], [0, 1], [2, -1]].map(([dx, dy]) => `<circle cx="${n(cx + dx)}" cy="${n(cy + dy)}" r="0.6" fill="#8a5a2b"/>`);
      })
      .join("");
    parts.push(`<g class="freckles">${dots}</g>`);
  }
  if (look.bandage) {
    const cx = (re.x + 0.8 * re.width) * S;
    const cy = (re.y + 0.65 * re.height) * S;
    parts.push(`<g class="bandage" transform="rotate(-28 ${n(cx)} ${n(cy)})"><rect x="${n(cx - 5)}" y="${n(cy - 2)}" width="10" height="4" rx="1.6" fill="#f3d7b5"/><rect x="${n(cx - 1.5)}" y="${n(cy - 2)}" width="3" height="4" fill="#e6c29a"/></g>`);
  }
  return parts.join("");
}

export function eyes(c: Ctx, acc: string): string {
  if (acc === "sunglasses") return "";
  const iris = idOf(c, "iris");
  const look = c.look;
  const k = c.state === "work" || c.state === "ask" || c.state === "rest" ? look.eye : 1;
  const parts = c.anchor.eyes.map((eye, i) => {
    const side = i === 0 ? -1 : 1;
    const x = eye.x * S;
    let y = eye.y * S;
    let hw = 60 * eye.width * k;
    let hh = 60 * eye.height * k;
    if (look.lids && (c.state === "work" || c.state === "ask")) hh *= 0.76;
    const stroke = `fill="none" stroke="#101014" stroke-width="1.8" stroke-linecap="round"`;
    if (c.state === "queue") return `<path d="M${n(x - hw)} ${n(y)} Q${n(x)} ${n(y + hh * 0.7)} ${n(x + hw)} ${n(y)}" ${stroke}/>`;
    if (c.state === "done") return `<path d="M${n(x - hw)} ${n(y + hh * 0.3)} Q${n(x)} ${n(y - hh * 0.9)} ${n(x + hw)} ${n(y + hh * 0.3)}" ${stroke}/>`;
    if (c.state === "error") return `<path d="M${n(x - hw)} ${n(y - hw)} L${n(x + hw)} ${n(y + hw)} M${n(x + hw)} ${n(y - hw)} L${n(x - hw)} ${n(y + hw)}" ${stroke}/>`;
    if (c.state === "rest") {
      return `<path d="M${n(x - hw)} ${n(y)} A${n(hw)} ${n(hh * 0.6)} 0 0 0 ${n(x + hw)} ${n(y)} Z" fill="url(#${iris})"/><path d="M${n(x - hw - 0.6)} ${n(y)} L${n(x + hw + 0.6)} ${n(y)}" ${stroke}/>`;
    }
    let brow = "";
    if (c.state === "ask") {
      hw *= 1.12;
      hh *= 1.3;
      brow = `<path d="M${n(x - hw)} ${n(y - hh - 3)} Q${n(x)} ${n(y - hh - 6)} ${n(x + hw)} ${n(y - hh - 3)}" ${stroke}/>`;
    } else if (c.state === "work") {
      hh *= 0.82;
      brow = `<path d="M${n(x - hw)} ${n(y - hh - 3 + side)} L${n(x + hw)} ${n(y - hh - 3 - side)}" ${stroke}/>`;
    }
    if (c.opts.gaze === "up") y -= 0.3 * hh;
    const lid = look.lids && c.state === "work" ? `<path d="M${n(x - hw)} ${n(y - hh * 0.3)} L${n(x + hw)} ${n(y - hh * 0.3)}" ${stroke}/>` : "";
    const lash = look.lash ? `<path d="M${n(x + side * hw * 0.7)} ${n(y - hh * 0.7)} l${n(side * 2.2)} -2 M${n(x + side * hw)} ${n(y - hh * 0.2)} l${n(side * 2.4)} -1" fill="none" stroke="#101014" stroke-width="1.1" stroke-linecap="round"/>` : "";
    return (
      `<ellipse cx="${n(x)}" cy="${n(y)}" rx="${n(hw)}" ry="${n(hh)}" fill="url(#${iris})"/>` +
      `<circle cx="${n(x - hw * 0.3)}" cy="${n(y - hh * 0.35)}" r="${n(hw * 0.32)}" fill="#ffffff"/><circle cx="${n(x + hw * 0.3)}" cy="${n(y + hh * 0.3)}" r="${n(hw * 0.15)}" fill="#ffffff"/>` +
      lid + lash + brow
    );
  });
  return `<g class="eyes"><radialGradient id="${iris}" cx="30%" cy="25%"><stop offset="0" stop-color="#2a2a3a"/><stop offset="1" stop-color="#101014"/></radialGradient>${parts.join("")}</g>`;
}

export function signals(state: DotState): string {
  if (state === "ask") {
    return (
      `<g class="bubble-q"><path d="M86 8 h22 a6 6 0 0 1 6 6 v12 a6 6 0 0 1 -6 6 h-12 l-6 6 v-6 h-4 a6 6 0 0 1 -6 -6 v-12 a6 6 0 0 1 6 -6 Z" fill="#ffffff" stroke="#101014" stroke-opacity="0.25"/>` +
      `<text x="97" y="28" text-anchor="middle" font-size="18" font-weight="700" fill="#b72b32">!</text></g>` +
      `<path class="sweat" d="M22 18 q-5 7 0 9 q5 -2 0 -9 Z" fill="#8fd3ff" stroke="#3a7fb0" stroke-width="0.8"/>`
    );
  }
  if (state === "queue") {
    return `<text class="zz" x="92" y="22" font-size="12" font-weight="700" fill="#ffffff" stroke="#101014" stroke-width="0.6" paint-order="stroke">zz</text>`;
  }
  return "";
}
