import type { CommandAnswer, CommandArgList, CommandName } from "./commands";
import { filterHiddenAccounts } from "./hiddenAccounts";
import { getInternals } from "./internals";

export { isDesktopShell } from "./internals";

export type InvokeArgs = Record<string, unknown>;

/** Argument member that asks for a result without the hidden-accounts filter. */
export const ALL_ACCOUNTS_KEY = "__zebAllAccounts";

/**
 * Invokes a back-end command and rejects with the command's failure value
 * unchanged. Resolves to null in an ordinary browser.
 */
export async function invokeDesktopStrict<C extends CommandName>(
  command: C,
  ...[args]: CommandArgList<C>
): Promise<CommandAnswer<C> | null> {
  type T = CommandAnswer<C>;
  const internals = getInternals();
  if (!internals) return null;
  if (args && Object.prototype.hasOwnProperty.call(args, ALL_ACCOUNTS_KEY)) {
    const { [ALL_ACCOUNTS_KEY]: _ignored, ...rest } = args;
    const payload = Object.keys(rest).length > 0 ? rest : undefined;
    return (await internals.invoke(command, payload)) as T;
  }
  const result = await internals.invoke(command, args as InvokeArgs | undefined);
  return filterHiddenAccounts(command, result) as T;
}

/** Like `invokeDesktopStrict` but never rejects: a failure is logged and gives null. */
export async function invokeDesktop<C extends CommandName>(
  command: C,
  ...[args]: CommandArgList<C>
): Promise<CommandAnswer<C> | null> {
  const internals = getInternals();
  if (!internals) return null;
  try {
    const result = await internals.invoke(command, args as InvokeArgs | undefined);
    return filterHiddenAccounts(command, result) as CommandAnswer<C>;
  } catch (error) {
    console.error(`[bridge] command ${command} failed:`, error);
    return null;
  }
}

/**
 * True when a strict failure means the back end does not offer the feature at
 * all (an older host, or a command this build does not register).
 */
export function isUnsupportedCommandError(error: unknown): boolean {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  return /not found|unknown command|not allowed/i.test(text);
}
