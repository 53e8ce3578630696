export { isDesktopShell } from "./internals";
export { invokeDesktop, invokeDesktopStrict, isUnsupportedCommandError, ALL_ACCOUNTS_KEY } from "./invoke";
export type { InvokeArgs } from "./invoke";
export type {
  Commands,
  CommandName,
  CommandArgs,
  CommandAnswer,
  CommandArgList,
  CommandInvoker,
  Events,
  EventName,
  EventPayload,
} from "./commands";
export type { ForegroundAgent, OpenReply, OutputEvent, PreviewStat, PreviewText } from "./wire";
export { listenDesktop, listenDesktopStrict } from "./events";
export type { Unsubscribe } from "./events";
export { createOrderedChannel } from "./channel";
export type { OrderedChannel } from "./channel";
export { serviceOrigin, openExternal, SERVICE_ORIGIN } from "./service";
export {
  filterHiddenAccounts,
  isHiddenAccount,
  listHiddenAccounts,
  setHiddenAccounts,
  subscribeHiddenAccounts,
} from "./hiddenAccounts";
export { WORKSPACE_EVENTS, emitWorkspaceEvent, onWorkspaceEvent } from "./workspaceEvents";
export type { WorkspaceEventDetails, WorkspaceEventName } from "./workspaceEvents";
