import { BackgroundJobsStrip } from "@/agents/BackgroundJobsStrip";
import { conversationModelSettings, type Applier } from "@/automation/modelSettings";
import { PanelAutomation } from "@/automation/panelAutomation";
import { TabConversationView } from "@/conversation/TabConversationView";
import { registerPanelFeatures } from "@/terminal/panelFeatures";
import { shortcutOf } from "./shortcuts";

let installed = false;

/**
 * Hands the terminal panels the workspace's features: the automation past the
 * shell, the model settings of the conversation, the conversation view, the
 * background-jobs strip and the workspace's own keys. Called once before the
 * first panel renders.
 */
export function installTerminalFeatures(): void {
  if (installed) return;
  installed = true;
  registerPanelFeatures({
    automation: (ops, chosenAccount, lastClaude) => new PanelAutomation(ops, chosenAccount, lastClaude),
    // The panel applies through the automation made above, which answers an ApplyAnswer.
    registerModelSettings: (panelId, apply) => conversationModelSettings.register(panelId, apply as Applier),
    isWorkspaceKey: (event) => shortcutOf(event, true) !== null,
    ConversationView: TabConversationView,
    JobsStrip: BackgroundJobsStrip,
  });
}
