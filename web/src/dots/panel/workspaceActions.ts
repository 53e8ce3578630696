/*
 * Actions the workspace shell lends the panels inside it. The Dots panel sits
 * below the workspace, so the shell installs them at start.
 */

let openTerminal: () => void = () => {};

export function setOpenNewTerminal(action: () => void): void {
  openTerminal = action;
}

/** Opens a new terminal panel in the dock. */
export function openNewTerminal(): void {
  openTerminal();
}
