"use client";

import { useEffect, useRef, type RefObject } from "react";

// Open dialogs in the order they were opened; only the topmost one that is
// still on the page handles keys.
const stack: Array<{ element: RefObject<HTMLElement | null>; handle: (e: KeyboardEvent) => void }> = [];

const FOCUSABLE =
  'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function onKeyDown(e: KeyboardEvent): void {
  for (let i = stack.length - 1; i >= 0; i--) {
    const el = stack[i].element.current;
    if (el && el.isConnected) {
      stack[i].handle(e);
      return;
    }
  }
}

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => {
    if (el.matches("button, input, select, textarea") && (el as HTMLButtonElement).disabled) return false;
    return el.tabIndex !== -1 || el.matches("button, a[href], input, select, textarea");
  });
}

/** Escape closes the dialog; Tab and Shift+Tab stay inside it. */
export function useDialogKeys(element: RefObject<HTMLElement | null>, onClose: () => void, escapeAllowed = true): void {
  const close = useRef(onClose);
  close.current = onClose;
  const allowed = useRef(escapeAllowed);
  allowed.current = escapeAllowed;

  useEffect(() => {
    const entry = {
      element,
      handle: (e: KeyboardEvent) => {
        const root = element.current;
        if (!root) return;
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopImmediatePropagation();
          if (allowed.current) close.current();
          return;
        }
        if (e.key !== "Tab") return;
        const items = focusables(root);
        if (items.length === 0) return;
        const first = items[0];
        const last = items[items.length - 1];
        if (!e.shiftKey && document.activeElement === last) {
          e.preventDefault();
          first.focus();
        } else if (e.shiftKey && document.activeElement === first) {
          e.preventDefault();
          last.focus();
        }
      },
    };
    if (stack.length === 0) document.addEventListener("keydown", onKeyDown, true);
    stack.push(entry);
    return () => {
      const at = stack.indexOf(entry);
      if (at >= 0) stack.splice(at, 1);
      if (stack.length === 0) document.removeEventListener("keydown", onKeyDown, true);
    };
  }, [element]);
}

/** Whether any modal dialog is open (the workspace's number keys stand back then). */
export function dialogOpen(): boolean {
  return stack.some((entry) => entry.element.current?.isConnected);
}
