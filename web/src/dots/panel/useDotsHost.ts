import { useEffect, useState, useSyncExternalStore } from "react";
import { useI18n } from "@/i18n/useI18n";
import { tabStore } from "@/tabs/store";
import { identityVersion, subscribeIdentity } from "../identity";
import { subscribeWallets, walletVersion } from "../wallet";
import type { DotsContainerApi, DotsHostApi } from "./model";

/**
 * The panel's ties to its host: it draws again whenever the tabs, their
 * activity, the identities, the wallets or the dock's layout change, names
 * its tab once, and answers whether the panel is visible.
 */
export function useDotsHost(containerApi: DotsContainerApi, api: DotsHostApi): boolean {
  const { t } = useI18n();
  useSyncExternalStore(tabStore.subscribe, tabStore.version, tabStore.version);
  useSyncExternalStore(tabStore.subscribeActivity, tabStore.activityVersion, tabStore.activityVersion);
  useSyncExternalStore(subscribeIdentity, identityVersion, identityVersion);
  useSyncExternalStore(subscribeWallets, walletVersion, walletVersion);
  const [, setLayoutTick] = useState(0);
  useEffect(() => {
    const sub = containerApi.onDidLayoutChange?.(() => setLayoutTick((n) => n + 1));
    return () => sub?.dispose();
  }, [containerApi]);

  const [visible, setVisible] = useState(api.isVisible ?? true);
  useEffect(() => {
    api.setTitle?.(t("pg_title"));
    const sub = api.onDidVisibilityChange?.((e) => setVisible(e.isVisible));
    return () => sub?.dispose();
    // The title is set once, on mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api]);
  return visible;
}
