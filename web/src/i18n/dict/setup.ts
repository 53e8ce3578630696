import type { FeatureDict } from "./types";

export const setup: FeatureDict = {
  ko: {
    gs_title: "시작하기",
    acct_fallback_current: "현재 계정",
    gs_placeholder_hint: "에이전트 CLI 설치와 로그인을 단계별로 안내합니다.",
    gs_finish: "완료",
    cli_action_install: "설치",
    cli_action_install_busy: "설치 중...",
    cli_action_login: "로그인",
    cli_action_login_busy: "로그인 중...",
  },
  en: {
    gs_title: "Getting started",
    acct_fallback_current: "current account",
    gs_placeholder_hint: "Guides you step by step through installing and signing in to the agent CLIs.",
    gs_finish: "Done",
    cli_action_install: "Install",
    cli_action_install_busy: "Installing...",
    cli_action_login: "Sign in",
    cli_action_login_busy: "Signing in...",
  },
  ja: {
    gs_title: "はじめに",
    acct_fallback_current: "現在のアカウント",
    gs_placeholder_hint: "エージェント CLI のインストールとログインを順に案内します。",
    gs_finish: "完了",
    cli_action_install: "インストール",
    cli_action_install_busy: "インストール中...",
    cli_action_login: "ログイン",
    cli_action_login_busy: "ログイン中...",
  },
};
