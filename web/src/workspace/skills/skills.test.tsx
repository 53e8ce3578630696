import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiFetch } from "@/auth/apiFetch";
import { installFakeHost } from "@/test/fakeHost";
import { jwt } from "@/test/jwt";
import { SkillsPanel } from "./SkillsPanel";
import { existingSkill, mergeSkills, skillSlug } from "./skills";

// Rendering is slow on a loaded machine; no case here measures time.
vi.setConfig({ testTimeout: 60_000 });

vi.mock("@/auth/apiFetch", async (original) => ({
  ...(await original<object>()),
  apiFetch: vi.fn(async () => ({ skills: [{ name: "review", title: "Review", scope: "team", version: "2" }] })),
}));

afterEach(() => vi.clearAllMocks());

describe("skill names", () => {
  it.each([
    ["  My Skill!! ", "my-skill"],
    ["--a__b--", "a-b"],
    ["!!!", ""],
    ["한글 name", "name"],
  ])("%j slugs to %j", (name, slug) => {
    expect(skillSlug(name)).toBe(slug);
  });

  it("finds the local skill by its file path or its name", () => {
    const local = [
      { name: "x", path: "C:\\Users\\u\\.aikorvane\\skills\\fmt\\SKILL.md" },
      { name: "lint", path: "/elsewhere/lint.md" },
    ];
    expect(existingSkill("fmt", local)?.name).toBe("x");
    expect(existingSkill("lint", local)?.name).toBe("lint");
    expect(existingSkill("", local)).toBeNull();
  });

  it("shows a hosted and a local skill of the same name once, the hosted one", () => {
    expect(mergeSkills([{ name: "a", scope: "team" }], [{ name: "a", scope: "local" }, { name: "b" }])).toEqual([
      { name: "a", scope: "team" },
      { name: "b" },
    ]);
  });
});

describe("skills panel", () => {
  beforeEach(() => window.localStorage.setItem("zeb_korvane_token", jwt({ sub: "u1", exp: Math.floor(Date.now() / 1000) + 3600 })));

  function host(createReply: unknown = { ok: true }) {
    return installFakeHost((cmd) => {
      if (cmd === "list_local_skills") return { skills: [{ name: "review", scope: "local" }, { name: "fmt", path: "/h/.aikorvane/skills/fmt/SKILL.md" }] };
      if (cmd === "list_mcp") return { servers: [{ name: "hub", type: "stdio", command: "python3 hub.py" }] };
      if (cmd === "create_skill") return createReply;
      return null;
    });
  }
  const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
  const creates = (h: ReturnType<typeof host>) => h.invoke.mock.calls.filter(([c]) => c === "create_skill");

  it("lists the merged skills and registers a new name at once", async () => {
    const h = host();
    await act(async () => void render(<SkillsPanel panelId="skills" />));
    expect([...screen.getByTestId("skill-list").querySelectorAll("strong")].map((s) => s.textContent)).toEqual(["Review", "fmt"]);
    type("이름", " New One ");
    expect(screen.getByTestId("skill-target").textContent).toBe("새 스킬을 등록합니다 · ~/.aikorvane/skills/new-one/SKILL.md");
    await act(async () => void fireEvent.click(screen.getByTestId("skill-submit")));
    expect(creates(h)).toHaveLength(1);
    expect(JSON.parse(creates(h)[0][1]!.payload as string)).toEqual({ name: "New One", description: "", body: "" });
    expect(screen.getByRole("status").textContent).toBe("등록되었습니다");
  });

  it("without a service sign-in asks the service nothing and lists the local skills", async () => {
    window.localStorage.clear();
    host();
    await act(async () => void render(<SkillsPanel panelId="skills" />));
    expect(apiFetch).not.toHaveBeenCalled();
    expect([...screen.getByTestId("skill-list").querySelectorAll("strong")].map((s) => s.textContent)).toEqual(["review", "fmt"]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a failed hosted request with a service sign-in fails the whole load", async () => {
    vi.mocked(apiFetch).mockRejectedValueOnce(new Error("server down"));
    host();
    await act(async () => void render(<SkillsPanel panelId="skills" />));
    expect(screen.getByRole("alert").textContent).toContain("스킬 목록을 불러오지 못했습니다.");
  });

  it("asks before replacing a local skill", async () => {
    const h = host();
    await act(async () => void render(<SkillsPanel panelId="skills" />));
    type("이름", "FMT");
    await act(async () => void fireEvent.click(screen.getByTestId("skill-submit")));
    expect(creates(h)).toHaveLength(0);
    expect(screen.getByTestId("skill-replace-confirm").textContent).toContain("/h/.aikorvane/skills/fmt/SKILL.md");
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "계속 편집" })));
    expect(creates(h)).toHaveLength(0);
  });

  it("a name of punctuation shows no target and stays submittable; a refused registration keeps the form", async () => {
    host({ ok: false, error: "exists" });
    await act(async () => void render(<SkillsPanel panelId="skills" />));
    type("이름", "!!!");
    expect(screen.queryByTestId("skill-target")).toBeNull();
    expect((screen.getByTestId("skill-submit") as HTMLButtonElement).disabled).toBe(false);
    await act(async () => void fireEvent.click(screen.getByTestId("skill-submit")));
    expect(screen.getByRole("status").textContent).toMatch(/^등록 실패\. /);
    expect((screen.getByLabelText("이름") as HTMLInputElement).value).toBe("!!!");
  });
});
