/*
 * The texts recently sent to each tab, so that the conversation view can tell
 * a message it sent from one the user typed in the terminal.
 */

interface SentEntry {
  key: string;
  at: number;
  claimed: string | null;
}

const MAX_ENTRIES = 20;
const register = new Map<string, SentEntry[]>();

export function normalizeSentText(text: string): string {
  return text
    .replace(/\r\n?/g, "\n")
    .replace(/\s+$/, "")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 2000);
}

export function recordSentText(tabId: string, text: string, at: number = Date.now()): void {
  const key = normalizeSentText(text);
  if (key === "") return;
  const list = register.get(tabId) ?? [];
  list.push({ key, at, claimed: null });
  while (list.length > MAX_ENTRIES) list.shift();
  register.set(tabId, list);
}

export function claimSentText(tabId: string, text: string, timestamp: number): boolean {
  const list = register.get(tabId);
  if (!list || typeof timestamp !== "number" || !Number.isFinite(timestamp)) return false;
  const key = normalizeSentText(text);
  if (key === "") return false;
  const claim = `${timestamp}|${key}`;
  if (list.some((e) => e.claimed === claim)) return true;
  const entry = list.find((e) => e.claimed === null && e.key === key && timestamp >= e.at - 5000 && timestamp <= e.at + 1800000);
  if (!entry) return false;
  entry.claimed = claim;
  return true;
}

export function resetSentTextsForTests(): void {
  register.clear();
}
