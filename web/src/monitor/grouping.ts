import { displayRank, worstLevel } from "./records";
import type { Item, Level, PanelConfig, Snapshot, WidgetId, WidgetOut } from "./types";

const SHARED_WIDGETS: ReadonlySet<string> = new Set(["cost", "audit", "memory"]);
/** Sections of a service card, in this order. */
export const SECTION_ORDER: readonly WidgetId[] = ["health", "tls", "containers", "servers", "lightsail", "supabase", "cost", "audit", "memory"];

export interface ServiceSection {
  widget: WidgetId;
  items: Item[];
}

export interface ServiceGroup {
  /** The service's name; null for the shared infrastructure group. */
  name: string | null;
  key: string;
  level: Level;
  count: number;
  sections: ServiceSection[];
}

/** The widgets the configuration shows that have something to show, in the configured order. */
export function visibleWidgets(config: PanelConfig, snapshot: Snapshot | null): WidgetOut[] {
  if (!snapshot) return [];
  const out: WidgetOut[] = [];
  for (const slot of config.widgets) {
    if (slot.hidden) continue;
    const w = snapshot.widgets.find((x) => x.id === slot.id);
    if (w && w.state !== "empty") out.push(w);
  }
  return out;
}

const WORD = /[a-z0-9\uac00-\ud7a3]/;

/** True when `name` occurs in `text` with no letter, digit or Hangul syllable right beside it. */
export function wholeWord(text: string, name: string): boolean {
  if (name === "") return false;
  for (let at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1)) {
    const before = at > 0 ? text[at - 1] : "";
    const after = text[at + name.length] ?? "";
    if (!(before && WORD.test(before)) && !(after && WORD.test(after))) return true;
  }
  return false;
}

interface Service {
  name: string;
  lower: string;
  hosts: Set<string>;
  items: Map<WidgetId, Item[]>;
}

function hostOf(url: string): string | null {
  try {
    const host = new URL(url).hostname.toLowerCase();
    return host === "" ? null : host;
  } catch {
    return null;
  }
}

/** The service view: items placed under the web sites the user named, the rest in one shared group. */
export function serviceGroups(config: PanelConfig, snapshot: Snapshot | null): ServiceGroup[] {
  const services: Service[] = [];
  for (const target of config.targets.urls) {
    const name = target.label.trim();
    if (name === "") continue;
    const lower = name.toLowerCase();
    let service = services.find((s) => s.lower === lower);
    if (!service) {
      service = { name, lower, hosts: new Set(), items: new Map() };
      services.push(service);
    }
    const host = hostOf(target.url.trim());
    if (host) service.hosts.add(host);
  }
  const shared = new Map<WidgetId, Item[]>();
  const put = (into: Map<WidgetId, Item[]>, widget: WidgetId, item: Item) => {
    const list = into.get(widget) ?? [];
    list.push(item);
    into.set(widget, list);
  };

  for (const widget of visibleWidgets(config, snapshot)) {
    const id = widget.id as WidgetId;
    for (const item of widget.items) {
      if (SHARED_WIDGETS.has(id)) {
        put(shared, id, item);
        continue;
      }
      const label = item.label.toLowerCase();
      const itemId = item.id.toLowerCase();
      let owner = id === "health" ? services.find((s) => s.lower === label) : undefined;
      owner ??= services.find((s) => s.hosts.has(label) || s.hosts.has(itemId));
      if (!owner) {
        const text = `${label} ${itemId}`;
        for (const s of services) {
          if ([...s.lower].length < 3 || !wholeWord(text, s.lower)) continue;
          if (!owner || [...s.lower].length > [...owner.lower].length) owner = s;
        }
      }
      put(owner ? owner.items : shared, id, item);
    }
  }

  const group = (name: string | null, items: Map<WidgetId, Item[]>): ServiceGroup => {
    const sections = SECTION_ORDER.filter((w) => items.has(w)).map((w) => ({ widget: w, items: items.get(w)! }));
    const all = sections.flatMap((s) => s.items);
    return { name, key: name === null ? "shared" : `svc:${name.toLowerCase()}`, level: worstLevel(all.map((i) => i.level)), count: all.length, sections };
  };
  const out = services.map((s) => group(s.name, s.items));
  out.sort((a, b) => displayRank(a.level) - displayRank(b.level) || a.name!.localeCompare(b.name!));
  const common = group(null, shared);
  if (common.count > 0) out.push(common);
  return out;
}
