export type ShellFlavour = "posix" | "powershell";

interface NavigatorWithUAData extends Navigator {
  userAgentData?: { platform?: string };
}

export function shellFlavour(): ShellFlavour {
  if (typeof navigator === "undefined") return "posix";
  const nav = navigator as NavigatorWithUAData;
  const platform = nav.userAgentData?.platform || nav.platform || (/\bWindows\b/.test(nav.userAgent) ? "Windows" : "");
  return /^win/i.test(platform) ? "powershell" : "posix";
}

export function shellQuote(text: string, flavour: ShellFlavour = shellFlavour()): string {
  if (flavour === "powershell") return `'${text.replace(/['\u2018\u2019\u201a\u201b]/g, (c) => c + c)}'`;
  return `'${text.replace(/'/g, "'\\''")}'`;
}

export function quoteArgument(text: string, flavour: ShellFlavour = shellFlavour()): string {
  if (flavour === "powershell") return shellQuote(text.replace(/"/g, '\\"'), flavour);
  return shellQuote(text, flavour);
}

function splitTrailingNewlines(command: string): [string, string] {
  const m = /[\r\n]*$/.exec(command);
  const tail = m ? m[0] : "";
  return [command.slice(0, command.length - tail.length), tail];
}

export function cdAndRun(folder: string, command: string, flavour: ShellFlavour = shellFlavour()): string {
  const [body, tail] = splitTrailingNewlines(command);
  const quoted = shellQuote(folder, flavour);
  if (flavour === "powershell") return `if (Set-Location -LiteralPath ${quoted} -PassThru) { ${body} }${tail}`;
  return `cd ${quoted} && ${body}${tail}`;
}

export const BAD_ENV_NAME_TEXT = "환경변수 이름이 올바르지 않습니다";

export function withEnvVar(name: string, value: string, command: string, flavour: ShellFlavour = shellFlavour()): string {
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(name)) throw new Error(BAD_ENV_NAME_TEXT);
  const quoted = shellQuote(value, flavour);
  if (flavour === "powershell") return `$env:${name}=${quoted}; ${command}; Remove-Item Env:${name}`;
  return `${name}=${quoted} ${command}`;
}

export function isAbsolutePath(path: string, flavour: ShellFlavour = shellFlavour()): boolean {
  if (flavour === "powershell") return /^[A-Za-z]:[\\/]/.test(path) || /^\\\\[^\\/]/.test(path);
  return path.startsWith("/");
}

export function parentFolder(path: string, fallback = "/"): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (i < 0) return fallback;
  if (i === 0) return path[0];
  return path.slice(0, i);
}

/** A name from a file drop, quoted for the shell unless it is plainly safe. */
export function quoteDropPath(text: string): string {
  return /^[A-Za-z0-9_@%+=:,./-]+$/.test(text) ? text : `'${text.replace(/'/g, "'\\''")}'`;
}
