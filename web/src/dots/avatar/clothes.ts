import { idOf, n, S, shade, type Ctx } from "./canvas";
import { bodyPolygon, headBottom, outlineAt } from "./shape";
import { PRESET_LOOKS } from "./tables";

/* What a Dot wears below its neck, clipped to its body: a colour look's outfit or a preset's costume with its hat and prop. */

export function clothes(c: Ctx): string {
  const { look, shape, eyeY: e } = c;
  const neck = Math.min(e + 20, headBottom(shape) - 13);
  const [l, r] = outlineAt(shape, neck);
  const bottom = headBottom(shape) + 1;
  const clip = idOf(c, "clip");
  const base = (fill: string) => `<path d="M${n(l - 3)} ${n(neck)} Q60 ${n(neck + 8)} ${n(r + 3)} ${n(neck)} L${n(r + 10)} ${n(bottom)} L${n(l - 10)} ${n(bottom)} Z" fill="${fill}"/>`;
  const parts: string[] = [];
  switch (look.outfit) {
    case "hoodie":
      parts.push(base(look.cloth));
      if (bottom - neck > 20) parts.push(`<rect x="46" y="${n(neck + 12)}" width="28" height="9" rx="4" fill="${shade(look.cloth, -0.12)}"/>`);
      parts.push(`<path d="M${n(l)} ${n(neck)} Q60 ${n(neck + 9)} ${n(r)} ${n(neck)}" fill="none" stroke="${shade(look.cloth, -0.2)}" stroke-width="3.4"/>`);
      parts.push(`<path d="M56 ${n(neck + 4)} l-1 8 M64 ${n(neck + 4)} l1 8" stroke="${look.trim}" stroke-width="1.4" stroke-linecap="round"/>`);
      break;
    case "shirt":
      parts.push(base(look.cloth));
      parts.push(`<path d="M52 ${n(neck + 2)} L60 ${n(neck + 7)} L56 ${n(neck + 10)} Z M68 ${n(neck + 2)} L60 ${n(neck + 7)} L64 ${n(neck + 10)} Z" fill="#ffffff"/>`);
      parts.push(`<path d="M60 ${n(neck + 6)} L57.5 ${n(neck + 11)} L60 ${n(neck + 22)} L62.5 ${n(neck + 11)} Z" fill="${look.trim}"/>`);
      parts.push(`<rect x="66" y="${n(neck + 10)}" width="8" height="7" fill="#ffffff"/><rect x="66" y="${n(neck + 10)}" width="8" height="1.6" fill="${look.accent}"/>`);
      parts.push(`<path d="M70 ${n(neck + 8)} L70 ${n(neck + 13)}" stroke="${look.accent}" stroke-width="1.2"/>`);
      break;
    case "overalls":
      parts.push(base(look.trim));
      parts.push(`<rect x="${n(l - 10)}" y="${n(neck + 5)}" width="${n(r - l + 20)}" height="${n(bottom - neck)}" fill="${look.cloth}"/>`);
      parts.push(`<rect x="48" y="${n(neck + 2)}" width="24" height="14" rx="2" fill="${shade(look.cloth, 0.15)}"/>`);
      parts.push(`<path d="M49 ${n(neck + 2)} L${n(l + 4)} ${n(neck - 2)} M71 ${n(neck + 2)} L${n(r - 4)} ${n(neck - 2)}" stroke="${look.cloth}" stroke-width="2.4"/>`);
      parts.push(`<circle cx="51" cy="${n(neck + 4)}" r="1.5" fill="${look.accent}"/><circle cx="69" cy="${n(neck + 4)}" r="1.5" fill="${look.accent}"/>`);
      break;
    case "knit":
      parts.push(base(look.cloth));
      for (let y = neck + 5; y < bottom; y += 9) parts.push(`<rect x="${n(l - 10)}" y="${n(y)}" width="${n(r - l + 20)}" height="4.6" fill="${look.trim}"/>`);
      parts.push(`<path d="M${n(l)} ${n(neck)} Q60 ${n(neck + 9)} ${n(r)} ${n(neck)}" fill="none" stroke="${shade(look.cloth, -0.15)}" stroke-width="3" stroke-dasharray="1.2 1"/>`);
      parts.push(`<path d="M60 ${n(neck + 8)} L60 ${n(bottom)}" stroke="${shade(look.cloth, -0.2)}" stroke-width="0.8" stroke-dasharray="2 2"/>`);
      break;
    case "scarf":
      parts.push(base(look.cloth));
      parts.push(`<path d="M60 ${n(neck + 6)} L60 ${n(bottom)}" stroke="${shade(look.cloth, -0.25)}" stroke-width="0.8" stroke-dasharray="2 2"/><circle cx="60" cy="${n(neck + 14)}" r="1.4" fill="${look.accent}"/>`);
      parts.push(`<path d="M${n(l)} ${n(neck + 16)} L${n(r)} ${n(neck + 8)}" stroke="${look.accent}" stroke-width="3"/>`);
      parts.push(`<path d="M${n(l - 2)} ${n(neck)} Q60 ${n(neck + 8)} ${n(r + 2)} ${n(neck)}" fill="none" stroke="${look.trim}" stroke-width="5"/>`);
      parts.push(`<path d="M${n(l)} ${n(neck)} Q60 ${n(neck + 8)} ${n(r)} ${n(neck)}" fill="none" stroke="#fff4e0" stroke-width="1" stroke-dasharray="2 3"/>`);
      parts.push(`<path d="M66 ${n(neck + 3)} L69 ${n(neck + 15)} L74 ${n(neck + 14)} L70 ${n(neck + 2)} Z" fill="${look.trim}"/><path d="M69 ${n(neck + 15)} l0 2 M71.5 ${n(neck + 14.5)} l0 2 M74 ${n(neck + 14)} l0 2" stroke="${look.trim}" stroke-width="0.8"/>`);
      break;
    case "blazer":
      parts.push(base(look.cloth));
      parts.push(`<path d="M53 ${n(neck + 2)} L60 ${n(neck + 14)} L67 ${n(neck + 2)} Z" fill="${look.trim}"/>`);
      parts.push(`<path d="M53 ${n(neck + 2)} L60 ${n(neck + 14)} L51 ${n(neck + 9)} Z M67 ${n(neck + 2)} L60 ${n(neck + 14)} L69 ${n(neck + 9)} Z" fill="${shade(look.cloth, 0.18)}"/>`);
      parts.push(`<circle cx="60" cy="${n(neck + 18)}" r="1.3" fill="${look.trim}"/><rect x="66" y="${n(neck + 12)}" width="7" height="2" fill="${shade(look.cloth, 0.18)}"/><rect x="67" y="${n(neck + 10.5)}" width="3" height="2" fill="${look.accent}"/>`);
      break;
    default:
      parts.push(base(look.cloth));
      parts.push(`<path d="M${n(l + 3)} ${n(neck + 4)} L${n(l - 2)} ${n(bottom)} M${n(r - 3)} ${n(neck + 4)} L${n(r + 2)} ${n(bottom)}" stroke="${look.trim}" stroke-width="2.4"/>`);
      parts.push(`<path d="M60 ${n(neck + 5)} L60 ${n(bottom)}" stroke="${shade(look.cloth, 0.5)}" stroke-width="1"/><rect x="59" y="${n(neck + 7)}" width="2" height="3.4" rx="0.8" fill="${shade(look.cloth, 0.6)}"/>`);
      parts.push(`<path d="M${n(l)} ${n(neck)} Q60 ${n(neck + 9)} ${n(r)} ${n(neck)}" fill="none" stroke="${look.trim}" stroke-width="2.2"/>`);
  }
  if (look.hoops) {
    const [hl, hr] = outlineAt(shape, e + 7);
    parts.push(
      look.outfit === "blazer"
        ? `<circle cx="${n(hl + 1.5)}" cy="${n(e + 7)}" r="2.6" fill="${look.hoops}"/><circle cx="${n(hr - 1.5)}" cy="${n(e + 7)}" r="2.6" fill="${look.hoops}"/>`
        : `<circle cx="${n(hl + 1.5)}" cy="${n(e + 7)}" r="3.4" fill="none" stroke="${look.hoops}" stroke-width="1.3"/><circle cx="${n(hr - 1.5)}" cy="${n(e + 7)}" r="3.4" fill="none" stroke="${look.hoops}" stroke-width="1.3"/>`,
    );
  }
  return `<g class="clothes clothes-${look.outfit}"><clipPath id="${clip}"><polygon points="${bodyPolygon(shape)}"/></clipPath><g clip-path="url(#${clip})">${parts.join("")}</g></g>`;
}

// ---------- preset costumes ----------

export function costume(c: Ctx): string {
  const preset = c.look.preset ? PRESET_LOOKS[c.look.preset] : undefined;
  if (!preset || !c.look.preset) return "";
  const { top, shape, eyeY: e } = c;
  const neck = Math.min(e + 20, headBottom(shape) - 13);
  const [l, r] = outlineAt(shape, neck);
  const bottom = headBottom(shape) + 1;
  const clip = idOf(c, "clip");
  const body = `<clipPath id="${clip}"><polygon points="${bodyPolygon(shape)}"/></clipPath>`;
  const fill = `<path d="M${n(l - 3)} ${n(neck)} Q60 ${n(neck + 8)} ${n(r + 3)} ${n(neck)} L${n(r + 10)} ${n(bottom)} L${n(l - 10)} ${n(bottom)} Z" fill="${preset.outfit}"/>`;
  const hand = c.anchor.arms.right;
  const px = hand.x * S + 5;
  const py = hand.y * S + 0.8 * c.anchor.arms.length * S;
  let head = "";
  let outfit = "";
  let prop = "";
  if (c.look.preset === "conductor") {
    head = `<path d="M40 ${n(top + 4)} Q60 ${n(top - 12)} 80 ${n(top + 4)} Z" fill="${preset.head}"/><rect x="38" y="${n(top + 2)}" width="44" height="5" rx="2" fill="${preset.trim}"/><circle cx="60" cy="${n(top - 6)}" r="2.4" fill="${preset.trim}"/>`;
    outfit = `${fill}<path d="M54 ${n(neck + 2)} L60 ${n(neck + 16)} L66 ${n(neck + 2)} Z" fill="#ffffff"/><circle cx="60" cy="${n(neck + 20)}" r="1.4" fill="${preset.trim}"/>`;
    prop = `<path d="M${n(px)} ${n(py)} L${n(px + 14)} ${n(py - 16)}" stroke="${preset.prop}" stroke-width="2" stroke-linecap="round"/>`;
  } else if (c.look.preset === "builder") {
    head = `<path d="M38 ${n(top + 8)} Q38 ${n(top - 10)} 60 ${n(top - 10)} Q82 ${n(top - 10)} 82 ${n(top + 8)} Z" fill="${preset.head}"/><rect x="34" y="${n(top + 6)}" width="52" height="4" rx="2" fill="${shade(preset.head, -0.2)}"/><path d="M60 ${n(top - 10)} L60 ${n(top + 6)}" stroke="${shade(preset.head, -0.2)}" stroke-width="3"/>`;
    outfit = `${fill}<path d="M${n(l)} ${n(neck + 10)} L${n(r)} ${n(neck + 10)} M${n(l)} ${n(neck + 16)} L${n(r)} ${n(neck + 16)}" stroke="${preset.trim}" stroke-width="2.6"/>`;
    prop = `<path d="M${n(px)} ${n(py)} L${n(px + 10)} ${n(py - 12)}" stroke="${preset.prop}" stroke-width="3" stroke-linecap="round"/><circle cx="${n(px + 11)}" cy="${n(py - 13)}" r="3" fill="none" stroke="${preset.prop}" stroke-width="2"/>`;
  } else {
    head = `<path d="M36 ${n(top - 2)} L60 ${n(top - 10)} L84 ${n(top - 2)} L60 ${n(top + 6)} Z" fill="${preset.head}"/><rect x="48" y="${n(top + 1)}" width="24" height="6" fill="${preset.head}"/><path d="M78 ${n(top - 3)} L80 ${n(top + 10)}" stroke="${preset.trim}" stroke-width="1.4"/>`;
    outfit = `${fill}<path d="M${n(l)} ${n(neck)} Q60 ${n(neck + 12)} ${n(r)} ${n(neck)}" fill="none" stroke="${preset.trim}" stroke-width="2.4"/>`;
    prop = `<rect x="${n(px - 6)}" y="${n(py - 6)}" width="12" height="9" rx="1" fill="${preset.prop}"/><path d="M${n(px)} ${n(py - 6)} L${n(px)} ${n(py + 3)}" stroke="#ffffff" stroke-width="0.8"/>`;
  }
  return `<g class="costume costume-${c.look.preset}">${body}<g clip-path="url(#${clip})">${outfit}</g>${head}<g class="prop">${prop}</g></g>`;
}
