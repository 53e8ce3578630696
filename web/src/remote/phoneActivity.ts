import { subscribeActivity } from "@/agents/activity";

/** What the relay knows of the phones: whether one is online, and when that changes. */
export interface PhonesOnline {
  phoneOnline(): boolean;
  watchPhoneOnline(observer: (online: boolean) => void): () => void;
}

/**
 * The agents' activity as the relay shows it to phones: `changed` hears
 * every report while a phone is online. Only then does the relay count as
 * showing it, so with no phone online it keeps no 5 s poll running (the
 * panels and tab strips that show it keep their own). Answers the stop.
 */
export function activityForPhones(phones: PhonesOnline, changed: () => void): () => void {
  const snapshot = subscribeActivity(changed, phones.phoneOnline());
  const offPhones = phones.watchPhoneOnline((online) => snapshot.setVisible(online));
  return () => {
    offPhones();
    snapshot.unsubscribe();
  };
}
