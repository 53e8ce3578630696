/**
 * Acknowledges to the back end what the terminal view has parsed, so that a
 * tab's output is held back at its source while the view is behind instead
 * of piling up in the view's write buffer (which drops data past its limit).
 *
 * Each output batch is handed to the view with a callback that runs once the
 * view has parsed it. Acknowledgements are sent by seq (everything up to it
 * is parsed): after every `everyBytes` parsed, and always when nothing more
 * is waiting in the view, so that a back end that holds output back always
 * hears that the view caught up.
 */
export const ACK_EVERY_BYTES = 256 * 1024;

export class OutputAck {
  private waiting = 0;
  private parsedSinceAck = 0;
  private lastParsedSeq = -1;
  private lastAckedSeq = -1;
  private stopped = false;

  constructor(
    private readonly send: (seq: number) => void,
    private readonly everyBytes = ACK_EVERY_BYTES,
  ) {}

  /**
   * A batch of `bytes` under `seq` goes into the view now; the returned
   * callback is to run when the view has parsed it.
   */
  written(seq: number, bytes: number): () => void {
    this.waiting += 1;
    return () => this.parsed(seq, bytes);
  }

  /** The view is going away: acknowledge nothing more. */
  stop(): void {
    this.stopped = true;
  }

  private parsed(seq: number, bytes: number): void {
    this.waiting -= 1;
    this.parsedSinceAck += bytes;
    if (seq > this.lastParsedSeq) this.lastParsedSeq = seq;
    if (this.stopped) return;
    if (this.parsedSinceAck < this.everyBytes && this.waiting > 0) return;
    if (this.lastParsedSeq <= this.lastAckedSeq) return;
    this.parsedSinceAck = 0;
    this.lastAckedSeq = this.lastParsedSeq;
    this.send(this.lastParsedSeq);
  }
}
