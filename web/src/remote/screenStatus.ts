/** The screen-share status as the views accept it; anything else is ignored. */
export interface ScreenStatus {
  enabled: boolean;
  active: boolean;
  deviceName: string | null;
  displayId: number | null;
  input: boolean;
  permission: { screen: boolean; input: boolean };
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function parseScreenStatus(raw: unknown): ScreenStatus | null {
  if (!isRecord(raw) || typeof raw.enabled !== "boolean" || typeof raw.active !== "boolean") return null;
  const perm = isRecord(raw.permission) ? raw.permission : {};
  return {
    enabled: raw.enabled,
    active: raw.active,
    deviceName: typeof raw.deviceName === "string" ? Array.from(raw.deviceName).slice(0, 80).join("") : null,
    displayId: typeof raw.displayId === "number" && Number.isFinite(raw.displayId) ? raw.displayId : null,
    input: raw.input === true,
    permission: { screen: perm.screen === true, input: perm.input === true },
  };
}
