import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { getDraft, resetDraftsForTests, setDraft, useDraft } from "./drafts";
import { hasTextSelection } from "./selection";
import { hasUnsaved } from "./unsavedGuard";

afterEach(() => resetDraftsForTests());

function Composer({ id }: { id: string }) {
  const [text, set] = useDraft(id);
  return <input aria-label={id} value={text} onChange={(e) => set(e.target.value)} />;
}

describe("drafts", () => {
  it("keeps texts by key, warns while any key holds text and forgets a key set empty", () => {
    expect(hasUnsaved()).toBe(false);
    setDraft("a", "hello");
    setDraft("b", "second");
    expect([getDraft("a"), getDraft("b"), getDraft("c")]).toEqual(["hello", "second", ""]);
    expect(hasUnsaved()).toBe(true);
    setDraft("a", "");
    expect(hasUnsaved()).toBe(true);
    setDraft("b", "");
    expect(hasUnsaved()).toBe(false);
    expect(getDraft("a")).toBe("");
  });

  it("shows a key's text in every view of it and survives the view going away", () => {
    const first = render(<Composer id="p1:s" />);
    act(() => setDraft("p1:s", "typed"));
    expect((screen.getByLabelText("p1:s") as HTMLInputElement).value).toBe("typed");
    first.unmount();
    render(<Composer id="p1:s" />);
    expect((screen.getByLabelText("p1:s") as HTMLInputElement).value).toBe("typed");
  });
});

describe("hasTextSelection", () => {
  it("is true only while some text is selected", () => {
    const p = document.createElement("p");
    p.textContent = "select me";
    document.body.append(p);
    window.getSelection()!.removeAllRanges();
    expect(hasTextSelection()).toBe(false);
    const range = document.createRange();
    range.selectNodeContents(p);
    window.getSelection()!.addRange(range);
    expect(hasTextSelection()).toBe(true);
    window.getSelection()!.removeAllRanges();
    p.remove();
  });
});
