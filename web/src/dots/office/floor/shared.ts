import type { Daylight, WeatherKind } from "../../daylight";
import type { OfficeMember } from "../../officeMember";
import type { VoiceEvent } from "../../voice/lines";
import type { OfficeBuilding } from "../building/building";
import type { OfficeFloor } from "../building/layout";
import type { Texts } from "../speech/bubbleLine";
import type { SpeechLang } from "../speech/speech";
import type { StayTracker } from "../status";

/** What the office view hands each of its floor views: the building, the clocks and the callbacks. */
export interface FloorShared {
  building: OfficeBuilding;
  members: ReadonlyMap<string, OfficeMember>;
  daylight: Daylight;
  weather: WeatherKind;
  now: number;
  clock: () => number;
  quiet: boolean;
  reduced: boolean;
  awake: boolean;
  lang: SpeechLang;
  texts: Texts & { t(key: string): string };
  stay: StayTracker;
  speaking: string | null;
  jumps: ReadonlySet<string>;
  fires: ReadonlySet<string>;
  /** Members whose fireworks pulse runs. */
  fireworks: ReadonlySet<string>;
  /** The desk each member last sat at. */
  desks: ReadonlyMap<string, string>;
  /** Members whose fire was reported put out (only smoke is left). */
  extinguished: ReadonlySet<string>;
  /** The floor shown before this one, while its picture slides away. */
  slideFrom: OfficeFloor | null;
  menuOpen: boolean;
  setMenuOpen: (open: boolean) => void;
  /** A floor's per-frame work; it answers whether something it draws is still on its way. */
  registerFrame: (key: string, update: ((frameMs: number) => boolean) | null) => void;
  /** A floor's check on every tick of the view clock: it draws itself again when a time it shows changed. */
  registerClock: (key: string, check: (() => void) | null) => void;
  /** Asks the frame loop for frames again (it sleeps while nothing moves). */
  wake: () => void;
  onSelect: (id: string) => void;
  onRoom?: (id: string) => void;
  onVoice?: (event: VoiceEvent) => void;
}
