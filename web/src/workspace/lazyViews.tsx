"use client";

import { lazy, Suspense, useState } from "react";
import type { DotsContainerApi, DotsHostApi } from "@/dots/panel/DotsPanel";
import type { SettingsDialogProps } from "@/settings/SettingsDialog";

// Views the workspace's first screen does not show: their code (and what it
// pulls in: the office scene and avatars, every settings section, the
// set-up wizard) is fetched and run when a person first opens them. Parsed
// and run at start it only sat in the web process's memory.

const DotsPanelBody = lazy(() => import("@/dots/panel/DotsPanel").then((m) => ({ default: m.DotsPanel })));
const SettingsDialogBody = lazy(() => import("@/settings/SettingsDialog").then((m) => ({ default: m.SettingsDialog })));
const AboutDialogBody = lazy(() => import("@/hot/AboutDialog").then((m) => ({ default: m.AboutDialog })));
const OnboardingWizardBody = lazy(() => import("./OnboardingWizard").then((m) => ({ default: m.OnboardingWizard })));

export function LazyDotsPanel(props: { containerApi: DotsContainerApi; api: DotsHostApi; onLeave?: () => void }) {
  return (
    <Suspense fallback={null}>
      <DotsPanelBody {...props} />
    </Suspense>
  );
}

/** True from the first time `open` is true on: a dialog's code loads when it first opens and then stays. */
function useOpenedOnce(open: boolean): boolean {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened || open;
}

export function LazySettingsDialog(props: SettingsDialogProps) {
  if (!useOpenedOnce(props.open)) return null;
  return (
    <Suspense fallback={null}>
      <SettingsDialogBody {...props} />
    </Suspense>
  );
}

export function LazyAboutDialog(props: { open: boolean; onClose: () => void }) {
  if (!useOpenedOnce(props.open)) return null;
  return (
    <Suspense fallback={null}>
      <AboutDialogBody {...props} />
    </Suspense>
  );
}

export function LazyOnboardingWizard(props: { open: boolean; onClose: () => void }) {
  if (!useOpenedOnce(props.open)) return null;
  return (
    <Suspense fallback={null}>
      <OnboardingWizardBody {...props} />
    </Suspense>
  );
}
