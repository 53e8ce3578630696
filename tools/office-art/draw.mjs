// Writes one SVG per floor picture and ring patch; make-art.sh turns them into WebP.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [, , jsDir, svgDir] = process.argv;
const layout = await import(pathToFileURL(join(jsDir, "office/building/layout.js")).href);
const daylight = await import(pathToFileURL(join(jsDir, "daylight.js")).href);
mkdirSync(svgDir, { recursive: true });

const W = layout.OFFICE_W;
const H = layout.OFFICE_H;
const PALETTES = {
  day: {
    wall: "#efe6d8", wallLine: "#d8cbb8", skirting: "#c9b79f", floor1: "#d9b98f", floor2: "#c7d3dc", floor3: "#c9a27e", side: "#bfae98",
    sky: ["#8cc8f2", "#d8efff"], frame: "#8a7a66", furniture: "#8c6a4f", top: "#b08a68", soft: "#e38f6b", softTop: "#f2b08f",
    metal: "#8d97a3", screen: "#2c3440", glow: "none", grass: "#6fbf5a", grass2: "#62b04e", line: "#ffffff", path: "#d9cdb6", yardSky: ["#9fd3f7", "#e2f3ff"],
    ring: "#5f8fd6", ringFill: "#dfe9f6", label: "#7a6a58", carpet: "#b9c9d6",
  },
  night: {
    wall: "#3a3f5c", wallLine: "#31354f", skirting: "#2a2e45", floor1: "#6b5a4a", floor2: "#4a5566", floor3: "#5e4a3c", side: "#2f3347",
    sky: ["#0c1430", "#27325e"], frame: "#22263a", furniture: "#4d3c33", top: "#66503f", soft: "#8c5a4a", softTop: "#a66f5c",
    metal: "#525a68", screen: "#7fc3ff", glow: "#ffd98a", grass: "#2f5a35", grass2: "#2a5230", line: "#c8d2e8", path: "#6a6558", yardSky: ["#0b1228", "#2a3560"],
    ring: "#8fb4ff", ringFill: "#3b4763", label: "#b8b0c8", carpet: "#465468",
  },
};

const rect = (x, y, w, h, fill, extra = "") => `<rect x="${x}" y="${y}" width="${w}" height="${h}" fill="${fill}" ${extra}/>`;

function stars() {
  let s = "";
  for (let i = 0; i < 40; i += 1) {
    const x = (i * 397) % W;
    const y = 8 + ((i * 131) % 150);
    s += `<circle cx="${x}" cy="${y}" r="${1 + (i % 3) * 0.5}" fill="#fff" opacity="${0.4 + (i % 4) * 0.15}"/>`;
  }
  return s;
}

function furniture([x0, y0, x1, y1], p, kind) {
  const w = x1 - x0;
  const h = y1 - y0;
  const body = kind === "soft" ? p.soft : p.furniture;
  const top = kind === "soft" ? p.softTop : p.top;
  const lid = Math.min(26, h * 0.35);
  return `<g><rect x="${x0}" y="${y0 + 4}" width="${w}" height="${h}" rx="10" fill="#000" opacity="0.12"/>` +
    `<rect x="${x0}" y="${y0}" width="${w}" height="${h}" rx="10" fill="${body}"/>` +
    `<rect x="${x0 + 4}" y="${y0 + 3}" width="${w - 8}" height="${lid}" rx="8" fill="${top}"/></g>`;
}

function openArea(floor, p) {
  // The walkable floor's outline: a slanted left wall, the back wall at 212, a hall down to 858 in the middle.
  const pts = [[190, 212], [1558, 212], [1558, 765], [1165, 765], [1165, 858], [500, 858], [500, 765], [54, 765], [54, 458]];
  const fill = floor === 1 ? p.floor1 : floor === 2 ? p.floor2 : p.floor3;
  let s = `<polygon points="${pts.map((q) => q.join(",")).join(" ")}" fill="${fill}"/>`;
  // Boards or tiles.
  for (let y = 240; y < 858; y += 34) s += `<line x1="0" y1="${y}" x2="${W}" y2="${y}" stroke="#000" stroke-opacity="0.05" stroke-width="2"/>`;
  return s;
}

function windows(p, night) {
  let s = "";
  for (const [x0, x1] of daylight.WINDOW_PANES) {
    const top = daylight.PANE_TOP;
    const hgt = daylight.PANE_HEIGHT;
    s += `<rect x="${x0 - 6}" y="${top - 6}" width="${x1 - x0 + 12}" height="${hgt + 12}" rx="6" fill="${p.frame}"/>`;
    s += `<rect x="${x0}" y="${top}" width="${x1 - x0}" height="${hgt}" fill="url(#sky)"/>`;
    s += `<line x1="${(x0 + x1) / 2}" y1="${top}" x2="${(x0 + x1) / 2}" y2="${top + hgt}" stroke="${p.frame}" stroke-width="4"/>`;
    if (night) s += `<rect x="${x0}" y="${top}" width="${x1 - x0}" height="${hgt}" fill="#000" opacity="0.15"/>`;
  }
  return s;
}

function elevator(p, floor) {
  // The recess behind the doors that the view draws (757..907 x 732..852).
  return rect(749, 722, 166, 136, p.frame, 'rx="6"') + rect(757, 732, 150, 120, "#1e2230") +
    `<text x="832" y="716" font-family="sans-serif" font-size="18" font-weight="700" fill="${p.label}" text-anchor="middle">${floor}F</text>`;
}

function desks(p, night) {
  let s = "";
  for (const zone of layout.floorZones(2, night)) {
    const g = layout.deskGeometry(2, zone.name);
    if (!g) continue;
    for (const m of g.monitors) {
      const mx = zone.x + m.dx;
      const my = zone.y - g.dy;
      s += rect(mx - m.width / 2, my - m.height, m.width, m.height, p.metal, 'rx="3"') + rect(mx - m.width / 2 + 3, my - m.height + 3, m.width - 6, m.height - 8, p.screen, 'rx="2"');
    }
  }
  return s;
}

function indoor(floor, mode) {
  const p = PALETTES[mode];
  const night = mode === "night";
  let s = `<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${p.sky[0]}"/><stop offset="1" stop-color="${p.sky[1]}"/></linearGradient>` +
    `<radialGradient id="lamp"><stop offset="0" stop-color="${p.glow === "none" ? "#fff" : p.glow}" stop-opacity="${night ? 0.35 : 0}"/><stop offset="1" stop-color="${p.glow === "none" ? "#fff" : p.glow}" stop-opacity="0"/></radialGradient></defs>`;
  s += rect(0, 0, W, H, p.side);
  s += rect(0, 0, W, 212, p.wall) + rect(0, 200, W, 12, p.skirting);
  for (let x = 0; x < W; x += 104) s += `<line x1="${x}" y1="0" x2="${x}" y2="200" stroke="${p.wallLine}" stroke-width="2"/>`;
  s += windows(p, night);
  if (night) s += `<g opacity="0.9">${stars().replace(/<circle/g, '<circle clip-path="url(#none)"')}</g>`.replace(/.*/s, "");
  s += openArea(floor, p);
  if (floor === 2) {
    for (const zone of layout.floorZones(2, night)) {
      if (!zone.name.startsWith("queue")) continue;
      s += `<ellipse cx="${zone.x}" cy="${zone.y}" rx="40" ry="24" fill="${p.carpet}"/>`;
    }
  }
  const soft = (r) => floor === 1 && r[3] - r[1] < 140 && r[2] - r[0] > 100;
  for (const r of layout.FLOOR_OBSTACLES[floor]) s += furniture(r, p, soft(r) ? "soft" : "wood");
  if (floor === 2) s += desks(p, night);
  if (floor === 1) s += rect(1404, 150, 48, 40, p.metal, 'rx="6"') + rect(1414, 160, 28, 12, p.screen);
  s += elevator(p, floor);
  if (night) for (const [x0, x1] of daylight.WINDOW_PANES) s += `<ellipse cx="${(x0 + x1) / 2}" cy="420" rx="160" ry="120" fill="url(#lamp)"/>`;
  return s;
}

function yard(mode) {
  const p = PALETTES[mode];
  let s = `<defs><linearGradient id="ysky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${p.yardSky[0]}"/><stop offset="1" stop-color="${p.yardSky[1]}"/></linearGradient></defs>`;
  s += rect(0, 0, W, 200, "url(#ysky)");
  if (mode === "night") s += stars();
  s += rect(0, 200, W, H - 200, p.grass);
  for (let x = 0; x < W; x += 64) s += rect(x, 200, 32, H - 200, p.grass2);
  const c = (u, t) => layout.courtPoint(u, t);
  const corners = [c(0, 0), c(1, 0), c(1, 1), c(0, 1)];
  s += `<polygon points="${corners.map((q) => `${q.x},${q.y}`).join(" ")}" fill="none" stroke="${p.line}" stroke-width="5"/>`;
  s += `<line x1="${c(0.5, 0).x}" y1="${c(0.5, 0).y}" x2="${c(0.5, 1).x}" y2="${c(0.5, 1).y}" stroke="${p.line}" stroke-width="4"/>`;
  s += `<ellipse cx="${c(0.5, 0.5).x}" cy="${c(0.5, 0.5).y}" rx="90" ry="52" fill="none" stroke="${p.line}" stroke-width="4"/>`;
  for (const u of [0, 1]) {
    const top = c(u, 0.35);
    const bottom = c(u, 0.65);
    const dir = u === 0 ? -1 : 1;
    s += `<polyline points="${top.x},${top.y} ${top.x + 34 * dir},${top.y - 8} ${bottom.x + 34 * dir},${bottom.y - 8} ${bottom.x},${bottom.y}" fill="none" stroke="${p.line}" stroke-width="6"/>`;
  }
  s += rect(760, 540, 160, 318, p.path) + rect(100, 714, 1460, 86, p.path);
  for (const r of layout.FLOOR_OBSTACLES[0]) {
    const [x0, y0, x1, y1] = r;
    if (y1 - y0 > 90) s += rect(x0, y0, x1 - x0, y1 - y0, p.grass2, 'rx="14"') + rect(x0, y0, x1 - x0, 16, "#3e8a3a", 'rx="8"');
    else s += furniture(r, p, "wood");
  }
  s += rect(749, 858, 166, 78, p.frame);
  return s;
}

const svg = (w, h, body) => `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">${body}</svg>\n`;

const NAMES = { 0: "yard", 1: "f1", 2: "desktop", 3: "f3" };
for (const mode of ["day", "night"]) {
  for (const floor of [0, 1, 2, 3]) {
    writeFileSync(join(svgDir, `${NAMES[floor]}-${mode}.svg`), svg(W, H, floor === 0 ? yard(mode) : indoor(floor, mode)));
  }
  // Ring patches: the queue spot's carpet ring, numbered.
  const p = PALETTES[mode];
  for (let n = 1; n <= 4; n += 1) {
    const body = `<ellipse cx="44" cy="28" rx="40" ry="24" fill="${p.ringFill}"/><ellipse cx="44" cy="28" rx="34" ry="19" fill="none" stroke="${p.ring}" stroke-width="4" stroke-dasharray="10 6"/>` +
      `<text x="44" y="34" font-family="sans-serif" font-size="16" font-weight="700" fill="${p.ring}" text-anchor="middle">${n}</text>`;
    writeFileSync(join(svgDir, `ring-${mode}-${n}.svg`), svg(88, 56, body));
  }
}
