import { invokeDesktopStrict } from "@/bridge/invoke";
import { installOfficeTestHooks } from "@/dots/office/weather";
import { tabStore } from "@/tabs/store";
import type { ActivityState } from "@/tabs/types";

declare global {
  interface Window {
    __zebWorkspaceTest?: { setTabActivity(panelId: string, state: ActivityState): void };
  }
}

/**
 * Installs the end-to-end tests' handle on the workspace, only where the
 * test build's echo command answers: a release build never gets it.
 */
export async function installWorkspaceTestHooks(): Promise<void> {
  try {
    if ((await invokeDesktopStrict("zk_test_echo", { value: 1 })) === null) return;
  } catch {
    return;
  }
  void installOfficeTestHooks();
  window.__zebWorkspaceTest = {
    setTabActivity(panelId, state) {
      tabStore.register({ panelId });
      tabStore.setActivity(panelId, state);
    },
  };
}
