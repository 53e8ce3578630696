"use client";

import Link from "next/link";
import { useI18n } from "@/i18n/useI18n";

export default function NotFound() {
  const { t } = useI18n();
  return (
    <main className="zk-page">
      <h1 className="zk-title">{t("app_title")}</h1>
      <p>{t("notfound_title")}</p>
      <Link href="/">{t("notfound_back_home")}</Link>
    </main>
  );
}
