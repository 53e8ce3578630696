"use client";

import { useEffect } from "react";
import { startControlListener } from "./controlListener";

/** Performs the control socket's requests while the workspace is shown. */
export function ControlListener() {
  useEffect(() => startControlListener(), []);
  return null;
}
