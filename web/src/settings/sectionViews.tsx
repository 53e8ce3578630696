// Views of other parts of the application that the settings dialog shows as
// section bodies.

export { MonitorPanel as MonitorSettings } from "@/monitor/MonitorPanel";
export { PhoneSettings } from "@/remote/PhoneSettings";
export { ApiCostPage as ApiCostSettings } from "@/apikeys/ApiCostPage";
export { AccountSettings } from "./AccountSettings";
export { McpHubSettings } from "./McpHubSettings";
export { AgentProfileSettings } from "./AgentProfileSettings";
