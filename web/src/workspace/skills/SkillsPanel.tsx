"use client";

export function SkillsPanel({ panelId }: { panelId: string }) {
  return <div data-testid="skills-panel" data-panel-id={panelId} />;
}
