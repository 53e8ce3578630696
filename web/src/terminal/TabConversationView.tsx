import type { FoundPath } from "./filePaths";
import type { ForegroundAgent } from "./types";

export interface TabConversationViewProps {
  panelId: string;
  tabId: string;
  agent: ForegroundAgent | null;
  active: boolean;
  visible: boolean;
  cwd: string | null;
  focusCounter: number;
  openFile: (found: FoundPath) => void;
  onSwitchToTerminal: () => void;
}

/** The conversation view of a terminal tab; until it exists it only offers the way back. */
export function TabConversationView({ onSwitchToTerminal }: TabConversationViewProps) {
  return (
    <div className="zk-term-chat" data-testid="tab-conversation-view">
      <button type="button" onClick={onSwitchToTerminal}>
        ←
      </button>
    </div>
  );
}
