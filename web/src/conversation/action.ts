import { invokeDesktopStrict, type CommandAnswer, type CommandArgList, type CommandName } from "@/bridge";

/*
 * The one door to the shared conversation store in the background daemon:
 * the command conversation_action. A failure arrives as the command's text
 * and is rethrown as an Error with that text.
 */

export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

export async function invokeStrict<C extends CommandName>(command: C, ...args: CommandArgList<C>): Promise<CommandAnswer<C> | null> {
  try {
    return await invokeDesktopStrict(command, ...args);
  } catch (error) {
    throw new Error(failureText(error));
  }
}

export function conversationAction<T = unknown>(id: string, action: string, payload: Record<string, unknown> = {}): Promise<T | null> {
  return invokeStrict("conversation_action", { id, action, payload }) as Promise<T | null>;
}
