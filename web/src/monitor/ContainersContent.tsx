"use client";

import { useState } from "react";
import { useI18n } from "@/i18n/useI18n";
import { containerStateKey, formatNumber } from "./format";
import { displayRank, factOf, sortItems, textOf, valueOf } from "./records";
import type { Item, Level } from "./types";
import { Chip, ProblemRow } from "./cardParts";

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

export function ContainersContent({ items, open, toggle }: { items: Item[]; open: Map<string, boolean>; toggle: (key: string, now: boolean) => void }) {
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
