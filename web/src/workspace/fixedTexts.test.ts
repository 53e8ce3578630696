import { describe, expect, it } from "vitest";
import { DICTIONARY } from "@/i18n/dict";
import { userMessage } from "./skills/skills";

// Texts people see in the header, the skills and git views and the shared
// error messages, in Korean, exactly as they must read.
const KOREAN: ReadonlyArray<readonly [string, string]> = [
  ["compact_select_all", "모두 선택"],
  ["err_hint_unknown", "다시 시도하세요. 계속되면 «자세히» 내용을 알려 주세요."],
  ["err_kind_unknown", "요청을 처리하지 못했습니다."],
  ["files_no_git", "git 정보를 가져올 수 없습니다"],
  ["files_recent_commits", "최근 커밋"],
  ["files_refresh", "새로고침"],
  ["files_working_tree", "작업 트리"],
  ["git_cleanup_dialog", "원격 브랜치 정리"],
  ["git_cleanup_none", "지울 원격 브랜치가 없습니다."],
  ["git_cleanup_note", "main·develop(·master) 은 목록에 없습니다. 지운 원격 브랜치는 되돌릴 수 없습니다."],
  ["git_failed", "git 작업을 하지 못했습니다."],
  ["mcp_desktop_only", "MCP는 데스크탑 앱에서만 표시됩니다."],
  ["mcp_empty", "등록된 MCP 서버가 없습니다"],
  ["mcp_section", "MCP"],
  ["onboard_close_title", "닫기"],
  ["safety_keep_editing", "계속 편집"],
  ["safety_skill_create_preview", "새 스킬을 등록합니다"],
  ["safety_skill_replace_effect", "기존 SKILL.md를 새 내용으로 교체합니다. 교체 전 원문은 같은 폴더의 SKILL.md.bak-시각 파일로 보관합니다."],
  ["safety_skill_replace_preview", "기존 스킬을 교체합니다"],
  ["settings_cli_checking", "확인 중…"],
  ["skill_body_label", "본문"],
  ["skill_desc_label", "설명"],
  ["skill_desktop_only", "데스크탑에서만 등록 가능"],
  ["skill_name_label", "이름"],
  ["skill_name_required", "이름을 입력하세요"],
  ["skill_register_error", "등록 실패"],
  ["skill_register_submit", "등록"],
  ["skill_register_success", "등록되었습니다"],
  ["skill_register_title", "스킬 등록"],
  ["skills_and_mcp_title", "스킬 · MCP"],
  ["skills_empty_hint", "아래 «스킬 등록»에서 새 스킬을 만드세요."],
  ["skills_empty_title", "스킬이 없습니다"],
  ["skills_load_failed", "스킬 목록을 불러오지 못했습니다."],
  ["skills_section", "스킬"],
  ["ws_decisions", "결정 대기 {n}건"],
  ["ws_decisions_one", "결정 대기 1건"],
  ["ws_new_terminal", "새 터미널"],
  ["ws_retry", "다시 시도"],
  ["ws_running", "진행 중 {n}건"],
];

describe("fixed Korean texts", () => {
  it.each(KOREAN)("%s", (key, text) => {
    expect(DICTIONARY.ko[key]).toBe(text);
  });

  it("an error of no known kind reads as the unknown title and hint, never its own text", () => {
    expect(userMessage(new Error("segfault in frobnicator"))).toBe("요청을 처리하지 못했습니다. 다시 시도하세요. 계속되면 «자세히» 내용을 알려 주세요.");
  });
});
