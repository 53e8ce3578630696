/** One control request's answer: the method's result or its failure text. */
export type ControlAnswer = { result: unknown } | { error: string };

/**
 * What a method may use of the live workspace, built afresh for each
 * request.
 */
export type ControlContext = Record<string, unknown>;
