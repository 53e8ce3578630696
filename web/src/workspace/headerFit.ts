/**
 * What the header shows of its actions when the window is short of room.
 * Each action is shown whole, as an icon (its label as tooltip), or moved
 * into the overflow menu; the header never cuts a label.
 */
export type ActionForm = "full" | "icon" | "menu";

/** An action's widths as laid out: whole, and as an icon when it has one. */
export interface FitItem {
  id: string;
  full: number;
  icon?: number;
}

/** One move taken when the actions do not fit, in the order given. */
export interface FitStep {
  id: string;
  to: "icon" | "menu";
}

export interface FitRoom {
  /** The width left for the actions once everything else of the header is laid out. */
  room: number;
  /** The space between two of the header's items. */
  gap: number;
  /** The width of the overflow menu's button. */
  more: number;
}

function widthOf(items: readonly FitItem[], forms: Record<string, ActionForm>, { gap, more }: FitRoom): number {
  let width = 0;
  let menu = false;
  for (const item of items) {
    const form = forms[item.id];
    if (form === "menu") menu = true;
    else width += (form === "icon" ? (item.icon ?? item.full) : item.full) + gap;
  }
  return menu ? width + more + gap : width;
}

/**
 * The form of each action: the steps are taken one by one until the actions
 * fit the room. Before the header has been laid out (no room or no widths
 * known) every action is shown whole.
 */
export function fitActions(items: readonly FitItem[], steps: readonly FitStep[], space: FitRoom): Record<string, ActionForm> {
  const forms: Record<string, ActionForm> = Object.fromEntries(items.map((item) => [item.id, "full" as ActionForm]));
  const measured = items.some((item) => item.full > 0);
  if (!measured || !(space.room > 0)) return forms;
  const byId = new Map(items.map((item) => [item.id, item]));
  for (const step of steps) {
    if (widthOf(items, forms, space) <= space.room) break;
    const item = byId.get(step.id);
    if (!item || forms[step.id] === "menu") continue;
    if (step.to === "icon" && item.icon === undefined) continue;
    forms[step.id] = step.to;
  }
  return forms;
}

/** Whether two results show the same thing (a new one is kept only when it differs). */
export function sameForms(a: Record<string, ActionForm>, b: Record<string, ActionForm>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => a[k] === b[k]);
}
