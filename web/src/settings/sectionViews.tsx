"use client";

import { useI18n } from "@/i18n/useI18n";

// Views of other parts of the application that the settings dialog shows as
// section bodies. Each shows its frame until its own part fills it.

function Pending({ name }: { name: string }) {
  const { t } = useI18n();
  return (
    <p className="zk-muted" data-testid={`settings-view-${name}`}>
      {t("settings_view_pending")}
    </p>
  );
}

export function MonitorSettings() {
  return <Pending name="monitor" />;
}

export { PhoneSettings } from "@/remote/PhoneSettings";
export { ApiCostPage as ApiCostSettings } from "@/apicost/ApiCostPage";
export { AccountSettings } from "./AccountSettings";
export { McpHubSettings } from "./McpHubSettings";
export { AgentProfileSettings } from "./AgentProfileSettings";
