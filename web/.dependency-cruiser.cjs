/*
 * The front end's layers, bottom up. A folder of web/src may import its own
 * files and folders of LOWER layers only; no import may run upward or form a
 * cycle (between folders or between files). A test file may reach higher
 * layers to exercise its folder with the real pieces above it; it may not
 * take part in a cycle. `npm run layers` checks the tree;
 * `src/layers.test.ts` shows that a planted upward import fails it.
 *
 *   base      bridge, i18n < tabs, session, test  (host bridge, texts; tab model, token, test helpers)
 *             < errors < ui < auth                (error reports, UI primitives, hosted service)
 *   features  files < terminal < automation < handoff < chat < router
 *             < conversation < agents < dots < control
 *             < remote, monitor, apikeys (phone, monitor and spend views)
 *             < setup < settings < hot
 *   shell     workspace < gate < shell < app      (workspace shell, routes)
 */
const LAYERS = [
  ["bridge", "i18n"],
  ["tabs", "session", "test"],
  ["errors"],
  ["ui"],
  ["auth"],
  ["files"],
  ["terminal"],
  ["automation"],
  ["handoff"],
  ["chat"],
  ["router"],
  ["conversation"],
  ["agents"],
  ["dots"],
  ["control"],
  ["remote", "monitor", "apikeys"],
  ["setup"],
  ["settings"],
  ["hot"],
  ["workspace"],
  ["gate"],
  ["shell"],
  ["app"],
];

const folder = (name) => `^src/${name}/`;
const TEST_FILE = "\\.test\\.tsx?$";
const upward = LAYERS.map((layer, index) => {
  const higher = LAYERS.slice(index + 1).flat();
  return {
    name: `upward-from-${layer.join("-")}`,
    comment: `${layer.join(", ")} may not import a higher layer (${higher.join(", ") || "none"})`,
    severity: "error",
    from: { path: `^src/(${layer.join("|")})/`, pathNot: TEST_FILE },
    to: { path: `^src/(${higher.join("|") || "$^"})/` },
  };
}).filter((rule) => !rule.to.path.includes("$^"));

// Two folders of the same layer do not import each other either.
const sideways = LAYERS.filter((layer) => layer.length > 1).flatMap((layer) =>
  layer.map((name) => ({
    name: `sideways-from-${name}`,
    comment: `${name} may not import ${layer.filter((n) => n !== name).join(", ")} (same layer)`,
    severity: "error",
    from: { path: folder(name), pathNot: TEST_FILE },
    to: { path: `^src/(${layer.filter((n) => n !== name).join("|")})/` },
  })),
);

const known = LAYERS.flat();

module.exports = {
  forbidden: [
    ...upward,
    ...sideways,
    {
      name: "no-cycle",
      comment: "a file may not reach itself through its imports",
      severity: "error",
      from: { path: "^src/" },
      to: { circular: true },
    },
    {
      name: "known-folder",
      comment: `every folder of src/ has a layer: ${known.join(", ")}`,
      severity: "error",
      from: { path: "^src/", pathNot: `^src/(${known.join("|")})/` },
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

