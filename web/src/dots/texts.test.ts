import { afterEach, describe, expect, it, vi } from "vitest";
import { COMPANION_TABLES, DICTIONARY, MAIN_TABLES } from "@/i18n/dict";
import { companions } from "@/i18n/dict/companions";
import { DOT_ACCESSORIES, DOT_SHAPES } from "./identity";
import { TOOL_CATEGORIES } from "./profile";
import { FLOORS, FURNITURE, WALLPAPERS } from "./room/catalog";

/*
 * The Dots texts: one key set in three languages, every key the views and
 * voices name, the rows they quote exactly, and look-ups through the
 * application's localisation functions.
 */

const LANGS = ["ko", "en", "ja"] as const;
const words = (text: string) => text.split(/\s+/).filter(Boolean);
const each = (prefix: string, ids: readonly string[]) => ids.map((id) => `${prefix}${id}`);
const TITLES = TOOL_CATEGORIES.filter((c) => c !== "other");
const TRAITS = ["night", "morning", "careful", "bold", "persistent", "chatty"];

const FAMILIES: Record<string, string[]> = {
  voice: words("pg_voice_on pg_voice_off pg_voice_label pg_voice_auto pg_voice_preview pg_voice_done pg_voice_done_2 pg_voice_ask pg_voice_ask_2 pg_voice_error pg_voice_error_2"),
  panel: [
    ...words(`pg_title pg_my_dots pg_new_dot pg_chief pg_chief_note pg_list pg_list_view pg_office pg_office_view pg_chat_close pg_close
      pg_desktop pg_empty pg_select pg_work_count pg_ask_count pg_queue_count pg_rest pg_work pg_ask pg_queue pg_done pg_error pg_background
      pg_unknown pg_queue_position pg_folder pg_account pg_cli pg_focus pg_results pg_loading pg_unsupported pg_results_failed pg_retry
      pg_older pg_no_chat pg_no_screen pg_screen_held pg_computer pg_takeover pg_control pg_draft_control pg_greet pg_message pg_send pg_queued pg_sent
      pg_call pg_voice pg_talk pg_now pg_look pg_profile pg_profile_close pg_color pg_shape pg_acc pg_save_failed pg_other pg_answer
      pg_answer_sent pg_partial pg_multi pg_tool_summary pg_tool_open pg_tool_close pg_recipient pg_recipient_auto`),
    ...each("pg_shape_", DOT_SHAPES),
    ...each("pg_acc_", DOT_ACCESSORIES),
  ],
  profile: [
    ...words("pg_profile_done pg_profile_progress pg_profile_tools"),
    ...each("pg_title_", TITLES),
    ...each("pg_personality_", TRAITS),
    ...each("pg_category_", TOOL_CATEGORIES),
    ...[...TITLES, ...TRAITS].flatMap((trait) => [1, 2, 3].map((n) => `pg_trait_${trait}_${n}`)),
  ],
  office: [
    ...words(`pg_touch_lunch pg_touch_lunch_end pg_touch_busy pg_touch_cooldown pg_touch_choose pg_touch_yummy pg_touch_thanks
      pg_touch_full pg_social_tool_type pg_social_tool_read pg_social_tool_shell pg_social_tool_web pg_social_tool_agent
      pg_social_tool_think pg_social_done pg_social_tool pg_social_project pg_social_title pg_social_personality pg_event_extinguish
      pg_legend pg_legend_hide pg_stay pg_ctx pg_card_tool pg_card_coins pg_rm_chat pg_rm_term pg_rm_come pg_rm_home pg_rm_card
      pg_rm_menu pg_rm_close pg_rm_label pg_come_say pg_cheer_say pg_bubble_ask pg_bubble_done pg_chat_type pg_chat_read pg_chat_shell
      pg_chat_web pg_chat_agent pg_chat_think pg_chat_work pg_chat_rest pg_chat_done pg_chat_bg pg_view_look pg_view_all pg_view_busy
      pg_light_auto pg_light_day pg_light_night pg_timelapse pg_timelapse_preview pg_departed pg_departed_count pg_departed_hint
      pg_departed_now pg_departed_min pg_departed_hour pg_minimap pg_floor_switch`),
    ...each("pg_floor_name_", ["0", "1", "2", "3"]),
    ...each("pg_floor_", ["0", "1", "2", "3"]),
  ],
  room: [
    ...words(`pg_wallet_title pg_wallet_detail pg_wallet_formula pg_wallet_unknown pg_room_price pg_room_buy pg_room_buy_label
      pg_room_need pg_room_bought pg_room_buy_unknown pg_room_buy_failed pg_room_assets_unknown pg_room_visit pg_room_decorate
      pg_room_title pg_room_close pg_room_tab_floor pg_room_tab_wall pg_room_tab_wallpaper pg_room_tab_floorpaper pg_room_drawer
      pg_room_done pg_room_rotate_left pg_room_rotate_right pg_room_move pg_room_remove pg_room_undo pg_room_redo pg_room_reset
      pg_room_reset_done pg_room_cannot pg_room_full pg_room_no_space pg_room_placed pg_room_removed pg_room_moved pg_room_rotated
      pg_room_hint pg_room_save_failed pg_room_walk_hint pg_room_no3d pg_room_loading pg_room_load_failed`),
    ...each("pg_room_item_", FURNITURE.map((f) => f.id)),
    ...each("pg_room_wall_", WALLPAPERS.map((w) => w.id)),
    ...each("pg_room_floor_", FLOORS.map((f) => f.id)),
  ],
  elsewhere: ["pg_no_results", "chat_fold_more", "pg_fab"],
};

afterEach(() => {
  vi.resetModules();
  window.localStorage.clear();
});

describe("Dots dictionary", () => {
  it("gives the three languages one key set, every family's keys and no stray key", () => {
    const keys = Object.keys(companions.ko).sort();
    for (const lang of LANGS) expect(Object.keys(companions[lang]).sort()).toEqual(keys);
    const named = Object.values(FAMILIES).flat();
    expect(new Set(named).size).toBe(named.length);
    expect([...named].sort()).toEqual(keys);
    for (const key of keys) expect(key === "chat_fold_more" || key.startsWith("pg_"), key).toBe(true);
  });

  it("is merged into every language of the application and shares no key with the main table", () => {
    expect(COMPANION_TABLES).toContain(companions);
    const main = new Set(MAIN_TABLES.flatMap((table) => Object.keys(table.ko)));
    for (const key of Object.keys(companions.ko)) {
      expect(main.has(key), key).toBe(false);
      for (const lang of LANGS) expect(DICTIONARY[lang][key]).toBe(companions[lang][key]);
    }
  });

  it.each([
    ["pg_title", "zebbits", "zebbits", "zebbits"],
    ["pg_my_dots", "내 zebbits", "My zebbits", "マイ zebbits"],
    ["pg_new_dot", "+ 새 zebbit", "+ New zebbit", "+ 新しい zebbit"],
    ["pg_desktop", "zebbits는 데스크탑 앱에서 사용할 수 있습니다", "zebbits is available in the desktop app", "zebbitsはデスクトップアプリで利用できます"],
    ["pg_close", "zebbits 닫기", "Close zebbits", "zebbitsを閉じる"],
    ["pg_chief_note", "{name}가 다른 zebbit 보고를 모아 줍니다", "{name} gathers reports from the other zebbits", "{name}が他の zebbit の報告をまとめます"],
    ["pg_queue_position", "heavy 차례 대기 · {n}번째", "Heavy queue · position {n}", "heavy 順番待ち · {n}番目"],
    ["pg_floor_0", "야외 풋살장 — {n}명", "Outdoor futsal court — {n} members", "屋外フットサルコート — {n}人"],
    ["pg_floor_1", "1층 카페 — {n}명", "1F Café — {n} members", "1階 カフェ — {n}人"],
    ["pg_floor_2", "2층 오피스 — {n}명", "2F Office — {n} members", "2階 オフィス — {n}人"],
    ["pg_floor_3", "3층 회장실 — {n}명", "3F Chairman — {n} members", "3階 会長室 — {n}人"],
    ["pg_wallet_detail", "번 것 {earned} · 쓴 것 {spent}", "Earned {earned} · Spent {spent}", "稼いだ分 {earned} · 使った分 {spent}"],
    ["pg_wallet_formula", "이 동료가 쓴 토큰을 API 요금 비율로 환산해 1,000토큰당 1코인을 법니다", "Tokens this crew used are converted at API price ratios — 1 coin per 1,000 tokens", "この仲間が使ったトークンをAPI料金の比率で換算し、1,000トークンにつき1コインを稼ぎます"],
    ["pg_room_price", "{n} 코인", "{n} coins", "{n}コイン"],
    ["pg_room_title", "{name}의 방", "{name}'s room", "{name}の部屋"],
    ["pg_room_loading", "3D 방을 불러오는 중입니다", "Loading the 3D room", "3Dの部屋を読み込んでいます"],
    ["pg_room_load_failed", "3D 방을 불러오지 못했습니다.", "Couldn't load the 3D room.", "3Dの部屋を読み込めませんでした。"],
    ["pg_tool_summary", "도구 {n}번", "{n} tool calls", "ツール{n}回"],
    ["pg_departed_count", "퇴근 {n}명", "{n} off duty", "退勤 {n}人"],
    ["chat_fold_more", "{n}줄 더 보기", "Show {n} more lines", "さらに{n}行を表示"],
    ["pg_voice_done", "다 했어, 확인해 줘!", "All done, take a look!", "できたよ、見てくれる？"],
    ["pg_voice_error_2", "문제가 생겼어, 도와줄래?", "Something broke. Can you help?", "問題が起きたよ、手伝って？"],
    ["pg_social_done", "지금까지 {n}개 끝냈어", "{n} tasks finished so far", "これまで{n}件終わったよ"],
    ["pg_social_tool_shell", "명령 실행", "shell", "コマンド"],
    ["pg_chat_bg", "뒤에서 돌아가는 중", "Something runs behind the scenes", "裏で動いてるよ"],
    ["pg_departed_hint", "90초 넘게 쉰 탭이에요. 누르면 그 탭을 엽니다", "Tabs idle for over 90 seconds. Click to open the tab", "90秒以上休んでいるタブです。押すとそのタブを開きます"],
    ["pg_rm_close", "원형 메뉴 닫기", "Close radial menu", "円形メニューを閉じる"],
    ["pg_card_coins", "자산 {n} 코인", "Assets {n} coins", "資産 {n}コイン"],
  ])("quotes %s exactly", (key, ko, en, ja) => {
    expect([companions.ko[key], companions.en[key], companions.ja[key]]).toEqual([ko, en, ja]);
  });

  it.each([
    ["pg_error", "종료·오류", "Ended / error"],
    ["pg_ask", "질문 대기", "Awaiting an answer"],
    ["pg_no_results", "대화에 결과 링크·미디어가 아직 없습니다", undefined],
    ["pg_greet", "여기가 제 작업 화면이에요. 지켜보다가 필요하면 직접 입력하세요.", undefined],
    ["pg_room_item_golden_keyboard", "황금 키보드 받침대", "Golden keyboard stand"],
    ["pg_room_wall_navy_dot", "네이비 물방울", "Navy dots"],
    ["pg_room_floor_grey_tile", "회색 타일", "Grey tile"],
    ["pg_room_hint", "서랍에서 끌어 놓거나 Enter 로 빈 자리에 놓습니다. 방향키 이동 · R 돌리기(⇧R 반대로) · Delete 치우기 · Esc 선택 해제", "Drag from the drawer, or press Enter to place in a free spot. Arrows move · R rotates (⇧R back) · Delete removes · Esc deselects"],
    ["pg_room_save_failed", "저장하지 못했습니다. 이번 실행 동안만 유지됩니다", "Could not save. The room is kept for this session only"],
  ])("quotes %s in Korean and English", (key, ko, en) => {
    expect(companions.ko[key]).toBe(ko);
    if (en !== undefined) expect(companions.en[key]).toBe(en);
  });

  it("fills placeholders in the chosen language and keeps one without a value in braces", async () => {
    window.localStorage.setItem("zeb_lang", "ja");
    vi.resetModules();
    const { tf } = await import("@/i18n/translate");
    expect(tf("pg_room_title", { name: "モリ" })).toBe("モリの部屋");
    expect(tf("pg_wallet_detail", { earned: "1,200" })).toBe("稼いだ分 1,200 · 使った分 {spent}");
  });
});
