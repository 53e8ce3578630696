"use client";

import { useEffect } from "react";
import { installGlobalErrorReporting } from "@/errors/report";

export function GlobalErrorReporting() {
  useEffect(() => installGlobalErrorReporting("app"), []);
  return null;
}
