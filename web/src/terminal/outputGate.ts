import type { OutputEvent } from "@/bridge/wire";

export type { OutputEvent };

/**
 * Joins the live output stream to the snapshot of `term_open`: events that
 * arrive before the reply are held; once the reply is in, those whose seq is
 * not above the reply's seq are dropped (the snapshot holds their bytes) and
 * the rest follow in seq order. Afterwards every event passes straight on.
 */
export class OutputGate {
  private held: OutputEvent[] | null = [];
  private lastSeq = -1;

  constructor(private readonly write: (event: OutputEvent) => void) {}

  push(event: OutputEvent): void {
    if (this.held) {
      this.held.push(event);
      return;
    }
    // A late duplicate of something already written (re-delivery) is dropped.
    if (event.seq <= this.lastSeq) return;
    this.lastSeq = event.seq;
    this.write(event);
  }

  /** Called once the reply's snapshot has been written. */
  release(replySeq: number): void {
    const held = this.held ?? [];
    this.held = null;
    this.lastSeq = replySeq;
    held.sort((a, b) => a.seq - b.seq);
    for (const event of held) this.push(event);
  }
}
