import { apiFetch } from "@/auth/apiFetch";

export interface DaemonToken {
  token: string;
  /** Days until the token expires, when the service says so. */
  expiresInDays: number | null;
}

/** Asks the hosted service for the background daemon's own service token. */
export async function issueDaemonToken(): Promise<DaemonToken> {
  const answer = (await apiFetch("/auth/daemon-token", { method: "POST" })) as {
    token?: unknown;
    expires_in_days?: unknown;
  } | null;
  return {
    token: answer?.token as string,
    expiresInDays: typeof answer?.expires_in_days === "number" ? answer.expires_in_days : null,
  };
}
