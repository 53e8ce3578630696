import { table } from "./table";

// The shared controls of ui/.
export const ui = table([
  ["safety_unsaved_title", "저장하지 않은 내용이 있습니다", "You have unsaved changes", "保存していない内容があります"],
  ["safety_unsaved_body", "지금 나가면 편집한 내용이 사라집니다. 저장하려면 계속 편집하세요.", "Leaving now throws your edits away. Keep editing to save them.", "今離れると編集した内容が失われます。保存するには編集を続けてください。"],
  ["safety_discard_leave", "편집 내용 버리고 나가기", "Discard edits and leave", "編集内容を破棄して離れる"],
  ["safety_undo", "되돌리기", "Undo", "元に戻す"],
  ["ui_search_clear", "검색어 지우기", "Clear search", "検索語を消す"],
]);
