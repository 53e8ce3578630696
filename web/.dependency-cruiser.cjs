/*
 * Which folder of web/src may import which. Three kinds of folder:
 *
 *   base      shared by everything, bottom up; a base folder imports only the
 *             base folders below it:
 *             bridge, i18n < tabs, session, test < errors < ui < auth
 *             (host bridge, texts; tab model, token, test helpers; error
 *             reports; UI primitives; hosted-service sign-in)
 *   features  each imports the whole base and, of the other features, only
 *             those it names in FEATURES below, each edge with the reason it
 *             exists; a feature never imports the shell. The declared edges
 *             may not form a cycle.
 *   shell     imports the base, every feature and the shell folders below it:
 *             workspace < gate < shell < app
 *
 * A test file may reach any folder to exercise its own with the real pieces
 * around it; it may not take part in a cycle. No file may reach itself
 * through its imports. `npm run layers` checks the tree;
 * `src/test/layers.test.ts` shows that planted faults fail it.
 *
 * A new import from one feature into another either becomes an edge here
 * with its reason, or the shared piece moves down into the base.
 */
const BASE = [["bridge", "i18n"], ["tabs", "session", "test"], ["errors"], ["ui"], ["auth"]];

const FEATURES = {
  files: {},
  terminal: {
    files: "a path clicked in a panel's output opens in the file viewer",
  },
  automation: {
    terminal: "drives the agent CLIs through the terminal's agent commands, lifecycle, screen and profiles",
  },
  handoff: {
    terminal: "a handoff's command line is the terminal's agent command, shell-quoted",
  },
  chat: {},
  router: {
    terminal: "the router tab starts its agent with the terminal's agent commands",
  },
  conversation: {
    terminal: "the router panel embeds a terminal panel; the views read sent texts and panel features",
    automation: "router turns go out through safe send and wake a sleeping agent",
    chat: "the conversation views keep their page and answers in the chat stores",
    router: "router conversations are told apart by the router tab",
  },
  agents: {
    terminal: "the background-jobs strip reads what a panel offers",
    conversation: "an agent's activity follows its worker conversation",
  },
  dots: {
    automation: "a Dot's chat sends through safe send and shows the account's quota",
    chat: "a Dot's chat keeps its page and answers in the chat stores",
    conversation: "a Dot's chat reads the worker conversation and its transcript",
    router: "a Dot's identity and state tell router tabs apart",
  },
  control: {
    terminal: "operations start agents, read screens and profiles through the terminal",
    automation: "operations send text through safe send and read model settings",
    conversation: "the live context reads router and worker conversations",
    handoff: "linking tabs and the live context run handoff commands",
    router: "the live context reads the router tab",
  },
  remote: {
    agents: "the phone relay reports what each agent is doing",
    automation: "phone actions on an agent use its model settings and wake-up",
    chat: "a phone's answer to an agent's question goes through the chat's question answers",
    control: "the phone runs workspace operations through the control performer and its table",
    conversation: "the phone reads router and worker conversations and transcripts",
    handoff: "the phone starts handoffs",
    router: "the phone tells router tabs apart",
    terminal: "the phone follows tab events and starts agents with the terminal's commands",
  },
  monitor: {},
  apikeys: {},
  setup: {
    terminal: "the first chat starts its agent with the terminal's agent commands",
    control: "the first chat and the test workspace open tabs through the control performer",
  },
  settings: {
    terminal: "the account and terminal sections edit profiles and terminal preferences",
    monitor: "the dialog's monitor section is the monitor panel",
    remote: "the dialog's phone section is the phone settings view",
    apikeys: "the dialog's API section is the keys-and-spend page",
  },
  hot: {
    terminal: "an update restores the handoffs the terminal saved",
    setup: "the about dialog shows the CLIs' sign-in status that setup reads",
  },
};

const SHELL = ["workspace", "gate", "shell", "app"];

// The table itself must hold together: edges name features, say why, and
// form no cycle.
for (const [from, edges] of Object.entries(FEATURES)) {
  for (const [to, reason] of Object.entries(edges)) {
    if (!(to in FEATURES) || to === from) throw new Error(`layers: ${from} -> ${to} does not name another feature`);
    if (typeof reason !== "string" || !reason.trim()) throw new Error(`layers: ${from} -> ${to} gives no reason`);
  }
}
(function noCycle() {
  const state = {};
  const visit = (name, path) => {
    if (state[name] === "done") return;
    if (state[name] === "open") throw new Error(`layers: declared edges form a cycle: ${[...path, name].join(" -> ")}`);
    state[name] = "open";
    for (const to of Object.keys(FEATURES[name])) visit(to, [...path, name]);
    state[name] = "done";
  };
  for (const name of Object.keys(FEATURES)) visit(name, []);
})();

const TEST_FILE = "\\.test\\.tsx?$";
const base = BASE.flat();
const features = Object.keys(FEATURES);
const any = (names) => `^src/(${names.join("|")})/`;

/** One rule per folder: it may import its own files and `allowed` only. */
function only(kind, name, allowed, why) {
  return {
    name: `${kind}-${name}`,
    comment: `${name} (${kind}) may import only ${allowed.join(", ") || "its own files"}: ${why}`,
    severity: "error",
    from: { path: any([name]), pathNot: TEST_FILE },
    to: { path: "^src/", pathNot: any([name, ...allowed]) },
  };
}

const baseRules = BASE.flatMap((layer, index) =>
  layer.map((name) => only("base", name, BASE.slice(0, index).flat(), "the base folders below it")),
);
const featureRules = features.map((name) =>
  only("feature", name, [...base, ...Object.keys(FEATURES[name])], "the base and its declared edges"),
);
const shellRules = SHELL.map((name, index) =>
  only("shell", name, [...base, ...features, ...SHELL.slice(0, index)], "the base, the features and the shell below it"),
);

const known = [...base, ...features, ...SHELL];

module.exports = {
  forbidden: [
    ...baseRules,
    ...featureRules,
    ...shellRules,
    {
      name: "no-cycle",
      comment: "a file may not reach itself through its imports",
      severity: "error",
      from: { path: "^src/" },
      to: { circular: true },
    },
    {
      name: "known-folder",
      comment: `every folder of src/ is base, feature or shell: ${known.join(", ")}`,
      severity: "error",
      from: { path: "^src/", pathNot: any(known) },
      to: { path: "^src/" },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    exclude: { path: ["node_modules", "\\.next", "^out/"] },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    enhancedResolveOptions: { exportsFields: ["exports"], conditionNames: ["import", "require", "node", "default"] },
  },
};
