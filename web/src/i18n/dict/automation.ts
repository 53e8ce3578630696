import type { FeatureDict } from "./types";

/** Texts of agent start, resume and account switching in terminal tabs. */
export const automation: FeatureDict = {
  ko: {
    term_acct_pending: "다른 Claude 계정으로 전환이 예약되어 있습니다.",
    term_acct_switching: "전환 중…",
    term_acct_after_work: "작업이 끝나면 전환",
    term_acct_apply: "지금 전환",
    term_acct_lock: "계정 전환이 이미 진행 중이거나 방금 끝났습니다. 잠시 뒤 다시 시도하세요.",
    term_acct_waiting: "Claude 가 작업 중이거나 다른 프로그램이 실행 중이라 계정을 바꾸지 않았습니다.",
    term_acct_no_origin: "이어서 열 Claude 대화를 찾지 못해 계정을 바꾸지 않았습니다.",
    term_acct_no_snapshot: "대화 기록을 보관하지 못해 계정을 바꾸지 않았습니다.",
    term_acct_new_work: "그 사이 Claude 가 새 작업을 시작해 계정을 바꾸지 않았습니다.",
    term_acct_draft: "입력창에 쓰다 만 글이 있어 계정을 바꾸지 않았습니다.",
    term_acct_exit_unconfirmed: "Claude 종료가 확인되지 않아 계정을 바꾸지 않았습니다.",
    term_acct_quota_none:
      "사용 한도에 도달했습니다. 다른 개인 계정도 한도가 차서(또는 이미 시도해서) 계정을 바꾸지 않았습니다. 회사 계정으로는 자동으로 넘어가지 않습니다.",
    term_acct_mismatch: "전환 뒤 열린 Claude 대화가 원래 대화와 달라 이어서 보내지 않았습니다.",
    term_acct_state_changed: "전환 뒤 탭 상태가 바뀌어 이름 변경·이어가기 메시지를 보내지 못했습니다.",
    term_acct_no_start: "전환 뒤 Claude 가 시작되지 않았습니다. 탭을 확인하세요.",
  },
  en: {
    term_acct_pending: "A switch to another Claude account is pending.",
    term_acct_switching: "Switching…",
    term_acct_after_work: "Switch after the work",
    term_acct_apply: "Switch now",
    term_acct_lock: "An account switch is running or just finished. Try again shortly.",
    term_acct_waiting: "Claude is working or another program runs, so the account was not switched.",
    term_acct_no_origin: "No Claude conversation to continue was found, so the account was not switched.",
    term_acct_no_snapshot: "The conversation could not be archived, so the account was not switched.",
    term_acct_new_work: "Claude started new work meanwhile, so the account was not switched.",
    term_acct_draft: "The input box holds unsent text, so the account was not switched.",
    term_acct_exit_unconfirmed: "Claude did not confirm its exit, so the account was not switched.",
    term_acct_quota_none:
      "The usage limit was reached. The other personal accounts are full too (or were already tried), so the account was not switched. The company account is never chosen automatically.",
    term_acct_mismatch: "The Claude conversation opened after the switch is not the original one; nothing was sent.",
    term_acct_state_changed: "The tab changed after the switch; the rename and continuation message were not sent.",
    term_acct_no_start: "Claude did not start after the switch. Check the tab.",
  },
  ja: {
    term_acct_pending: "別の Claude アカウントへの切り替えが予約されています。",
    term_acct_switching: "切り替え中…",
    term_acct_after_work: "作業後に切り替え",
    term_acct_apply: "今すぐ切り替え",
    term_acct_lock: "アカウント切り替えが実行中か、終わったばかりです。少し待ってから再試行してください。",
    term_acct_waiting: "Claude が作業中か別のプログラムが動いているため、アカウントを切り替えませんでした。",
    term_acct_no_origin: "続ける Claude の会話が見つからないため、アカウントを切り替えませんでした。",
    term_acct_no_snapshot: "会話を保管できなかったため、アカウントを切り替えませんでした。",
    term_acct_new_work: "その間に Claude が新しい作業を始めたため、アカウントを切り替えませんでした。",
    term_acct_draft: "入力欄に書きかけの文があるため、アカウントを切り替えませんでした。",
    term_acct_exit_unconfirmed: "Claude の終了を確認できなかったため、アカウントを切り替えませんでした。",
    term_acct_quota_none:
      "使用上限に達しました。他の個人アカウントも上限に達している(または試行済み)ため、アカウントを切り替えませんでした。会社アカウントには自動で切り替えません。",
    term_acct_mismatch: "切り替え後に開いた Claude の会話が元の会話と異なるため、送信しませんでした。",
    term_acct_state_changed: "切り替え後にタブの状態が変わったため、名前変更と続行メッセージを送れませんでした。",
    term_acct_no_start: "切り替え後に Claude が起動しませんでした。タブを確認してください。",
  },
};
