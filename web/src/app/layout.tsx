import type { Metadata, Viewport } from "next";
import type { ReactNode } from "react";
import { PageChrome } from "@/shell/PageChrome";
import { GlobalErrorReporting } from "./GlobalErrorReporting";
import "./globals.css";

export const metadata: Metadata = {
  title: "ZEB KORVANE",
  description: "A desktop workspace for AI coding agents",
};

export const viewport: Viewport = {
  width: "device-width",
  initialScale: 1,
  colorScheme: "dark",
};

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="ko">
      <body>
        <GlobalErrorReporting />
        {children}
        <PageChrome />
      </body>
    </html>
  );
}
