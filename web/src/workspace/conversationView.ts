// Whether the conversation view is shown instead of the terminals; kept in
// web storage so the choice survives a reload.

export const CONVERSATION_KEY = "zeb_workspace_conversation_v1";

const listeners = new Set<() => void>();

export function conversationShown(): boolean {
  try {
    return window.localStorage.getItem(CONVERSATION_KEY) === "1";
  } catch {
    return false;
  }
}

export function toggleConversation(): void {
  const next = !conversationShown();
  try {
    window.localStorage.setItem(CONVERSATION_KEY, next ? "1" : "0");
  } catch {
    // The choice holds for this page only.
  }
  for (const listener of [...listeners]) listener();
}

export function subscribeConversation(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
