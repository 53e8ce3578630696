/**
 * The workspace's performer of control requests: one method of the control
 * socket run on the live workspace, answered as `{result}` or `{error}`.
 */

export type ControlAnswer = { result: unknown } | { error: string };

/**
 * What a method may use of the live workspace, built afresh for each
 * request. It grows with the methods the workspace performs.
 */
export type ControlContext = Record<string, unknown>;

export type ControlMethod = (params: Record<string, unknown>, context: ControlContext) => unknown;

/** The methods the workspace performs, by name. */
export const CONTROL_METHODS: Record<string, ControlMethod> = {};

function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return String(error);
  } catch {
    return "unknown error";
  }
}

/**
 * Performs one request. Never throws: a failure inside a method becomes its
 * `{error}` answer.
 */
export async function perform(method: string, params: unknown, context: ControlContext): Promise<ControlAnswer> {
  const run = Object.prototype.hasOwnProperty.call(CONTROL_METHODS, method) ? CONTROL_METHODS[method] : undefined;
  if (!run) return { error: `unknown method ${method}` };
  const args = params && typeof params === "object" && !Array.isArray(params) ? (params as Record<string, unknown>) : {};
  try {
    return { result: await run(args, context) };
  } catch (error) {
    return { error: messageOf(error) };
  }
}
