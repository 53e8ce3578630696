import { THRESHOLD_ROWS } from "./config";
import { type PanelConfig, TARGET_GROUPS } from "./types";

export const MAX_TARGETS = 12;

/** A marked field's message: a dictionary key and the values it is filled with. */
export interface FieldError {
  key: string;
  values?: Record<string, number>;
}

export type FieldErrors = Record<string, FieldError>;

const NAME = /^[A-Za-z0-9][A-Za-z0-9-]{0,62}$/;
const SSH_USER = /^[A-Za-z_][A-Za-z0-9._-]{0,31}$/;
const HOST = /^[A-Za-z0-9][A-Za-z0-9.-]{0,252}$/;
const KEY_FILE = /^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$/;
const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;
const CONTROL = /[\u0000-\u001f\u007f]/;

export function validName(text: string): boolean {
  return NAME.test(text);
}

export function validHost(text: string): boolean {
  return HOST.test(text) && !text.includes("..");
}

export function validLabel(text: string): boolean {
  const trimmed = text.trim();
  return trimmed !== "" && [...trimmed].length <= 40 && !CONTROL.test(trimmed);
}

export function validServerHost(text: string): boolean {
  const at = text.lastIndexOf("@");
  if (at < 0) return validHost(text);
  return SSH_USER.test(text.slice(0, at)) && validHost(text.slice(at + 1));
}

export function validKeyFile(text: string): boolean {
  return KEY_FILE.test(text) && !text.includes("..");
}

function privateIpv4(a: number, b: number): boolean {
  return a === 10 || a === 127 || a === 0 || a >= 224 || (a === 169 && b === 254) || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 100 && b >= 64 && b <= 127);
}

/** A host a probe may reach: a public address or a dotted name outside the local suffixes. */
export function publicHost(host: string): boolean {
  const name = host.toLowerCase().replace(/^\[(.*)\]$/, "$1");
  if (name.includes(":")) return /^[23]/.test(name);
  const v4 = IPV4.exec(name);
  if (v4) {
    const parts = v4.slice(1).map(Number);
    return parts.every((p) => p <= 255) && !privateIpv4(parts[0], parts[1]);
  }
  if (name === "localhost" || name.endsWith(".localhost") || name.endsWith(".local") || name.endsWith(".internal")) return false;
  return name.includes(".");
}

export function validUrl(text: string): boolean {
  if (text.length > 300 || !/^[\x21-\x7e]+$/.test(text)) return false;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol !== "https:" || url.username !== "" || url.password !== "" || url.hostname === "") return false;
  if (url.port !== "" && url.port !== "443") return false;
  return publicHost(url.hostname);
}

/** Every field of the configuration that would not be accepted, by path. */
export function validateConfig(config: PanelConfig): FieldErrors {
  const errors: FieldErrors = {};
  const mark = (path: string, key: string, values?: Record<string, number>) => {
    if (!errors[path]) errors[path] = values ? { key, values } : { key };
  };
  const t = config.targets;
  for (const group of TARGET_GROUPS) {
    if (t[group].length > MAX_TARGETS) mark(`${group}.count`, "monitor_err_count", { max: MAX_TARGETS });
  }
  t.lightsail.forEach((row, i) => validName(row.name) || mark(`lightsail.${i}.name`, "monitor_err_name"));
  t.servers.forEach((row, i) => {
    if (!validLabel(row.label)) mark(`servers.${i}.label`, "monitor_err_label");
    if (!validServerHost(row.host)) mark(`servers.${i}.host`, "monitor_err_host");
    if (row.key !== null && row.key !== "" && !validKeyFile(row.key)) mark(`servers.${i}.key`, "monitor_err_key");
  });
  t.urls.forEach((row, i) => {
    if (!validLabel(row.label)) mark(`urls.${i}.label`, "monitor_err_label");
    if (!validUrl(row.url)) mark(`urls.${i}.url`, "monitor_err_url");
  });
  t.supabase.forEach((row, i) => {
    if (!validLabel(row.label)) mark(`supabase.${i}.label`, "monitor_err_label");
    if (!validName(row.ref)) mark(`supabase.${i}.ref`, "monitor_err_ref");
  });
  t.tls.forEach((row, i) => (validHost(row.host) && publicHost(row.host)) || mark(`tls.${i}.host`, "monitor_err_tls"));
  for (const row of THRESHOLD_ROWS) {
    const v: unknown = config.thresholds[row.key];
    if (typeof v !== "number" || !Number.isInteger(v) || v < row.min || v > row.max) {
      mark(`thresholds.${row.key}`, "monitor_err_num", { min: row.min, max: row.max });
    }
  }
  return errors;
}

const BY_FIELD: Record<string, string> = {
  name: "monitor_err_name",
  label: "monitor_err_label",
  key: "monitor_err_key",
  url: "monitor_err_url",
  ref: "monitor_err_ref",
  count: "monitor_err_count",
};

/** The message for a path the back end refused. */
export function refusedPathError(path: string): FieldError {
  if (path.startsWith("thresholds.")) {
    const row = THRESHOLD_ROWS.find((r) => `thresholds.${r.key}` === path);
    return { key: "monitor_err_num", values: row ? { min: row.min, max: row.max } : undefined };
  }
  const last = path.split(".").pop() ?? "";
  if (last === "host") return { key: path.startsWith("tls.") ? "monitor_err_tls" : "monitor_err_host" };
  if (last === "count") return { key: "monitor_err_count", values: { max: MAX_TARGETS } };
  const key = BY_FIELD[last];
  return { key: key ?? "monitor_err_shell" };
}
