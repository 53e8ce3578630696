import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fill, translate, type TfValues } from "@/i18n/translate";
import { WalletCard } from "./WalletCard";

const t = (key: string) => translate("ko", key);
const tf = (key: string, values: TfValues) => fill(translate("ko", key), values);
const summary = (earned: number, spent: number) => ({ earned, spent, balance: Math.max(0, earned - spent), owned: new Set<string>() });

afterEach(cleanup);

describe("wallet card", () => {
  it("shows the balance, what was earned and spent, and finished turns", () => {
    render(<WalletCard wallet={summary(1_234_567, 4_000)} done={12} t={t} tf={tf} />);
    expect(screen.getByText("자산 1,230,567 코인")).toBeTruthy();
    expect(screen.getByText("번 것 1,234,567 · 쓴 것 4,000 · 끝낸 일 12개")).toBeTruthy();
    expect(screen.getByText(/1,000토큰당 1코인/)).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("leaves out the turns when they are not known", () => {
    render(<WalletCard wallet={summary(10, 0)} t={t} tf={tf} />);
    expect(screen.getByText("번 것 10 · 쓴 것 0")).toBeTruthy();
  });

  it.each([
    { what: "a known wallet", wallet: summary(500, 0) },
    { what: "an unknown wallet", wallet: null },
  ])("opens the room from $what", ({ wallet }) => {
    const onRoom = vi.fn();
    render(<WalletCard wallet={wallet} onRoom={onRoom} t={t} tf={tf} />);
    fireEvent.click(screen.getByRole("button", { name: "방 꾸미기" }));
    expect(onRoom).toHaveBeenCalledTimes(1);
  });

  it("says when the assets cannot be known", () => {
    render(<WalletCard wallet={null} t={t} tf={tf} />);
    expect(screen.getByRole("status").textContent).toBe("자산 확인 불가");
    expect(screen.queryByText(/코인/)).toBeNull();
  });
});
