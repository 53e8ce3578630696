import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearToken, setToken } from "@/session/token";
import { resetProfilesForTests } from "@/terminal/profiles";
import { installFakeHost } from "@/test/fakeHost";
import { jwt } from "@/test/jwt";
import { AccountSettings, signInCommand } from "./AccountSettings";
import { AgentProfileSettings } from "./AgentProfileSettings";
import { profileProblem, readProfiles, profilesBody } from "./agentProfiles";
import { McpHubSettings } from "./McpHubSettings";
import { readStatus } from "./hubReport";

// Rendering is slow on a loaded machine; no case here measures time.
vi.setConfig({ testTimeout: 60_000 });

beforeEach(() => resetProfilesForTests());
afterEach(() => {
  vi.unstubAllGlobals();
  clearToken();
});

const HOME = "/home/ana";

/** The account commands over an in-memory home folder, with the back end's own refusals. */
function accountHost(options: { signedIn?: string[] } = {}) {
  const folders = new Map<string, string | null>(); // folder → alias
  const trash: string[] = [];
  const signedIn = new Set(options.signedIn ?? [`${HOME}/.claude`]);
  const calls: string[] = [];
  const host = installFakeHost((cmd, args) => {
    calls.push(cmd);
    const a = (args ?? {}) as Record<string, string>;
    switch (cmd) {
      case "invalidate_account_cache":
        return null;
      case "list_account_dirs":
        return [...folders.keys()].filter((d) => !signedIn.has(d)).sort().map((d) => ({ configDir: d, alias: folders.get(d) ?? d.slice(`${HOME}/.claude-`.length) }));
      case "term_claude_profiles":
        return [...signedIn].map((d) => ({ configDir: d, label: d.endsWith("/.claude") ? "ana@example.com · Max" : "x", alias: folders.get(d) ?? "" }));
      case "create_account_dir": {
        if (!/^[a-z0-9-]+$/.test(a.name)) throw "이름은 영소문자·숫자·-만 쓸 수 있습니다";
        const dir = `${HOME}/.claude-${a.name}`;
        if (folders.has(dir)) throw "이미 있는 계정 폴더입니다";
        folders.set(dir, null);
        return dir;
      }
      case "set_account_alias": {
        if ([...a.alias].length > 24) throw "별칭은 24자 이하여야 합니다";
        folders.set(a.configDir, a.alias.trim() === "" ? null : a.alias.trim());
        return null;
      }
      case "remove_account_dir": {
        if (signedIn.has(a.configDir)) throw "아직 로그인된 계정입니다. 먼저 로그아웃하세요";
        folders.delete(a.configDir);
        const to = `${HOME}/.local/share/Trash/files/${a.configDir.split("/").pop()!.slice(1)}-1`;
        trash.push(to);
        return to;
      }
      default:
        return null;
    }
  });
  return { host, folders, trash, calls, signedIn };
}

const note = () => screen.getByTestId("account-note").textContent;

describe("AccountSettings", () => {
  it("adds a folder, names it, and moves it to the trash after asking", async () => {
    const { folders, trash, calls } = accountHost();
    await act(async () => void render(<AccountSettings />));
    expect(calls.indexOf("invalidate_account_cache")).toBeLessThan(calls.indexOf("list_account_dirs"));
    expect(within(screen.getByTestId("accounts-signed-in")).getByText("기본")).toBeTruthy();

    fireEvent.change(screen.getByTestId("account-new-name"), { target: { value: " work " } });
    await act(async () => void fireEvent.click(screen.getByTestId("account-add")));
    expect(folders.has(`${HOME}/.claude-work`)).toBe(true);
    expect(note()).toBe(`${HOME}/.claude-work 폴더를 만들었습니다. 로그인하면 로그인된 계정에 나타납니다.`);
    const pending = screen.getByTestId("accounts-pending");
    expect(pending.textContent).toContain(`${HOME}/.claude-work`);

    fireEvent.change(within(pending).getByTestId("account-alias"), { target: { value: "회사 일" } });
    await act(async () => void fireEvent.click(within(pending).getByTestId("account-alias-save")));
    expect(folders.get(`${HOME}/.claude-work`)).toBe("회사 일");
    expect(note()).toBe("별칭을 저장했습니다.");
    expect(screen.getByTestId("accounts-pending").querySelector("strong")!.textContent).toBe("회사 일");

    fireEvent.change(within(screen.getByTestId("accounts-pending")).getByTestId("account-alias"), { target: { value: "  " } });
    await act(async () => void fireEvent.click(within(screen.getByTestId("accounts-pending")).getByTestId("account-alias-save")));
    expect(folders.get(`${HOME}/.claude-work`)).toBeNull();
    expect(note()).toBe("별칭을 지웠습니다.");

    await act(async () => void fireEvent.click(screen.getByTestId("account-remove")));
    expect(folders.has(`${HOME}/.claude-work`)).toBe(true); // only asked so far
    expect(screen.getByRole("group").textContent).toContain("work 계정 폴더를 휴지통으로 옮길까요?");
    await act(async () => void fireEvent.click(screen.getByTestId("account-remove-confirm")));
    expect(folders.has(`${HOME}/.claude-work`)).toBe(false);
    expect(note()).toBe(`휴지통으로 옮겼습니다: ${trash[0]}`);
    expect(screen.queryByTestId("accounts-pending")).toBeNull();
  });

  it.each([
    ["a refused name", "Work", "이름은 영소문자·숫자·-만 쓸 수 있습니다"],
    ["a folder that exists", "taken", "이미 있는 계정 폴더입니다"],
  ])("shows the back end's text for %s and keeps the typed name", async (_what, name, text) => {
    const { folders } = accountHost();
    folders.set(`${HOME}/.claude-taken`, null);
    await act(async () => void render(<AccountSettings />));
    fireEvent.change(screen.getByTestId("account-new-name"), { target: { value: name } });
    await act(async () => void fireEvent.click(screen.getByTestId("account-add")));
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect((screen.getByTestId("account-new-name") as HTMLInputElement).value).toBe(name);
  });

  it("an alias the back end refuses leaves the stored one and says why", async () => {
    const { folders } = accountHost();
    folders.set(`${HOME}/.claude-x`, "old");
    await act(async () => void render(<AccountSettings />));
    const pending = screen.getByTestId("accounts-pending");
    fireEvent.change(within(pending).getByTestId("account-alias"), { target: { value: "a".repeat(25) } });
    await act(async () => void fireEvent.click(within(pending).getByTestId("account-alias-save")));
    expect(screen.getByRole("alert").textContent).toBe("별칭은 24자 이하여야 합니다");
    expect(folders.get(`${HOME}/.claude-x`)).toBe("old");
  });

  it("a listing that fails says so instead of showing empty lists as the truth", async () => {
    installFakeHost((cmd) => {
      if (cmd === "list_account_dirs") throw "홈 폴더를 확인할 수 없습니다";
      return null;
    });
    await act(async () => void render(<AccountSettings />));
    expect(screen.getByRole("alert").textContent).toBe("계정 목록을 불러오지 못했습니다: 홈 폴더를 확인할 수 없습니다");
  });

  it("signs a folder in by opening a tab that starts Claude with it, quoted for the shell", async () => {
    const { folders } = accountHost();
    folders.set(`${HOME}/.claude-it's`, null);
    const open = vi.fn();
    await act(async () => void render(<AccountSettings onOpenTerminal={open} />));
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "로그인" })));
    expect(open).toHaveBeenCalledWith(`CLAUDE_CONFIG_DIR='${HOME}/.claude-it'\\''s' claude\r`);
    expect(signInCommand("/h/.claude-a")).toBe("CLAUDE_CONFIG_DIR='/h/.claude-a' claude\r");
  });
});

/** Hub commands answering like the setup script; each answer can be replaced per test. */
function hubHost(answers: Partial<Record<string, unknown>>) {
  const calls: { cmd: string; args: unknown }[] = [];
  let release: (() => void) | null = null;
  const host = installFakeHost(async (cmd, args) => {
    calls.push({ cmd, args });
    if (cmd === "mcp_hub_apply" && answers.holdApply) await new Promise<void>((r) => (release = r));
    const answer = answers[cmd];
    if (answer instanceof Error) throw answer.message;
    return answer ?? null;
  });
  return { host, calls, release: () => release?.() };
}

const STATUS_BEFORE = {
  ok: true,
  accounts: [{ label: "기본", hub: [], stdio: ["context7", "zeb-korvane"] }],
  asideProjects: [{ path: `${HOME}/proj`, accounts: ["기본"] }],
  tavilyKeychain: false,
  pdf: { detected: false, installed: false, applied: false },
  backup: false,
  hub: { running: false, loaded: false, servers: null },
};
const STATUS_AFTER = {
  ...STATUS_BEFORE,
  accounts: [{ label: "기본", hub: ["zeb-korvane"], stdio: [] }],
  backup: true,
  hub: { running: true, loaded: true, servers: { "zeb-korvane-1a2b3c4d": { procs: 1, busy: 0, max: 4 } } },
};
const PLAN = {
  ok: true,
  accounts: [{ label: "기본", dir: `${HOME}/.claude`, hub: ["zeb-korvane"], remote: ["context7"], asideGlobal: true, alreadyHub: [] }],
  hubServers: ["zeb-korvane"],
  hubProcesses: 1,
  asideProjects: [],
  tavilyPlaintext: true,
  tavilyKeychain: false,
  pdf: { detected: false, installed: false, applied: false },
  pending: true,
  backup: false,
};

describe("McpHubSettings", () => {
  it("previews, applies after confirming with progress shown, then rolls back", async () => {
    const answers: Record<string, unknown> = { mcp_hub_status: STATUS_BEFORE, mcp_hub_plan: PLAN, holdApply: true };
    const { calls, release } = hubHost(answers);
    await act(async () => void render(<McpHubSettings />));
    expect(screen.getByTestId("hub-state").textContent).toContain("허브 꺼짐 · 백그라운드 작업 없음");
    expect((screen.getByTestId("hub-rollback") as HTMLButtonElement).disabled).toBe(true);

    await act(async () => void fireEvent.click(screen.getByTestId("hub-plan")));
    const plan = screen.getByTestId("hub-plan-view").textContent;
    expect(plan).toContain("기본: 허브로 zeb-korvane · 원격으로 context7");
    expect(plan).toContain("aside 는 쓰던 프로젝트에만 붙습니다.");
    expect(plan).toContain("Tavily 키가 설정 파일에 평문으로 있습니다.");

    await act(async () => void fireEvent.click(screen.getByTestId("hub-apply")));
    expect(calls.some((c) => c.cmd === "mcp_hub_apply")).toBe(false); // asked first
    answers.mcp_hub_apply = { ok: true, accounts: [{ label: "기본", changed: 3, failed: [] }], hubRunning: true };
    answers.mcp_hub_status = STATUS_AFTER;
    await act(async () => void fireEvent.click(screen.getByTestId("hub-confirm-yes")));
    expect(screen.getByRole("status", { name: "" }).textContent).toContain("적용 중… 허브가 응답할 때까지 기다립니다.");
    expect((screen.getByTestId("hub-plan") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => release());
    await waitFor(() => expect(screen.getByTestId("hub-result").textContent).toBe("적용했습니다."));
    await waitFor(() => expect(screen.getByTestId("hub-state").textContent).toContain("허브 실행 중 · 백그라운드 작업 등록됨"));
    expect(screen.getByTestId("hub-servers").textContent).toBe("zeb-korvane-1a2b3c4d · 프로세스 1/4 · 사용 중 0");

    answers.mcp_hub_rollback = { ok: true, accounts: [{ label: "기본", failed: [] }] };
    answers.mcp_hub_status = STATUS_BEFORE;
    await act(async () => void fireEvent.click(screen.getByTestId("hub-rollback")));
    expect(screen.getByTestId("hub-confirm").textContent).toContain("처음 적용하기 전으로 되돌릴까요?");
    await act(async () => void fireEvent.click(screen.getByTestId("hub-confirm-yes")));
    await waitFor(() => expect(screen.getByTestId("hub-result").textContent).toBe("되돌렸습니다."));
    expect(calls.map((c) => c.cmd).filter((c) => c !== "mcp_hub_status")).toEqual(["mcp_hub_plan", "mcp_hub_apply", "mcp_hub_rollback"]);
  });

  it.each([
    ["failed steps", { ok: false, accounts: [{ label: "work", changed: 1, failed: [{ name: "tavily", error: "boom" }] }], hubRunning: true }, ["일부 단계가 실패했습니다.", "work: tavily — boom"]],
    ["the script's own failure", { ok: false, error: "PDF 공유 패키지를 설치하지 못했습니다" }, ["MCP 공유 작업 실패: PDF 공유 패키지를 설치하지 못했습니다"]],
    ["a silent hub", { ok: true, accounts: [], hubRunning: false }, ["적용했지만 허브가 아직 응답하지 않습니다."]],
    ["a hub that could not start", { ok: true, accounts: [], hubRunning: false, hubError: "keeper refused" }, ["적용했지만 허브가 아직 응답하지 않습니다. keeper refused"]],
    ["a command failure", new Error("허브를 자체 서비스 관리자에 올리지 못했습니다"), ["MCP 공유 작업 실패: 허브를 자체 서비스 관리자에 올리지 못했습니다"]],
  ])("an apply with %s says so as an alert", async (_what, answer, texts) => {
    hubHost({ mcp_hub_status: STATUS_BEFORE, mcp_hub_apply: answer });
    await act(async () => void render(<McpHubSettings />));
    await act(async () => void fireEvent.click(screen.getByTestId("hub-apply")));
    await act(async () => void fireEvent.click(screen.getByTestId("hub-confirm-yes")));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain(texts[0]));
    for (const text of texts) expect(screen.getByTestId("hub-result").textContent).toContain(text);
  });

  it("attaches the browser tool to a picked folder and removes it from a listed one", async () => {
    const { calls } = hubHost({
      mcp_hub_status: STATUS_BEFORE,
      pick_directory: `${HOME}/new`,
      mcp_hub_browser: { ok: true, path: `${HOME}/new`, on: true, accounts: [{ label: "기본", ok: true, error: "" }] },
    });
    await act(async () => void render(<McpHubSettings />));
    await act(async () => void fireEvent.click(screen.getByTestId("hub-browser-add")));
    await waitFor(() => expect(screen.getByTestId("hub-result").textContent).toBe(`${HOME}/new 에 aside 를 붙였습니다.`));
    await act(async () => void fireEvent.click(within(screen.getByTestId("hub-aside-projects")).getByRole("button", { name: "빼기" })));
    expect(calls.filter((c) => c.cmd === "mcp_hub_browser").map((c) => c.args)).toEqual([
      { path: `${HOME}/new`, on: true },
      { path: `${HOME}/proj`, on: false },
    ]);
  });

  it("a status the script could not give is shown as its failure, and the actions stay usable", async () => {
    hubHost({ mcp_hub_status: new Error("설정 스크립트 결과를 읽지 못했습니다") });
    await act(async () => void render(<McpHubSettings />));
    expect(screen.getByRole("alert").textContent).toBe("MCP 공유 작업 실패: 설정 스크립트 결과를 읽지 못했습니다");
    expect((screen.getByTestId("hub-plan") as HTMLButtonElement).disabled).toBe(false);
  });

  it("a check that answers again clears the failed check's alert, but keeps an action's result", async () => {
    const answers: Record<string, unknown> = { mcp_hub_status: new Error("설정 스크립트 결과를 읽지 못했습니다") };
    hubHost(answers);
    await act(async () => void render(<McpHubSettings />));
    expect(screen.getByRole("alert").textContent).toBe("MCP 공유 작업 실패: 설정 스크립트 결과를 읽지 못했습니다");
    answers.mcp_hub_status = STATUS_BEFORE;
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "새로고침" })));
    await waitFor(() => expect(screen.getByTestId("hub-state").textContent).toContain("허브 꺼짐"));
    expect(screen.queryByTestId("hub-result")).toBeNull();
    // An apply's failure stays in sight through the check that follows it.
    answers.mcp_hub_apply = { ok: false, error: "PDF 공유 패키지를 설치하지 못했습니다" };
    await act(async () => void fireEvent.click(screen.getByTestId("hub-apply")));
    await act(async () => void fireEvent.click(screen.getByTestId("hub-confirm-yes")));
    await waitFor(() => expect(screen.getByTestId("hub-result").textContent).toBe("MCP 공유 작업 실패: PDF 공유 패키지를 설치하지 못했습니다"));
  });

  it("reads a status without a hub block or with odd members as nothing running", () => {
    expect(readStatus({ ok: true, accounts: [{ label: 1, hub: "x" }] })).toEqual({
      running: false,
      loaded: false,
      servers: [],
      accounts: [{ label: "", hub: [], stdio: [] }],
      asideProjects: [],
      tavilyKeychain: false,
      backup: false,
      pdf: null,
    });
  });
});

const RECORD = {
  version: 3,
  profiles: { claude: [{ name: "fast", model: "sonnet", effort: "low", note: "kept" }], codex: [] },
  defaults: { claude: "fast" },
  owner: "kept too",
};

function serviceWith(answer: unknown, onPut?: (body: unknown) => unknown) {
  const puts: unknown[] = [];
  const fetchMock = vi.fn(async (_url: string, init?: RequestInit) => {
    if (init?.method === "PUT") {
      const body = JSON.parse(String(init.body));
      puts.push(body);
      return Response.json(onPut ? onPut(body) : body);
    }
    return answer instanceof Response ? answer : Response.json(answer);
  });
  vi.stubGlobal("fetch", fetchMock);
  return { fetchMock, puts };
}

describe("AgentProfileSettings", () => {
  it("edits a profile, renames the default with it, adds one and saves the whole record", async () => {
    setToken(jwt({ sub: "u", exp: Math.floor(Date.now() / 1000) + 3600 }));
    const { puts, fetchMock } = serviceWith(RECORD, (body) => ({ ...(body as object), version: 4 }));
    await act(async () => void render(<AgentProfileSettings />));
    expect(fetchMock.mock.calls[0][0]).toMatch(/\/api\/config\/agent-models$/);
    const save = () => screen.getByTestId("profiles-save") as HTMLButtonElement;
    expect(save().disabled).toBe(true);

    fireEvent.change(screen.getByLabelText("Claude Code 이름 1"), { target: { value: "quick" } });
    fireEvent.change(screen.getByLabelText("Claude Code 모델 1"), { target: { value: "opus" } });
    await act(async () => void fireEvent.click(screen.getByTestId("profile-add-codex")));
    fireEvent.change(screen.getByLabelText("Codex 모델 1"), { target: { value: "gpt-5.1" } });
    fireEvent.change(screen.getByLabelText("Codex 추론 강도 1"), { target: { value: "xhigh" } });
    await act(async () => void fireEvent.click(save()));
    expect(puts).toEqual([
      {
        owner: "kept too",
        version: 3,
        profiles: {
          claude: [{ name: "quick", model: "opus", effort: "low", note: "kept" }],
          codex: [{ name: "profile-1", model: "gpt-5.1", effort: "xhigh" }],
          gemini: [],
          agy: [],
        },
        defaults: { claude: "quick", codex: null, gemini: null, agy: null },
      },
    ]);
    expect(screen.getByTestId("profiles-note").textContent).toBe("저장했습니다.");
    expect(save().disabled).toBe(true);
  });

  it("refuses to save a bad model and names the problem", async () => {
    setToken(jwt({ sub: "u", exp: Math.floor(Date.now() / 1000) + 3600 }));
    serviceWith(RECORD);
    await act(async () => void render(<AgentProfileSettings />));
    fireEvent.change(screen.getByLabelText("Claude Code 모델 1"), { target: { value: "Opus!" } });
    expect(screen.getByRole("alert").textContent).toBe("허용되지 않은 모델입니다");
    expect((screen.getByTestId("profiles-save") as HTMLButtonElement).disabled).toBe(true);
  });

  it("a failed save keeps the edits and says why", async () => {
    setToken(jwt({ sub: "u", exp: Math.floor(Date.now() / 1000) + 3600 }));
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_u: string, init?: RequestInit) => (init?.method === "PUT" ? new Response("", { status: 409 }) : Response.json(RECORD))),
    );
    await act(async () => void render(<AgentProfileSettings />));
    fireEvent.change(screen.getByLabelText("Claude Code 모델 1"), { target: { value: "haiku" } });
    await act(async () => void fireEvent.click(screen.getByTestId("profiles-save")));
    await waitFor(() => expect(screen.getByTestId("profiles-note").textContent).toContain("저장하지 못했습니다: "));
    expect((screen.getByLabelText("Claude Code 모델 1") as HTMLInputElement).value).toBe("haiku");
    expect((screen.getByTestId("profiles-save") as HTMLButtonElement).disabled).toBe(false);
  });

  it("without a service sign-in says so and asks nothing", async () => {
    const { fetchMock } = serviceWith(RECORD);
    await act(async () => void render(<AgentProfileSettings />));
    expect(screen.getByTestId("settings-view-agents").textContent).toBe("에이전트 모델 설정은 서비스에 로그인한 뒤 바꿀 수 있습니다.");
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it.each([
    ["claude", { name: "a", model: "", effort: "ultra" }, "prof_claude_effort"],
    ["codex", { name: "a", model: "", effort: "ultra" }, null],
    ["codex", { name: "a", model: "x", effort: "" }, "prof_bad_model"],
    ["codex", { name: "a", model: "gpt-5", effort: "huge" }, "prof_bad_effort"],
    ["gemini", { name: " ", model: "", effort: "" }, "prof_bad_name"],
    ["agy", { name: "a".repeat(41), model: "", effort: "" }, "prof_bad_name"],
  ] as const)("%s profile %j: %s", (agent, p, problem) => {
    expect(profileProblem(agent, p, [p])).toBe(problem);
  });

  it("two profiles of one agent may not share a name; a record of another shape reads empty", () => {
    const p = { name: "x", model: "", effort: "" };
    expect(profileProblem("codex", p, [p, { ...p }])).toBe("prof_bad_name");
    expect(profilesBody(readProfiles("nonsense"))).toEqual({
      version: 0,
      profiles: { claude: [], codex: [], gemini: [], agy: [] },
      defaults: { claude: null, codex: null, gemini: null, agy: null },
    });
  });
});
