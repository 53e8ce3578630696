// The docking layout as the control methods and the agent linker see it.

export const SPLIT_DIRECTIONS = ["left", "right", "top", "bottom"] as const;
export type SplitDirection = (typeof SPLIT_DIRECTIONS)[number];

/** One dockview panel as the performer sees it. */
export interface WorkspacePanel {
  id: string;
  title: string;
  component: string;
  params: Record<string, unknown>;
}

export interface OpenTerminalRequest {
  cwd?: string;
  title?: string;
  command?: string;
  params?: Record<string, unknown>;
}

/** The docking layout's operations the control methods use. */
export interface WorkspaceOps {
  panels(): WorkspacePanel[];
  addPanel(panel: { id: string; component: string; title: string }): void;
  activate(id: string): void;
  setTitle(id: string, title: string): void;
  /** Sets the given parameters; an undefined value removes one. */
  updateParams(id: string, patch: Record<string, unknown>): void;
  move(id: string, referenceId: string, direction: SplitDirection): void;
  close(id: string): void;
  save(): void;
  openTerminal(request: OpenTerminalRequest): string | null;
  openApiCostSettings(tab: "cost" | "keys"): void;
  showRouter(): void;
}
