import type { FeatureDict } from "./types";

/** Texts of a tab's conversation view. */
export const chat: FeatureDict = {
  ko: {
    chat_loading: "대화를 불러오는 중…",
    chat_empty: "아직 표시할 대화가 없습니다",
    chat_older: "이전 대화 더 보기",
    chat_loading_older: "이전 대화를 불러오는 중…",
    chat_question: "에이전트의 질문",
    chat_other: "직접 입력",
    chat_send_answer: "답 보내기",
    chat_answer_sent: "답을 보냈습니다",
    chat_sent_by_app: "앱에서 보냄",
  },
  en: {
    chat_loading: "Loading the conversation…",
    chat_empty: "No conversation to show yet",
    chat_older: "Show earlier messages",
    chat_loading_older: "Loading earlier messages…",
    chat_question: "The agent asks",
    chat_other: "Own answer",
    chat_send_answer: "Send answer",
    chat_answer_sent: "Answer sent",
    chat_sent_by_app: "Sent by the app",
  },
  ja: {
    chat_loading: "会話を読み込んでいます…",
    chat_empty: "まだ表示する会話がありません",
    chat_older: "以前の会話をもっと見る",
    chat_loading_older: "以前の会話を読み込んでいます…",
    chat_question: "エージェントからの質問",
    chat_other: "直接入力",
    chat_send_answer: "回答を送信",
    chat_answer_sent: "回答を送信しました",
    chat_sent_by_app: "アプリから送信",
  },
};
