// Types of the providers' stand-in for the front end's TypeScript tests.
export function todayStart(now?: number): number;

export interface ProviderFake {
  origin: string;
  /** The certificate file the app is told to trust. */
  ca: string;
  org: Record<string, unknown>;
  requests: { method: string; path: string; query: string; body: string; auth: boolean }[];
  close(): Promise<void>;
}

export function startProviderFake(dir: string): Promise<ProviderFake>;
