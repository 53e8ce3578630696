import type { RewardKind } from "../effects";

/* Desk rewards drawn, not typed: without a colour emoji font the emoji showed as empty boxes. */
const svg24 = (body: string) => `<svg viewBox="0 0 24 24" aria-hidden="true">${body}</svg>`;
export const REWARD_ICONS: Record<RewardKind, string> = {
  mug: svg24('<rect x="5" y="8" width="11" height="12" rx="2" fill="#f4f1ea" stroke="#6d6659" stroke-width="1.2"/><path d="M16 11 h2 a2.5 2.5 0 0 1 0 5 h-2" fill="none" stroke="#6d6659" stroke-width="1.4"/><rect x="6.5" y="9.5" width="8" height="2" fill="#7a4a2a"/>'),
  plant: svg24('<path d="M7 15 H17 L15.5 21 H8.5 Z" fill="#c8764a" stroke="#7d4426" stroke-width="1"/><path d="M12 15 C12 10 8 8 5 8 C6 12 9 14 12 15 Z M12 15 C12 9 15 6 19 6 C18 11 15 14 12 15 Z" fill="#4caf50" stroke="#2e7d32" stroke-width="0.8"/>'),
  trophy: svg24('<path d="M7 4 H17 V9 A5 5 0 0 1 7 9 Z" fill="#f2b705" stroke="#9a7300" stroke-width="1"/><path d="M7 6 H4 A3 3 0 0 0 8 11 M17 6 H20 A3 3 0 0 1 16 11" fill="none" stroke="#9a7300" stroke-width="1.2"/><rect x="11" y="13" width="2" height="4" fill="#c99400"/><rect x="7.5" y="17" width="9" height="3" rx="1" fill="#6b4f2a"/>'),
  server: svg24('<rect x="6" y="3" width="12" height="18" rx="1.5" fill="#3c4250" stroke="#1f232b" stroke-width="1"/><rect x="8" y="6" width="8" height="2" fill="#68a5ff"/><rect x="8" y="11" width="8" height="2" fill="#68a5ff"/><circle cx="9" cy="17" r="1" fill="#4cd08a"/>'),
  books: svg24('<rect x="4" y="6" width="4" height="14" fill="#e05d5d"/><rect x="8.5" y="4" width="4" height="16" fill="#5d8fe0"/><rect x="13" y="7" width="4" height="13" fill="#5dbf7a"/><path d="M17.5 8 l3 -1 l2.5 12.5 l-3 1 Z" fill="#e0b85d"/>'),
  wrench: svg24('<path d="M14.5 3.5 a5 5 0 0 0 -4.6 6.8 L3.5 16.7 a2 2 0 0 0 2.8 2.8 L12.7 13.1 a5 5 0 0 0 6.8 -4.6 l-3 3 l-2.8 -0.7 l-0.7 -2.8 Z" fill="#9aa3b0" stroke="#5b6370" stroke-width="1"/>'),
  globe: svg24('<circle cx="12" cy="12" r="8.5" fill="#68a5ff" stroke="#2f5f9e" stroke-width="1.2"/><path d="M3.5 12 H20.5 M12 3.5 C8 8 8 16 12 20.5 C16 16 16 8 12 3.5" fill="none" stroke="#e8f1ff" stroke-width="1"/>'),
  radio: svg24('<rect x="3" y="8" width="18" height="12" rx="2" fill="#8a6a4a" stroke="#4e3a26" stroke-width="1"/><circle cx="8.5" cy="14" r="3.2" fill="#3a2f25"/><rect x="13.5" y="11" width="5" height="1.5" fill="#f2d9a6"/><rect x="13.5" y="14" width="5" height="1.5" fill="#f2d9a6"/><path d="M6 8 L15 3" stroke="#4e3a26" stroke-width="1.2"/>'),
  database: svg24('<ellipse cx="12" cy="6" rx="7" ry="2.6" fill="#b8c6d9" stroke="#55657a" stroke-width="1"/><path d="M5 6 V18 A7 2.6 0 0 0 19 18 V6" fill="#9fb1c9" stroke="#55657a" stroke-width="1"/><path d="M5 10 A7 2.6 0 0 0 19 10 M5 14 A7 2.6 0 0 0 19 14" fill="none" stroke="#55657a" stroke-width="1"/>'),
};
