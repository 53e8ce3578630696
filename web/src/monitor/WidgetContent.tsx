"use client";

import { useI18n } from "@/i18n/useI18n";
import { barFill } from "./charts";
import { formatAge, formatNumber, formatUsd } from "./format";
import { factOf, textOf, valueOf } from "./records";
import type { Item, WidgetId } from "./types";
import { Bar, Chip, ItemList, MetricCell } from "./cardParts";
import { ContainersContent, type GroupToggles } from "./ContainersContent";
import { MemoryContent } from "./MemoryContent";

/** A widget's own content, drawn from the given items. */
export function WidgetContent({ id, items, toggles }: { id: WidgetId; items: Item[]; toggles: GroupToggles }) {
  const { t, tf } = useI18n();
  switch (id) {
    case "lightsail":
      return (
        <ItemList
          items={items}
          row={(i) => (
            <>
              <MetricCell label={t("monitor_cpu")} fact={factOf(i, "cpu")} unit="%" decimals={1} />
              <MetricCell label={t("monitor_burst")} fact={factOf(i, "burst")} unit="%" decimals={1} />
            </>
          )}
        />
      );
    case "servers":
      return (
        <ItemList
          items={items}
          row={(i) => (
            <>
              <MetricCell label={t("monitor_mem_avail")} fact={factOf(i, "memAvail")} unit="MB" />
              <MetricCell label={t("monitor_disk")} fact={factOf(i, "disk")} unit="%" decimals={1} />
              <MetricCell label={t("monitor_swap")} fact={factOf(i, "swap")} unit="%" decimals={1} />
              {textOf(i, "reboot") === "required" ? <Chip level="warn">{t("monitor_reboot")}</Chip> : null}
            </>
          )}
        />
      );
    case "health": {
      const scale = Math.max(3000, ...items.map((i) => valueOf(i, "ms") ?? 0));
      return (
        <ItemList
          items={items}
          row={(i) => {
            const ms = valueOf(i, "ms");
            return (
              <>
                <Chip level={factOf(i, "status")?.level ?? "unknown"}>HTTP {formatNumber(valueOf(i, "status"))}</Chip>
                <Bar percent={ms === null ? 0 : barFill((ms / scale) * 100)} level={factOf(i, "ms")?.level ?? "unknown"} />
                <span>{formatNumber(ms)}ms</span>
              </>
            );
          }}
        />
      );
    }
    case "supabase":
      return (
        <ItemList
          items={items}
          row={(i) => {
            const age = valueOf(i, "backupAge");
            return (
              <>
                <Chip level={factOf(i, "projectStatus")?.level ?? "unknown"}>{textOf(i, "projectStatus") ?? "—"}</Chip>
                <span className="zk-muted">{age !== null ? tf("monitor_backup", { age: formatAge(age, tf) }) : t("monitor_no_backup")}</span>
              </>
            );
          }}
        />
      );
    case "tls":
      return (
        <ItemList
          items={items}
          row={(i) => {
            const days = valueOf(i, "daysLeft");
            return (
              <>
                <Bar percent={days === null ? 0 : barFill((Math.max(0, days) / 90) * 100)} level={i.level} />
                <span>{days !== null && days < 0 ? t("monitor_expired") : tf("monitor_days_left", { n: formatNumber(days) })}</span>
                <span className="zk-muted">{textOf(i, "expires") ?? ""}</span>
              </>
            );
          }}
        />
      );
    case "cost": {
      const first = items[0];
      const since = textOf(first, "since");
      return (
        <div>
          <p className="zk-mon-big">{formatUsd(valueOf(first, "monthUsd"))}</p>
          <p className="zk-muted">{first ? (since ? tf("monitor_since", { date: since }) : "") : t("monitor_no_cost")}</p>
        </div>
      );
    }
    case "audit": {
      const summary = items.find((i) => i.id === "summary");
      const fails = items.filter((i) => i.id.startsWith("fail:"));
      const age = valueOf(summary, "fileAge");
      return (
        <div>
          <p className={`zk-mon-big zk-mon-${fails.length > 0 ? "danger" : "normal"}`}>{tf("monitor_audit_fail", { n: fails.length })}</p>
          {age !== null ? <p className="zk-muted">{tf("monitor_audit_file", { age: formatAge(age, tf) })}</p> : null}
          <ul className="zk-mon-list">
            {fails.slice(0, 6).map((f) => (
              <li key={f.id}>{f.label}</li>
            ))}
          </ul>
        </div>
      );
    }
    case "memory":
      return <MemoryContent items={items} />;
    case "containers":
      return <ContainersContent items={items} open={toggles.open} toggle={toggles.toggle} />;
  }
}
