"use client";

import { useState, type ReactNode } from "react";
import { useI18n } from "@/i18n/useI18n";
import { barFill, meterFill, SPARK_H, SPARK_W, sparklinePoints } from "./charts";
import { codeKey, containerStateKey, formatAge, formatClock, formatNumber, formatUsd, levelKey } from "./format";
import type { ServiceGroup } from "./grouping";
import { displayRank, factOf, sortItems, textOf, valueOf } from "./records";
import type { Fact, Item, Level, WidgetId, WidgetOut } from "./types";

export function LevelBadge({ level }: { level: Level }) {
  const { t } = useI18n();
  return (
    <span className={`zk-mon-badge zk-mon-${level}`} data-level={level}>
      <span className="zk-mon-dot" aria-hidden="true" />
      {t(levelKey(level))}
    </span>
  );
}

function Chip({ level, children, title }: { level: Level; children: ReactNode; title?: string }) {
  return (
    <span className={`zk-mon-chip zk-mon-${level}`} title={title}>
      {children}
    </span>
  );
}

function Meter({ percent }: { percent: number }) {
  return (
    <span className="zk-mon-meter" role="meter" aria-valuenow={Math.round(percent)} aria-valuemin={0} aria-valuemax={100}>
      <span style={{ width: `${percent}%` }} />
    </span>
  );
}

export function Sparkline({ series }: { series: ReadonlyArray<number | null> }) {
  const points = sparklinePoints(series);
  if (points === null) return null;
  return (
    <svg className="zk-mon-spark" width={SPARK_W} height={SPARK_H} viewBox={`0 0 ${SPARK_W} ${SPARK_H}`} aria-hidden="true">
      <polyline points={points} fill="none" stroke="currentColor" strokeWidth={1.2} />
    </svg>
  );
}

/** One measurement: its label, value and unit, and a meter or sparkline. */
export function MetricCell({ label, fact, unit, decimals = 0 }: { label: string; fact: Fact | undefined; unit: string; decimals?: number }) {
  const value = fact?.value ?? null;
  const series = fact?.series ?? [];
  return (
    <span className="zk-mon-cell">
      <span className="zk-muted">{label}</span>
      <span className={`zk-mon-value zk-mon-${fact?.level ?? "unknown"}`}>
        {formatNumber(value, decimals)}
        {value !== null ? <small> {unit}</small> : null}
      </span>
      {series.length >= 2 ? <Sparkline series={series} /> : unit === "%" && value !== null ? <Meter percent={meterFill(value)} /> : null}
    </span>
  );
}

function Bar({ percent, level }: { percent: number; level: Level }) {
  return (
    <span className={`zk-mon-bar zk-mon-${level}`}>
      <span style={{ width: `${percent}%` }} />
    </span>
  );
}

function ProblemRow({ item }: { item: Item }) {
  const { t } = useI18n();
  return (
    <li className="zk-mon-row zk-mon-problem" data-testid="monitor-problem">
      <strong>{item.label}</strong>
      <span className="zk-muted">{t(codeKey(item.code))}</span>
      <LevelBadge level={item.level} />
    </li>
  );
}

/** The rows of a list widget: problems drawn as such, the rest by `row`. */
function ItemList({ items, row }: { items: Item[]; row: (item: Item) => ReactNode }) {
  return (
    <ul className="zk-mon-list">
      {sortItems(items).map((item) =>
        item.state !== "ok" ? (
          <ProblemRow key={item.id} item={item} />
        ) : (
          <li key={item.id} className="zk-mon-row" data-item={item.id}>
            <strong>{item.label}</strong>
            {row(item)}
          </li>
        ),
      )}
    </ul>
  );
}

const CATEGORIES = ["claude", "mcp", "browser", "docker", "sim", "media", "other"] as const;
const MCP_KINDS = ["aside", "context7", "tavily", "zeb-mcp", "worker", "zeb-korvane", "hub", "other"];

function memBarPercent(rss: number | null, total: number | null): number {
  if (rss === null || total === null || rss <= 0 || total <= 0) return 0;
  return Math.min(100, Math.max(1, Math.round((rss / total) * 100)));
}

function MemoryContent({ items }: { items: Item[] }) {
  const { t, tf } = useI18n();
  const system = items.find((i) => i.id === "system");
  const total = valueOf(system, "total");
  const pressure = valueOf(system, "pressure");
  const swapTotal = valueOf(system, "swapTotal");
  const cleanup = items.find((i) => i.id === "cleanup");
  const categories = CATEGORIES.map((c) => items.find((i) => i.id === `cat:${c}`)).filter((i): i is Item => i !== undefined);
  const mcp = items.filter((i) => i.id.startsWith("mcp:"));
  const bar = (item: Item, label: string, indent: boolean) => (
    <li key={item.id} className={indent ? "zk-mon-row zk-mon-indent" : "zk-mon-row"} data-item={item.id}>
      <span>{label}</span>
      <Bar percent={memBarPercent(valueOf(item, "rss"), total)} level={item.level} />
      <span className="zk-muted">{tf("monitor_mem_bar", { n: formatNumber(valueOf(item, "count")), gb: formatNumber(valueOf(item, "rss"), 1) })}</span>
    </li>
  );
  return (
    <div>
      {system ? (
        <div className="zk-mon-cells">
          <MetricCell label={t("monitor_mem_swap_used")} fact={factOf(system, "swapUsed")} unit="GB" decimals={1} />
          <span className="zk-mon-cell">
            <span className="zk-muted">{t("monitor_mem_pressure")}</span>
            <span className={`zk-mon-value zk-mon-${factOf(system, "pressure")?.level ?? "unknown"}`}>
              {pressure === 1 || pressure === 2 || pressure === 4 ? t(`monitor_mem_p_${pressure}`) : "—"}
            </span>
          </span>
          <MetricCell label={t("monitor_mem_free")} fact={factOf(system, "free")} unit="GB" decimals={1} />
          <MetricCell label={t("monitor_mem_compressed")} fact={factOf(system, "compressed")} unit="GB" decimals={1} />
          <p className="zk-muted" style={{ margin: 0 }}>
            {tf("monitor_mem_total", { gb: formatNumber(total, 1) })}
            {swapTotal !== null ? ` · ${t("monitor_mem_swap_used")} ${formatNumber(swapTotal, 1)}GB` : null}
          </p>
        </div>
      ) : null}
      {categories.length === 0 ? (
        <p className="zk-muted">{t("monitor_mem_no_procs")}</p>
      ) : (
        <ul className="zk-mon-list">
          {categories.flatMap((cat) => [
            bar(cat, t(`monitor_mem_c_${cat.id.slice(4)}`), false),
            ...(cat.id === "cat:mcp" ? mcp.map((m) => bar(m, t(`monitor_mem_m_${MCP_KINDS.includes(m.label) ? m.label.replace(/-/g, "_") : "other"}`), true)) : []),
          ])}
        </ul>
      )}
      {cleanup ? (
        <p className="zk-mon-line">
          {textOf(cleanup, "cleanup") === "on" ? <Chip level="normal">{t("monitor_cleanup_on")}</Chip> : <Chip level="unknown">{t("monitor_cleanup_off")}</Chip>}
          <span className="zk-muted">{tf("monitor_cleaned", { n: formatNumber(valueOf(cleanup, "cleaned24h")) })}</span>
        </p>
      ) : null}
    </div>
  );
}

interface ContainerGroup {
  server: string;
  project: string;
  items: Item[];
  danger: number;
  warn: number;
  order: number;
}

function groupRank(g: ContainerGroup): number {
  return g.danger > 0 ? 0 : g.warn > 0 ? 1 : 2;
}

/** Containers by server, then by compose project, the troubled ones first. */
export function containerSections(items: Item[]): { server: string; level: Level; groups: ContainerGroup[] }[] {
  const groups: ContainerGroup[] = [];
  for (const item of items.filter((i) => i.state === "ok")) {
    const server = textOf(item, "server") ?? "";
    const project = textOf(item, "project") ?? "";
    let g = groups.find((x) => x.server === server && x.project === project);
    if (!g) {
      g = { server, project, items: [], danger: 0, warn: 0, order: groups.length };
      groups.push(g);
    }
    g.items.push(item);
    if (item.level === "danger") g.danger += 1;
    if (item.level === "warn") g.warn += 1;
  }
  const servers: { server: string; level: Level; groups: ContainerGroup[]; order: number }[] = [];
  for (const g of groups) {
    let s = servers.find((x) => x.server === g.server);
    if (!s) {
      s = { server: g.server, level: "normal", groups: [], order: servers.length };
      servers.push(s);
    }
    s.groups.push(g);
  }
  for (const s of servers) {
    s.level = s.groups.some((g) => g.danger > 0) ? "danger" : s.groups.some((g) => g.warn > 0) ? "warn" : "normal";
    s.groups.sort((a, b) => groupRank(a) - groupRank(b) || Number(a.project === "") - Number(b.project === "") || a.order - b.order);
  }
  servers.sort((a, b) => displayRank(a.level) - displayRank(b.level) || a.order - b.order);
  return servers.map(({ server, level, groups: gs }) => ({ server, level, groups: gs }));
}

function ContainersContent({ items, open, toggle }: { items: Item[]; open: Map<string, boolean>; toggle: (key: string, now: boolean) => void }) {
  const { t, tf } = useI18n();
  const problems = sortItems(items.filter((i) => i.state !== "ok"));
  const good = items.filter((i) => i.state === "ok");
  const sections = containerSections(items);
  const groupCount = sections.reduce((n, s) => n + s.groups.length, 0);
  const danger = good.filter((i) => i.level === "danger").length;
  const warn = good.filter((i) => i.level === "warn").length;
  return (
    <div>
      {problems.length > 0 ? (
        <ul className="zk-mon-list">
          {problems.map((item) => (
            <ProblemRow key={item.id} item={item} />
          ))}
        </ul>
      ) : null}
      <p className="zk-mon-line">
        <span>{tf("monitor_ct_summary", { m: groupCount, n: good.length })}</span>
        {danger > 0 ? <Chip level="danger">{tf("monitor_chip_danger", { n: danger })}</Chip> : null}
        {warn > 0 ? <Chip level="warn">{tf("monitor_chip_warn", { n: warn })}</Chip> : null}
      </p>
      {sections.map((s) => (
        <section key={s.server} className="zk-mon-server" data-server={s.server}>
          {s.server !== "" ? <h4>{s.server}</h4> : null}
          {s.groups.map((g) => {
            const key = `${g.server}|${g.project}`;
            const isOpen = open.get(key) ?? (g.danger > 0 || g.warn > 0);
            return (
              <div key={key} className="zk-mon-group" data-group={key}>
                <button type="button" className="zk-mon-group-head" aria-expanded={isOpen} onClick={() => toggle(key, !isOpen)}>
                  <strong>{g.project || t("monitor_ct_other")}</strong>
                  <span className="zk-mon-dots">
                    {g.items.slice(0, 40).map((i) => (
                      <span key={i.id} className={`zk-mon-dot zk-mon-${i.level}`} title={i.label} />
                    ))}
                  </span>
                  <span className="zk-muted">{tf("monitor_ct_count", { n: g.items.length })}</span>
                  {g.danger > 0 ? <Chip level="danger">{tf("monitor_chip_danger", { n: g.danger })}</Chip> : null}
                  {g.warn > 0 ? <Chip level="warn">{tf("monitor_chip_warn", { n: g.warn })}</Chip> : null}
                </button>
                {isOpen ? (
                  <ul className="zk-mon-list">
                    {g.items.map((i) => {
                      const state = textOf(i, "state");
                      const tip = [textOf(i, "name"), textOf(i, "image")].filter((x): x is string => !!x).join(" · ");
                      return (
                        <li key={i.id} className="zk-mon-row" data-item={i.id}>
                          <strong title={tip}>{i.label}</strong>
                          <Chip level={factOf(i, "state")?.level ?? "unknown"}>{t(containerStateKey(state))}</Chip>
                          <span>{formatNumber(valueOf(i, "mem"))} MB</span>
                          <span className={`zk-mon-${factOf(i, "restartsDelta")?.level ?? "unknown"}`} title={t("monitor_restarts_tip")}>
                            {tf("monitor_restarts", { n: formatNumber(valueOf(i, "restarts")) })}
                          </span>
                        </li>
                      );
                    })}
                  </ul>
                ) : null}
              </div>
            );
          })}
        </section>
      ))}
    </div>
  );
}

/** The open state of container groups, kept while the panel lives. */
export function useGroupToggles() {
  const [open, setOpen] = useState(() => new Map<string, boolean>());
  const toggle = (key: string, now: boolean) => setOpen((m) => new Map(m).set(key, now));
  return { open, toggle };
}

export type GroupToggles = ReturnType<typeof useGroupToggles>;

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

function Card({ size, title, subtitle, level, children, footer, testId, cardRef }: { size: 1 | 2; title: string; subtitle?: string; level: Level; children: ReactNode; footer?: ReactNode; testId: string; cardRef?: (el: HTMLElement | null) => void }) {
  return (
    <article ref={cardRef} className={`zk-mon-card zk-mon-size-${size}`} data-testid={testId}>
      <header>
        <div>
          <h3>{title}</h3>
          {subtitle ? <p className="zk-muted">{subtitle}</p> : null}
        </div>
        <LevelBadge level={level} />
      </header>
      <div className="zk-mon-card-body">{children}</div>
      {footer ? <footer className="zk-muted">{footer}</footer> : null}
    </article>
  );
}

/** One widget's card. */
export function WidgetCard({ id, size, widget, toggles, onAddTargets }: { id: WidgetId; size: 1 | 2; widget: WidgetOut | undefined; toggles: GroupToggles; onAddTargets: () => void }) {
  const { t, tf } = useI18n();
  let body: ReactNode;
  if (!widget) body = <p className="zk-muted">{t("monitor_collecting")}</p>;
  else if (widget.state === "empty")
    body = (
      <div>
        <p className="zk-muted">{t("monitor_widget_empty")}</p>
        <button type="button" onClick={onAddTargets}>
          {t("monitor_add_targets")}
        </button>
      </div>
    );
  else if (widget.state === "unknown" || widget.state === "error") body = <p>{t(codeKey(widget.code))}</p>;
  else body = <WidgetContent id={id} items={widget.items} toggles={toggles} />;
  return (
    <Card
      size={size}
      title={t(`monitor_w_${id}`)}
      subtitle={t(`monitor_wh_${id}`)}
      level={widget?.level ?? "unknown"}
      testId={`monitor-card-${id}`}
      footer={widget && widget.state !== "empty" ? tf("monitor_updated", { time: formatClock(widget.collectedAt) }) : null}
    >
      {body}
    </Card>
  );
}

/** One service's card: each widget that gave it items, with those items. */
export function ServiceCard({ group, toggles, cardRef }: { group: ServiceGroup; toggles: GroupToggles; cardRef?: (el: HTMLElement | null) => void }) {
  const { t } = useI18n();
  return (
    <Card size={group.name === null ? 2 : 1} title={group.name ?? t("monitor_shared")} level={group.level} testId={`monitor-service-${group.key}`} cardRef={cardRef}>
      {group.sections.length === 0 ? (
        <p className="zk-muted">{t("monitor_service_empty")}</p>
      ) : (
        group.sections.map((s) => (
          <section key={s.widget} className="zk-mon-section">
            <h4>{t(`monitor_w_${s.widget}`)}</h4>
            <WidgetContent id={s.widget} items={s.items} toggles={toggles} />
          </section>
        ))
      )}
    </Card>
  );
}

