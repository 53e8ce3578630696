"use client";

import type { OfficeMember } from "../officeMember";

/** A line the Dots panel's voice queue can say; the office passes previews from its status card. */
export interface OfficeVoiceEvent {
  panelId: string;
  kind: "done" | "ask" | "error" | "preview";
  at: number;
}

export interface OfficeViewProps {
  /** Every Dot of the office: the listed Dots and the router's Dot. */
  members: readonly OfficeMember[];
  /** Opens a member's conversation. */
  onSelect: (id: string) => void;
  /** Opens a member's room (not editing). */
  onRoom?: (id: string) => void;
  /** The member whose voice is playing, if any. */
  speaking: string | null;
  /** The voice queue's `speak`. */
  onVoice: (event: OfficeVoiceEvent) => void;
  /** The desk each member last sat at (member id → zone id), kept by the panel between draws. */
  desks: Map<string, string>;
}

/** The office scene of the Dots panel. */
export function OfficeView({ members, onSelect }: OfficeViewProps) {
  return (
    <div className="dot-office" data-layout="single">
      <ul className="dot-office-members">
        {members.map((member) => (
          <li key={member.id}>
            <button type="button" className={`dot-${member.state}`} onClick={() => onSelect(member.id)}>
              {member.identity.name}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

export default OfficeView;
