import { invokeDesktop, invokeDesktopStrict } from "./invoke";
import { isDesktopShell } from "./internals";

// The hosted service's origin for the desktop build: the same host as the
// back end's service origin and first updater endpoint, which the login
// window's callback check and the capability's remote host also use. Builds
// for tests may point it elsewhere by setting NEXT_PUBLIC_ZEB_SERVICE_ORIGIN
// when building; Next inlines the value, so it cannot change after the build.
export const SERVICE_ORIGIN: string =
  process.env.NEXT_PUBLIC_ZEB_SERVICE_ORIGIN || "https://app.zebkorvane.com";

/**
 * Where service paths ("/api/...") are resolved. In a browser the page is
 * served by the service itself, so paths stay relative.
 */
export function serviceOrigin(): string {
  return isDesktopShell() ? SERVICE_ORIGIN : "";
}

let moved: Promise<string | null> | null = null;

/**
 * The hosted service's origin when a test build moved the service
 * (ZK_TEST_SERVICE_ORIGIN), else null. Product builds have no such command:
 * the refusal gives null and the compiled-in origin stays. Asked once a page.
 */
export function movedServiceOrigin(): Promise<string | null> {
  if (!isDesktopShell()) return Promise.resolve(null);
  moved ??= invokeDesktopStrict("zk_test_service_origin").then(
    (origin) => (typeof origin === "string" && origin.startsWith("https://") ? origin : null),
    () => null,
  );
  return moved;
}

/** Forgets the answer of `movedServiceOrigin` (tests). */
export function resetMovedServiceOrigin(): void {
  moved = null;
}

/**
 * Opens a link outside the application. The desktop host only admits links
 * under its own allow-list; a refusal is logged by the soft invoke.
 */
export function openExternal(url: string): void {
  if (isDesktopShell()) {
    void invokeDesktop("open_external", { url });
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}
