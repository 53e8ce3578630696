"use client";

import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import { reportClientError } from "@/errors/report";
import { currentLang } from "@/i18n/lang";
import { ErrorView } from "./ErrorView";

interface Props {
  panelId: string;
  scope: string;
  fallback?: ReactNode;
  silent?: boolean;
  compact?: boolean;
  children?: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
  attempt: number;
}

/** Keeps a failing panel from taking the whole window down with it. */
export class PanelErrorBoundary extends Component<Props, State> {
  state: State = { error: null, failed: false, attempt: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const { panelId, scope } = this.props;
    const message = error instanceof Error ? error.message : String(error);
    const componentStack = info.componentStack ?? "";
    console.error(
      `[zeb-korv] 패널 렌더 실패 panel=${panelId} scope=${scope} lang=${currentLang()}: ${message}`,
      componentStack,
    );
    reportClientError({ screen: scope, panel: panelId, kind: "render", error, extraStack: componentStack });
  }

  private retry = () => {
    // A new key remounts the children from scratch instead of reusing the
    // state that made them fail.
    this.setState((state) => ({ error: null, failed: false, attempt: state.attempt + 1 }));
  };

  render(): ReactNode {
    const { fallback, silent, compact, children } = this.props;
    const { error, failed, attempt } = this.state;
    if (!failed) return <Fragment key={attempt}>{children}</Fragment>;
    if (fallback !== undefined) return fallback;
    if (silent) return null;
    return <ErrorView error={error} onRetry={this.retry} compact={compact} />;
  }
}
