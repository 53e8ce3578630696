/*
 * Small run-time descriptions of JSON values, each with the static type it
 * stands for. A command's answer is declared once as a shape; the command
 * list takes its type from the shape, and the answer tests hold the shape
 * against what the real back end sends.
 *
 * Objects are open: members the shape does not name are allowed, since the
 * page reads only what it names. A member is required unless wrapped in
 * `optional` (it may then be absent, or null when the shape also allows null).
 */

export interface Shape<T> {
  /** Where the value does not fit, as "path: reason"; null when it fits. */
  mismatch(value: unknown, path: string): string | null;
  /** Never set: carries the static type. */
  readonly _type?: T;
}

export type Infer<S> = S extends Shape<infer T> ? T : never;

interface OptionalShape<T> extends Shape<T> {
  readonly optional: true;
}

function describe(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "a list";
  if (typeof value === "string") return `the text ${JSON.stringify(value.length > 40 ? `${value.slice(0, 40)}…` : value)}`;
  if (typeof value === "object") return "an object";
  return `${typeof value} ${String(value)}`;
}

function primitive<T>(name: string, test: (v: unknown) => boolean): Shape<T> {
  return { mismatch: (v, path) => (test(v) ? null : `${path}: expected ${name}, got ${describe(v)}`) };
}

export const string = primitive<string>("a text", (v) => typeof v === "string");
export const number = primitive<number>("a number", (v) => typeof v === "number" && Number.isFinite(v));
export const integer = primitive<number>("a whole number", (v) => typeof v === "number" && Number.isInteger(v));
export const boolean = primitive<boolean>("true or false", (v) => typeof v === "boolean");
export const nul = primitive<null>("null", (v) => v === null);
/** Any JSON value: the page passes it on without reading into it. */
export const anything: Shape<unknown> = { mismatch: () => null };

/** One of the given texts. */
export function oneOf<const L extends readonly string[]>(...texts: L): Shape<L[number]> {
  return primitive<L[number]>(`one of ${texts.join(", ")}`, (v) => typeof v === "string" && texts.includes(v));
}

export function nullable<T>(inner: Shape<T>): Shape<T | null> {
  return { mismatch: (v, path) => (v === null ? null : inner.mismatch(v, path)) };
}

export function either<A, B>(a: Shape<A>, b: Shape<B>): Shape<A | B> {
  return {
    mismatch: (v, path) => {
      const first = a.mismatch(v, path);
      if (first === null) return null;
      const second = b.mismatch(v, path);
      return second === null ? null : `${first} (or ${second.slice(path.length + 2)})`;
    },
  };
}

export function list<T>(item: Shape<T>): Shape<T[]> {
  return {
    mismatch: (v, path) => {
      if (!Array.isArray(v)) return `${path}: expected a list, got ${describe(v)}`;
      for (let i = 0; i < v.length; i++) {
        const bad = item.mismatch(v[i], `${path}[${i}]`);
        if (bad) return bad;
      }
      return null;
    },
  };
}

/** An object whose every member has the same shape (a map by key). */
export function record<T>(item: Shape<T>): Shape<Record<string, T>> {
  return {
    mismatch: (v, path) => {
      if (typeof v !== "object" || v === null || Array.isArray(v)) return `${path}: expected an object, got ${describe(v)}`;
      for (const [key, member] of Object.entries(v)) {
        const bad = item.mismatch(member, `${path}.${key}`);
        if (bad) return bad;
      }
      return null;
    },
  };
}

/** A member that may be left out. */
export function optional<T>(inner: Shape<T>): OptionalShape<T> {
  return { optional: true, mismatch: (v, path) => (v === undefined ? null : inner.mismatch(v, path)) };
}

type Members = Record<string, Shape<unknown>>;
type OptionalKeys<M extends Members> = { [K in keyof M]: M[K] extends OptionalShape<unknown> ? K : never }[keyof M];
type Flat<T> = { [K in keyof T]: T[K] };
export type ObjectOf<M extends Members> = Flat<
  { [K in Exclude<keyof M, OptionalKeys<M>>]: Infer<M[K]> } & { [K in OptionalKeys<M>]?: Infer<M[K]> }
>;

export function object<M extends Members>(members: M): Shape<ObjectOf<M>> {
  return {
    mismatch: (v, path) => {
      if (typeof v !== "object" || v === null || Array.isArray(v)) return `${path}: expected an object, got ${describe(v)}`;
      const value = v as Record<string, unknown>;
      for (const [key, shape] of Object.entries(members)) {
        const present = Object.prototype.hasOwnProperty.call(value, key);
        if (!present && !("optional" in shape)) return `${path}.${key}: missing`;
        const bad = shape.mismatch(present ? value[key] : undefined, `${path}.${key}`);
        if (bad) return bad;
      }
      return null;
    },
  };
}

/** Where `value` does not fit `shape` ("answer.x: expected ..."), or null. */
export function mismatch(shape: Shape<unknown>, value: unknown, path = "answer"): string | null {
  return shape.mismatch(value, path);
}
