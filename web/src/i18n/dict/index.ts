import { agents } from "./agents";
import { auth } from "./auth";
import { common } from "./common";
import { companions } from "./companions";
import { errors } from "./errors";
import { gate } from "./gate";
import { settings } from "./settings";
import { settingsViews } from "./settingsViews";
import { skills } from "./skills";
import { workspace } from "./workspace";
import { setup } from "./setup";
import { update } from "./update";
import { terminal } from "./terminal";
import { viewer } from "./viewer";
import { automation } from "./automation";
import { chat } from "./chat";
import { control } from "./control";
import { ui } from "./ui";
import { remote } from "./remote";
import { apicost } from "./apicost";
import { monitor } from "./monitor";
import type { FeatureDict, LangCode } from "./types";

export type { FeatureDict, LangCode } from "./types";

/**
 * Feature tables that make up the main dictionary. A subsystem adds its texts
 * in a file of its own under dict/ and lists it here; keys are headed by the
 * feature's name so that two tables never define the same key (a test checks).
 */
export const MAIN_TABLES: readonly FeatureDict[] = [common, auth, errors, setup, terminal, viewer, gate, update, workspace, settings, settingsViews, skills, automation, chat, agents, control, ui, apicost, monitor, remote];

export const COMPANION_TABLES: readonly FeatureDict[] = [companions];

function merge(tables: readonly FeatureDict[], lang: LangCode): Record<string, string> {
  return Object.assign({}, ...tables.map((table) => table[lang]));
}

export const DICTIONARY: Record<LangCode, Record<string, string>> = {
  ko: { ...merge(MAIN_TABLES, "ko"), ...merge(COMPANION_TABLES, "ko") },
  en: { ...merge(MAIN_TABLES, "en"), ...merge(COMPANION_TABLES, "en") },
  ja: { ...merge(MAIN_TABLES, "ja"), ...merge(COMPANION_TABLES, "ja") },
};
