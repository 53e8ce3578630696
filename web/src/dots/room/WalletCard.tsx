"use client";

import type { TfValues } from "@/i18n/translate";
import { formatCoins } from "../profile";
import type { WalletSummary } from "../wallet";

export interface WalletCardProps {
  wallet: WalletSummary | null;
  /** Finished turns, shown after the coins when known. */
  done?: number;
  /** Opens the room in the decorating editor. */
  onRoom?: () => void;
  t: (key: string) => string;
  tf: (key: string, values: TfValues) => string;
}

/** How many coins a Dot's project earned and spent; "unknown" when its wallet cannot be read. */
export function WalletCard({ wallet, done, onRoom, t, tf }: WalletCardProps) {
  const decorate = onRoom ? (
    <button type="button" className="dot-wallet-room" onClick={onRoom}>
      {t("pg_room_decorate")}
    </button>
  ) : null;
  if (!wallet) {
    return (
      <div className="dot-wallet-card unknown" data-wallet="unknown">
        <span role="status">{t("pg_wallet_unknown")}</span>
        {decorate}
      </div>
    );
  }
  const detail = tf("pg_wallet_detail", { earned: formatCoins(wallet.earned), spent: formatCoins(wallet.spent) });
  return (
    <div className="dot-wallet-card" data-wallet="known">
      <div className="dot-wallet-head">
        <strong>{tf("pg_wallet_title", { n: formatCoins(wallet.balance) })}</strong>
        {decorate}
      </div>
      <p className="dot-wallet-detail">{done === undefined ? detail : `${detail} · ${tf("pg_profile_done", { n: done })}`}</p>
      <p className="dot-wallet-formula">{t("pg_wallet_formula")}</p>
    </div>
  );
}

export default WalletCard;
