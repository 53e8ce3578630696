// Saved scrollback written back into a new tab's view.
//
// The bytes are history: the questions a program once asked its terminal
// (device attributes, cursor position, colours, clipboard, private queries)
// were answered long ago. Written again, the view would answer them once
// more, and the answers would land in the new shell as typed text ("1;2c"
// in front of the resume line). So every sequence the view would answer is
// taken out; everything else passes unchanged, also when a sequence is cut
// across two chunks.

const ESC = 0x1b;
const BEL = 0x07;
const CAN = 0x18;
const SUB = 0x1a;

/** Longer strings are never queries: they pass through without being held. */
const HOLD_LIMIT = 4096;

type Mode = "ground" | "esc" | "csi" | "str" | "strEsc";

function ascii(bytes: number[], from = 0): string {
  let out = "";
  for (let i = from; i < bytes.length; i += 1) out += String.fromCharCode(bytes[i]);
  return out;
}

/** A whole control sequence (ESC [ … final) that makes the view answer. */
function csiAsks(seq: number[]): boolean {
  const body = ascii(seq, 2); // after ESC [
  const final = body.slice(-1);
  const inner = body.slice(0, -1);
  const prefix = /^[<=>?]/.test(inner) ? inner[0] : "";
  const params = prefix ? inner.slice(1) : inner;
  switch (final) {
    case "c": // device attributes, primary, secondary and tertiary
      return !/[ -/]/.test(params);
    case "n": // status and cursor-position reports
      return prefix === "" || prefix === "?";
    case "p": // mode reports (ask with "$p")
      return params.endsWith("$");
    case "q": // terminal name and version
      return prefix === ">";
    case "u": // keyboard protocol report
      return prefix === "?";
    case "t": {
      // window reports; 22 and 23 only keep titles
      if (prefix !== "") return false;
      const first = Number(params.split(";")[0] || "0");
      return [11, 13, 14, 15, 16, 18, 19, 20, 21].includes(first);
    }
    default:
      return false;
  }
}

/** A whole string sequence (OSC, DCS) that makes the view answer. */
function stringAsks(seq: number[]): boolean {
  const kind = seq[1];
  // Drop the terminator (BEL, or ESC \).
  let end = seq.length;
  if (seq[end - 1] === BEL) end -= 1;
  else if (seq[end - 1] === 0x5c && seq[end - 2] === ESC) end -= 2;
  const body = ascii(seq.slice(0, end), 2);
  if (kind === 0x5d) {
    // OSC: a colour, clipboard or private query has "?" for one of its fields.
    const fields = body.split(";");
    return fields.length > 1 && fields.slice(1).some((f) => f === "?");
  }
  if (kind === 0x50) {
    // DCS: setting and capability requests.
    return body.startsWith("$q") || body.startsWith("+q");
  }
  return false;
}

export class RestoreFilter {
  private mode: Mode = "ground";
  /** The sequence being read, from its ESC on; empty while passing a long string through. */
  private held: number[] = [];
  /** A string sequence longer than HOLD_LIMIT: its bytes go straight out. */
  private passing = false;
  private out: number[] = [];

  /** The chunk without the sequences the view would answer; a cut sequence waits for the next chunk. */
  push(chunk: Uint8Array): Uint8Array {
    for (const b of chunk) this.step(b);
    return this.take();
  }

  /** The end of the saved bytes: a sequence still unfinished is dropped, as a terminal would never complete it. */
  finish(): Uint8Array {
    this.held = [];
    this.passing = false;
    this.mode = "ground";
    return this.take();
  }

  private take(): Uint8Array {
    const bytes = Uint8Array.from(this.out);
    this.out = [];
    return bytes;
  }

  private startEscape(): void {
    this.held = [ESC];
    this.passing = false;
    this.mode = "esc";
  }

  private emitHeld(): void {
    for (const b of this.held) this.out.push(b);
    this.held = [];
  }

  private step(b: number): void {
    switch (this.mode) {
      case "ground":
        if (b === ESC) this.startEscape();
        else this.out.push(b);
        return;
      case "esc":
        this.held.push(b);
        if (b === 0x5b) {
          this.mode = "csi";
        } else if (b === 0x5d || b === 0x50 || b === 0x5f || b === 0x5e || b === 0x58) {
          this.mode = "str"; // OSC, DCS, APC, PM, SOS
        } else if (b === ESC) {
          this.held.pop();
          this.emitHeld();
          this.startEscape();
        } else if (b >= 0x20 && b <= 0x2f) {
          // an intermediate: the sequence goes on
        } else {
          // ESC Z asks for the device attributes like ESC [ c.
          if (!(this.held.length === 2 && b === 0x5a)) this.emitHeld();
          this.held = [];
          this.mode = "ground";
        }
        return;
      case "csi":
        if (b === ESC) {
          this.held = [];
          this.startEscape();
        } else if (b === CAN || b === SUB) {
          this.held = [];
          this.mode = "ground";
        } else if (b < 0x20) {
          this.out.push(b); // a control inside a sequence acts at once
        } else {
          this.held.push(b);
          if (b >= 0x40 && b <= 0x7e) {
            if (!csiAsks(this.held)) this.emitHeld();
            this.held = [];
            this.mode = "ground";
          }
        }
        return;
      case "str":
      case "strEsc":
        this.stringStep(b);
        return;
    }
  }

  private stringStep(b: number): void {
    const push = (x: number) => (this.passing ? this.out.push(x) : this.held.push(x));
    if (this.mode === "strEsc") {
      if (b === 0x5c) {
        push(ESC);
        push(b);
        this.endString();
        return;
      }
      // ESC cut the string short: a terminal drops it and reads a new sequence.
      this.held = [];
      this.passing = false;
      this.startEscape();
      this.step(b);
      return;
    }
    if (b === ESC) {
      this.mode = "strEsc";
      return;
    }
    if (b === CAN || b === SUB) {
      if (this.passing) this.out.push(b);
      this.held = [];
      this.passing = false;
      this.mode = "ground";
      return;
    }
    if (b === BEL && (this.held[1] === 0x5d || this.passing)) {
      push(b);
      this.endString();
      return;
    }
    push(b);
    if (!this.passing && this.held.length > HOLD_LIMIT) {
      this.emitHeld();
      this.passing = true;
    }
  }

  private endString(): void {
    if (!this.passing && !stringAsks(this.held)) this.emitHeld();
    this.held = [];
    this.passing = false;
    this.mode = "ground";
  }
}

/** The saved bytes of a tab, without what the view would answer. */
export function filterRestored(bytes: Uint8Array): Uint8Array {
  const f = new RestoreFilter();
  const head = f.push(bytes);
  const tail = f.finish();
  if (tail.length === 0) return head;
  const all = new Uint8Array(head.length + tail.length);
  all.set(head);
  all.set(tail, head.length);
  return all;
}
