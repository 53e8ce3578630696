"use client";

import Link from "next/link";
import { LanguageSwitcher } from "@/i18n/LanguageSwitcher";
import { useI18n } from "@/i18n/useI18n";

export function AboutContent() {
  const { t } = useI18n();
  return (
    <main className="zk-page">
      <header style={{ display: "flex", justifyContent: "space-between", alignItems: "center" }}>
        <h1 className="zk-title">{t("app_title")}</h1>
        <LanguageSwitcher />
      </header>
      <p>{t("about_tagline")}</p>
      <p className="zk-muted">{t("about_body")}</p>
      <Link href="/">{t("about_back_home")}</Link>
    </main>
  );
}
