import { listenDesktopStrict, type OutputEvent, type Unsubscribe } from "@/bridge";

export interface TabExit {
  id: string;
  code: number | null;
}

export interface TabHandlers {
  output: (event: OutputEvent) => void;
  exit: (event: TabExit) => void;
}

/**
 * One subscription per page to the tabs' output and exit events, handed to
 * the panels by tab id. The host sends an event once to each of its
 * listeners: with a listener per panel, every panel's output crossed into
 * the page (and was parsed there) once for every open panel.
 */
class TabEvents {
  private readonly byTab = new Map<string, Set<TabHandlers>>();
  /** Handlers of every tab's events (the phone's forwarding of attached tabs). */
  private readonly everyTab = new Set<TabHandlers>();
  private users = 0;
  private listening: Promise<Unsubscribe[]> | null = null;

  /** Resolves once events of `tabId` reach `handlers`; gives the function that stops them. */
  subscribe(tabId: string, handlers: TabHandlers): Promise<Unsubscribe> {
    let set = this.byTab.get(tabId);
    if (!set) this.byTab.set(tabId, (set = new Set()));
    set.add(handlers);
    return this.join(() => {
      const now = this.byTab.get(tabId);
      now?.delete(handlers);
      if (now?.size === 0) this.byTab.delete(tabId);
    });
  }

  /** Like `subscribe`, for the events of every tab. */
  subscribeAll(handlers: TabHandlers): Promise<Unsubscribe> {
    this.everyTab.add(handlers);
    return this.join(() => this.everyTab.delete(handlers));
  }

  private async join(remove: () => void): Promise<Unsubscribe> {
    this.users += 1;
    let done = false;
    const unsubscribe = () => {
      if (done) return;
      done = true;
      remove();
      this.users -= 1;
      if (this.users === 0 && this.listening) {
        const listening = this.listening;
        this.listening = null;
        listening.then((us) => us.forEach((u) => u())).catch(() => {});
      }
    };
    const listening = (this.listening ??= this.listen());
    try {
      await listening;
    } catch (error) {
      // A failed subscription is not kept: the next panel asks again.
      if (this.listening === listening) this.listening = null;
      unsubscribe();
      throw error;
    }
    return unsubscribe;
  }

  private async listen(): Promise<Unsubscribe[]> {
    const output = await listenDesktopStrict("term-output", (payload) => {
      if (!payload) return;
      const set = this.byTab.get(payload.id);
      if (set) for (const h of [...set]) h.output(payload);
      for (const h of [...this.everyTab]) h.output(payload);
    });
    try {
      const exit = await listenDesktopStrict("term-exit", (payload) => {
        if (!payload) return;
        const set = this.byTab.get(payload.id);
        if (set) for (const h of [...set]) h.exit(payload);
        for (const h of [...this.everyTab]) h.exit(payload);
      });
      return [output, exit];
    } catch (error) {
      output();
      throw error;
    }
  }
}

export const tabEvents = new TabEvents();
