// Types of the stand-in service for the front end's TypeScript tests.
export const SIGN_IN_CODE: string;
export function fakeJwt(claims: Record<string, unknown>): string;
export function makeCertificate(dir: string): { key: string; cert: string };

export interface FakeAnswer {
  status: number;
  body?: unknown;
  type?: string;
}

export interface FakeRelay {
  auths: { type: string; token: string; role: string; id: string; pub?: string }[];
  mac(): { token: string; role: string; id: string; pub: string } | null;
  online(): string[];
  muteEchoes(on: boolean): void;
  drop(id: string): void;
  close(): void;
}

export interface FakeService {
  relay: FakeRelay;
  origin: string;
  certFile: string | null;
  logins: { query: Record<string, string>; userAgent: string }[];
  exchanges: Record<string, unknown>[];
  reports: { report: Record<string, unknown>; authorization: string | null }[];
  requests: { method: string; path: string; authorization: string | null; body: string }[];
  script(apiPath: string, answers: FakeAnswer[] | ((request: { method: string; body: string }) => FakeAnswer)): void;
  close(): Promise<void>;
}

export function startFakeService(options?: { tls?: boolean; dir?: string; token?: string }): Promise<FakeService>;
