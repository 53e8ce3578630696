import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fill, translate, type TfValues } from "@/i18n/translate";
import { ShopCard } from "./ShopCard";

const t = (key: string) => translate("ko", key);
const tf = (key: string, values: TfValues) => fill(translate("ko", key), values);

afterEach(cleanup);

describe("shop card", () => {
  it.each([
    { balance: 2_999, enabled: false, need: "1 코인 더 필요" },
    { balance: 3_000, enabled: true, need: null },
    { balance: 250_000, enabled: true, need: null },
    { balance: 0, enabled: false, need: "3,000 코인 더 필요" },
    { balance: null, enabled: false, need: null },
  ])("offers a 3,000-coin bookshelf to a balance of $balance", ({ balance, enabled, need }) => {
    const onBuy = vi.fn();
    render(<ShopCard label="책장" price={3_000} balance={balance} thumb={null} onBuy={onBuy} t={t} tf={tf} />);
    const buy = screen.getByRole("button", { name: "책장 사기 · 3,000 코인" }) as HTMLButtonElement;
    expect(buy.disabled).toBe(!enabled);
    expect(screen.queryByText(/더 필요/)?.textContent ?? null).toBe(need);
    fireEvent.click(buy);
    expect(onBuy).toHaveBeenCalledTimes(enabled ? 1 : 0);
  });
});
