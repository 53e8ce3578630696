const EXTENSION_LANGUAGES: Record<string, string> = {
  js: "javascript",
  jsx: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  ts: "typescript",
  tsx: "typescript",
  py: "python",
  rs: "rust",
  sh: "bash",
  zsh: "bash",
  yml: "yaml",
  md: "markdown",
  mdx: "markdown",
  h: "c",
  vue: "xml",
  svelte: "xml",
  html: "xml",
};

/** The highlighter's language for a file name: its extension mapped, else the extension itself. */
export function languageFor(name: string): string {
  const dot = name.lastIndexOf(".");
  const ext = (dot >= 0 ? name.slice(dot + 1) : name).toLowerCase();
  return EXTENSION_LANGUAGES[ext] ?? ext;
}
