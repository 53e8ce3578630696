import type { FeatureDict } from "./types";

/** Texts of the tabs that agents link to one another through the control socket. */
export const control: FeatureDict = {
  ko: {
    control_link_busy: "이 세션을 연결 중입니다",
    control_link_no_context: "원본 대화 맥락을 확인하지 못했습니다",
    control_link_source_closed: "원본 탭이 닫혔습니다",
    control_link_title: "{title} · {label}",
    control_link_task_title: "{title} · {label} 작업",
    control_link_open_failed: "{label} 탭을 열지 못했습니다",
  },
  en: {
    control_link_busy: "This session is being linked",
    control_link_no_context: "Could not read the source conversation's context",
    control_link_source_closed: "The source tab was closed",
    control_link_title: "{title} · {label}",
    control_link_task_title: "{title} · {label} task",
    control_link_open_failed: "Could not open the {label} tab",
  },
  ja: {
    control_link_busy: "このセッションを接続中です",
    control_link_no_context: "元の会話の文脈を確認できませんでした",
    control_link_source_closed: "元のタブが閉じられました",
    control_link_title: "{title} · {label}",
    control_link_task_title: "{title} · {label} 作業",
    control_link_open_failed: "{label} タブを開けませんでした",
  },
};
