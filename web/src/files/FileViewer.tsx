"use client";

import { useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { invokeDesktopStrict, isDesktopShell } from "@/bridge";
import { currentLocale, t, useI18n } from "@/i18n";
import { linkTargetOf, renderMarkdown } from "./markdown";
import { toggleFileViewerFloat, type DockLike } from "./openFileViewer";
import { SourceView } from "./SourceView";
import type { LoadedContent, ViewerPanelApi, ViewerParams } from "./types";

export interface FileViewerProps {
  params: ViewerParams;
  api: ViewerPanelApi;
  dock?: DockLike | null;
}

type ViewerError = { text: string } | { object: unknown };

const positive = (v: unknown): number | null => (typeof v === "number" && Number.isSafeInteger(v) && v > 0 ? v : null);

function lastSegment(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1) || path;
}

function errorDetail(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function FileViewer({ params, api, dock }: FileViewerProps) {
  useI18n();
  const path = typeof params.path === "string" && params.path !== "" ? params.path : null;
  const line = positive(params.line);
  const column = positive(params.column);
  const revision = typeof params.revision === "number" ? params.revision : 0;
  const sourcePanel = typeof params.sourcePanel === "string" ? params.sourcePanel : "";
  const desktop = typeof window !== "undefined" && isDesktopShell();

  const [content, setContent] = useState<LoadedContent | null>(null);
  const [error, setError] = useState<ViewerError | null>(null);
  const [loading, setLoading] = useState(false);
  const [reload, setReload] = useState(0);
  const [showSource, setShowSource] = useState(false);
  const [actualSize, setActualSize] = useState(false);
  const [copied, setCopied] = useState(false);
  const [floating, setFloating] = useState(api.location?.type === "floating");
  const sequence = useRef(0);
  const lastPath = useRef<string | null>(null);
  const apiRef = useRef(api);
  apiRef.current = api;

  useEffect(() => {
    const sub = api.onDidLocationChange?.(() => setFloating(apiRef.current.location?.type === "floating"));
    return () => sub?.dispose();
  }, [api]);

  useEffect(() => {
    const mine = ++sequence.current;
    if (path !== lastPath.current) {
      lastPath.current = path;
      setContent(null);
      setCopied(false);
      setActualSize(false);
      setShowSource(false);
    }
    setError(null);
    if (!path || !desktop) {
      setLoading(false);
      return;
    }
    setLoading(true);
    const current = () => sequence.current === mine;
    (async () => {
      const stat = await invokeDesktopStrict("file_preview_stat", { path, cwd: null });
      if (!current()) return;
      if (!stat) throw t("viewer_desktop_only");
      let loaded: LoadedContent;
      if (stat.kind === "text" || stat.kind === "markdown") {
        const body = await invokeDesktopStrict("file_preview_text", { path: stat.path });
        if (!body) throw t("viewer_open_failed");
        loaded = { stat, kind: stat.kind, text: typeof body.text === "string" ? body.text : "", truncated: body.truncated === true };
      } else if (stat.kind === "binary") {
        loaded = { stat, kind: "binary" };
      } else {
        const url = await invokeDesktopStrict("file_preview_open", { path: stat.path });
        if (!url) throw t("viewer_open_failed");
        loaded = { stat, kind: "media", url };
      }
      if (!current()) return;
      setContent(loaded);
      apiRef.current.setTitle(stat.name);
      if (stat.path !== path) apiRef.current.updateParameters({ path: stat.path });
    })()
      .catch((failure: unknown) => {
        if (!current()) return;
        setError(typeof failure === "string" ? { text: failure } : { object: failure ?? new Error("open failed") });
      })
      .finally(() => {
        if (current()) setLoading(false);
      });
    return () => {
      // A newer request or leaving the panel makes this one stale.
      if (sequence.current === mine) sequence.current += 1;
    };
  }, [path, revision, reload, desktop]);

  const markdownHtml = useMemo(
    () => (content && content.kind === "markdown" && !showSource ? renderMarkdown(content.text) : ""),
    [content, showSource],
  );

  const canonical = content?.stat.path ?? path;
  const name = content?.stat.name ?? (path ? lastSegment(path) : t("viewer_title"));
  const retry = () => setReload((n) => n + 1);

  const copyPath = async () => {
    if (!canonical) return;
    try {
      await navigator.clipboard.writeText(canonical);
      setCopied(true);
    } catch {
      setError({ text: t("viewer_copy_failed") });
    }
  };

  const onMarkdownClick = (event: MouseEvent<HTMLDivElement>) => {
    const { inLink, href } = linkTargetOf(event.target);
    if (!inLink) return;
    event.preventDefault();
    if (!href) return;
    void invokeDesktopStrict("term_open_link", { url: href }).catch(() => setError({ text: t("viewer_open_failed") }));
  };

  const mediaFailed = () => setError({ text: t("viewer_media_failed") });
  // The engine's media player refuses the zebview scheme (MEDIA_ERR_SRC_NOT_SUPPORTED,
  // before any request): the same grant then plays from the host's loopback server.
  const playFailed = (event: React.SyntheticEvent<HTMLMediaElement>) => {
    const current = content;
    if (event.currentTarget.error?.code !== 4 || current?.kind !== "media" || !current.url.startsWith("zebview:")) {
      mediaFailed();
      return;
    }
    invokeDesktopStrict("file_preview_media_url", { url: current.url }).then(
      (url) => {
        if (typeof url !== "string" || !url) return mediaFailed();
        setContent((now) => (now === current ? { ...current, url } : now));
      },
      mediaFailed,
    );
  };

  let body: React.ReactNode;
  if (!path) body = <p className="zk-muted">{t("viewer_empty")}</p>;
  else if (!desktop) body = <p className="zk-muted">{t("viewer_desktop_only")}</p>;
  else if (!content && !error) {
    body = (
      <div aria-busy="true" aria-label={t("viewer_loading")} data-testid="viewer-loading">
        {[0, 1, 2, 3, 4].map((i) => (
          <div key={i} className="zk-skeleton-line" style={{ height: 12, margin: "8px 0", background: "rgba(128,128,128,0.2)", width: `${90 - i * 10}%` }} />
        ))}
      </div>
    );
  } else if (content?.kind === "media") {
    const kind = content.stat.kind;
    if (kind === "image") {
      body = (
        // A local file through the host's media address: no image optimiser in a static export.
        // eslint-disable-next-line @next/next/no-img-element
        <img
          src={content.url}
          alt={content.stat.name}
          onError={mediaFailed}
          style={actualSize ? { maxWidth: "none" } : { maxWidth: "100%", maxHeight: "100%", objectFit: "contain" }}
        />
      );
    } else if (kind === "video") body = <video src={content.url} controls preload="metadata" onError={playFailed} style={{ maxWidth: "100%" }} />;
    else if (kind === "audio") body = <audio src={content.url} controls preload="metadata" onError={playFailed} />;
    else body = <iframe src={content.url} title={content.stat.name} style={{ width: "100%", height: "100%", border: 0 }} />;
  } else if (content && (content.kind === "text" || (content.kind === "markdown" && showSource))) {
    body = <SourceView text={content.text} name={content.stat.name} line={line} column={column} />;
  } else if (content?.kind === "markdown") {
    body = (
      <div
        className="zk-markdown"
        data-testid="viewer-markdown"
        onClick={onMarkdownClick}
        style={{ overflow: "auto", height: "100%", padding: 12 }}
        dangerouslySetInnerHTML={{ __html: markdownHtml }}
      />
    );
  } else if (content?.kind === "binary") {
    body = (
      <div>
        <p>{t("viewer_binary")}</p>
        <p className="zk-muted">{`${content.stat.mime} · ${content.stat.size} ${t("viewer_bytes")}`}</p>
      </div>
    );
  }

  const sizeKb = content
    ? `${new Intl.NumberFormat(currentLocale(), { maximumFractionDigits: 1 }).format(content.stat.size / 1024)} KB`
    : null;
  const textKind = content && (content.kind === "text" || (content.kind === "markdown" && showSource));

  return (
    <div className="zk-file-viewer" data-testid="file-viewer" data-path={canonical ?? ""} style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }}>
      <header style={{ display: "flex", gap: 8, alignItems: "center", padding: "4px 8px", flexWrap: "wrap" }}>
        <strong data-testid="viewer-name">{name}</strong>
        {canonical ? (
          <span className="zk-muted" title={canonical} style={{ overflow: "hidden", textOverflow: "ellipsis" }}>
            {canonical}
          </span>
        ) : null}
        {sizeKb ? <span className="zk-muted">{sizeKb}</span> : null}
        {textKind && line ? (
          <span data-testid="viewer-position">
            {`${t("viewer_line")} ${line}`}
            {column ? ` · ${t("viewer_column")} ${column}` : ""}
          </span>
        ) : null}
        <span style={{ flex: 1 }} />
        {loading && content ? <span aria-busy="true">…</span> : null}
        {dock && api.id ? (
          <button
            type="button"
            onClick={() => {
              try {
                toggleFileViewerFloat(dock, api.id as string, sourcePanel);
              } catch (failure) {
                setError({ object: failure ?? new Error("float failed") });
              }
            }}
          >
            {floating ? t("viewer_dock") : t("viewer_float")}
          </button>
        ) : null}
        {content?.stat.kind === "image" ? (
          <button type="button" onClick={() => setActualSize((v) => !v)}>
            {actualSize ? t("viewer_fit") : t("viewer_actual_size")}
          </button>
        ) : null}
        {content?.kind === "markdown" ? (
          <button type="button" data-testid="viewer-markdown-toggle" onClick={() => setShowSource((v) => !v)}>
            {showSource ? t("viewer_rendered") : t("viewer_raw")}
          </button>
        ) : null}
        <button type="button" disabled={!path} onClick={() => void copyPath()}>
          {copied ? t("viewer_copied") : t("viewer_copy_path")}
        </button>
        <button type="button" disabled={!path || loading} onClick={retry} aria-label={t("viewer_refresh")}>
          {t("viewer_refresh")}
        </button>
      </header>
      {content && "truncated" in content && content.truncated ? (
        <div role="status" className="zk-muted" style={{ padding: "2px 8px" }}>
          {t("viewer_truncated")}
        </div>
      ) : null}
      {error ? (
        <div role="alert" data-testid="viewer-error" style={{ padding: "4px 8px", color: "var(--error, #e27a80)" }}>
          {"text" in error ? error.text : `${t("viewer_open_failed")}: ${errorDetail(error.object)}`}{" "}
          <button type="button" onClick={retry}>
            {t("viewer_retry")}
          </button>
        </div>
      ) : null}
      <div style={{ flex: 1, minHeight: 0, overflow: "hidden" }}>{body}</div>
    </div>
  );
}
