import { act, fireEvent, render, screen, within } from "@testing-library/react";
import jsQR from "jsqr";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UndoToastStack, resetToastsForTests } from "@/ui/toasts";
import { PhoneSettings, pairingQrSvg, type PhoneSettingsPorts } from "./PhoneSettings";
import { ScreenShareBadge, type BadgePorts } from "./ScreenShareBadge";

vi.setConfig({ testTimeout: 60_000 });

const PAIR_TEXT = "zk-pair:v1:mac-abc:cHVia2V5:482913:1765627500000";

/** Draws qrcode's SVG path (one stroke per run of dark modules) into a grey-scale bitmap for jsQR. */
function rasterise(svg: string, scale = 4): { data: Uint8ClampedArray; width: number; height: number } {
  const view = /viewBox="0 0 (\d+) (\d+)"/.exec(svg)!;
  const n = Number(view[1]);
  const size = n * scale;
  const data = new Uint8ClampedArray(size * size * 4).fill(255);
  const d = [...svg.matchAll(/<path[^>]*stroke="#000000"[^>]*d="([^"]+)"/g)].map((m) => m[1]).join("");
  let x = 0;
  let y = 0;
  for (const [, op, a, b] of d.matchAll(/([MmHhVv])\s*(-?[\d.]+)(?:[ ,](-?[\d.]+))?/g)) {
    if (op === "M") [x, y] = [Number(a), Number(b)];
    else if (op === "m") [x, y] = [x + Number(a), y + Number(b)];
    else if (op === "h") {
      const row = Math.floor(y);
      for (let cx = x; cx < x + Number(a); cx++) {
        for (let py = row * scale; py < (row + 1) * scale; py++) {
          for (let px = cx * scale; px < (cx + 1) * scale; px++) {
            const i = (py * size + px) * 4;
            data[i] = data[i + 1] = data[i + 2] = 0;
          }
        }
      }
      x += Number(a);
    }
  }
  return { data, width: size, height: size };
}

function rig(over: Partial<Record<string, (args?: Record<string, unknown>) => unknown>> = {}) {
  const calls: Array<[string, unknown]> = [];
  const state = { enabled: true, devices: [] as unknown[], autopair: true };
  const handlers: Record<string, (args?: Record<string, unknown>) => unknown> = {
    remote_devices: () => state.devices,
    remote_settings: () => ({ autoPairSameAccount: state.autopair }),
    remote_set_autopair: (a) => ({ autoPairSameAccount: a!.enabled }),
    screen_status: () => ({ enabled: state.enabled, active: false, permission: { screen: true, input: true } }),
    screen_set_enabled: (a) => {
      state.enabled = a!.enabled as boolean;
      return { enabled: state.enabled, active: false, permission: { screen: true, input: true } };
    },
    remote_pair_begin: () => ({ qr: PAIR_TEXT, code: "482913", expiresAt: Date.now() + 300_000 }),
    remote_revoke: (a) => {
      state.devices = state.devices.filter((d) => (d as { deviceId: string }).deviceId !== a!.deviceId);
      return null;
    },
    ...over,
  };
  const ensureConnected = vi.fn();
  const ports: PhoneSettingsPorts = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      return handlers[cmd](args);
    },
    ensureConnected,
    copy: vi.fn(async () => {}),
  };
  return { ports, calls, state, ensureConnected };
}

beforeEach(() => resetToastsForTests());
afterEach(() => vi.useRealTimers());

describe("the pairing QR", () => {
  it("decodes with jsQR to exactly the pairing text", async () => {
    const svg = await pairingQrSvg(PAIR_TEXT);
    const { data, width, height } = rasterise(svg);
    expect(jsQR(data, width, height)?.data).toBe(PAIR_TEXT);
  });
});

describe("PhoneSettings", () => {
  it("counts down from 300 at 12:00:00.000 and shows the button again at 12:05:00", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    vi.setSystemTime(new Date(2026, 11, 13, 12, 0, 0, 0));
    const r = rig();
    render(<PhoneSettings ports={r.ports} />);
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    await act(async () => fireEvent.click(screen.getByTestId("remote-pair")));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(screen.getByTestId("remote-expires").textContent).toBe("300초 뒤 만료");
    expect(screen.getByTestId("remote-code").textContent).toBe("482913");
    const qr = screen.getByRole("img", { name: "폰 연결 QR 코드" });
    expect(qr.querySelector("svg")?.getAttribute("width")).toBe("168");
    const shown = rasterise(qr.innerHTML);
    expect(jsQR(shown.data, shown.width, shown.height)?.data).toBe(PAIR_TEXT);
    expect(r.ensureConnected).toHaveBeenCalledTimes(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1_500)));
    expect(screen.getByTestId("remote-expires").textContent).toBe("299초 뒤 만료");
    await act(async () => void (await vi.advanceTimersByTimeAsync(300_000 - 1_500 - 1)));
    expect(screen.getByTestId("remote-expires").textContent).toBe("1초 뒤 만료");
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(screen.queryByTestId("remote-pairing")).toBeNull();
    expect(screen.getByTestId("remote-pair")).toBeTruthy();
  });

  it("a pairing event clears the QR and reloads the list", async () => {
    const r = rig();
    render(<PhoneSettings ports={r.ports} />);
    fireEvent.click(await screen.findByTestId("remote-pair"));
    await screen.findByTestId("remote-pairing");
    expect(screen.queryByText("연결된 폰이 없습니다.")).toBeNull();
    r.state.devices = [{ deviceId: "ph-1", name: "Pixel 9", pairedAt: 1_765_627_200_000, auto: true }];
    await act(async () => void window.dispatchEvent(new Event("zeb-remote-paired")));
    expect(screen.queryByTestId("remote-pairing")).toBeNull();
    expect((await screen.findByTestId("remote-device")).textContent).toContain("Pixel 9");
    expect(screen.getByTestId("remote-device").textContent).toContain("자동 · 연결:");
  });

  it("disconnects a phone after asking, and keeps it when dismissed", async () => {
    const r = rig();
    r.state.devices = [{ deviceId: "ph-1", name: "Pixel 9", pairedAt: 0, auto: false }];
    render(<PhoneSettings ports={r.ports} />);
    fireEvent.click(await screen.findByTestId("remote-revoke"));
    expect(screen.getByTestId("remote-revoke").textContent).toBe("한 번 더 누르면 해제");
    const dialog = screen.getByTestId("remote-unpair-dialog");
    expect(dialog.textContent).toContain("「Pixel 9」 폰 짝 해제");
    fireEvent.click(within(dialog).getByText("그대로 두기"));
    expect(screen.getByTestId("remote-revoke").textContent).toBe("연결 해제");
    expect(r.calls.some(([c]) => c === "remote_revoke")).toBe(false);
    fireEvent.click(screen.getByTestId("remote-revoke"));
    await act(async () => fireEvent.click(screen.getByTestId("remote-unpair-dialog-confirm")));
    expect(r.calls.find(([c]) => c === "remote_revoke")).toEqual(["remote_revoke", { deviceId: "ph-1" }]);
    expect(await screen.findByText("연결된 폰이 없습니다.")).toBeTruthy();
  });

  it("turning screen access off offers an undo; a second undo while the first runs is busy", async () => {
    let release!: () => void;
    let holding = false;
    const r = rig();
    const plain = r.ports.invoke;
    r.ports.invoke = async (cmd, args) => {
      if (cmd === "screen_set_enabled" && holding) await new Promise<void>((res) => (release = res));
      return plain(cmd, args);
    };
    render(
      <>
        <PhoneSettings ports={r.ports} />
        <UndoToastStack />
      </>,
    );
    const toggle = (await screen.findByTestId("screen-remote-toggle")) as HTMLInputElement;
    expect(toggle.checked).toBe(true);
    await act(async () => fireEvent.click(toggle));
    expect(toggle.checked).toBe(false);
    expect(screen.getByTestId("undo-toast").textContent).toContain("이 컴퓨터 화면 원격 허용 설정을 바꿨습니다");
    holding = true;
    const undo = within(screen.getByTestId("undo-toast")).getByText("되돌리기");
    await act(async () => fireEvent.click(undo));
    await act(async () => fireEvent.click(undo));
    expect(screen.getByTestId("undo-toast").textContent).toContain("설정을 변경하는 중입니다. 잠시 후 다시 시도하세요.");
    await act(async () => release());
    await vi.waitFor(() => expect(toggle.checked).toBe(true));
    expect(r.state.enabled).toBe(true);
  });

  it("a screen answer that is not a status shows safety_setting_failed", async () => {
    const r = rig({ screen_set_enabled: () => ({ nonsense: true }) });
    render(<PhoneSettings ports={r.ports} />);
    const toggle = await screen.findByTestId("screen-remote-toggle");
    await act(async () => fireEvent.click(toggle));
    expect(screen.getByTestId("error-notice").textContent).toContain("설정 결과를 읽지 못했습니다. 다시 조회하세요.");
  });
});

describe("ScreenShareBadge", () => {
  function badgeRig() {
    const status = { value: { enabled: true, active: true, deviceName: "Pixel 9", input: false } as Record<string, unknown> };
    let handler: ((p: unknown) => void) | null = null;
    const kill = { fail: false };
    const ports: BadgePorts = {
      invoke: async (cmd) => {
        if (cmd === "screen_kill") {
          if (kill.fail) throw new Error("no session");
          status.value = { ...status.value, active: false };
          return null;
        }
        return status.value;
      },
      listen: async (_e, h) => {
        handler = h;
        return () => (handler = null);
      },
    };
    return { ports, status, kill, emit: (p: unknown) => handler?.(p) };
  }

  it("shows viewing, then controlling, and goes away on a stopped event", async () => {
    const b = badgeRig();
    render(<ScreenShareBadge ports={b.ports} />);
    expect((await screen.findByTestId("screen-share-badge")).textContent).toContain("폰이 화면을 보는 중 · Pixel 9");
    b.status.value = { ...b.status.value, input: true };
    await act(async () => b.emit({ state: "input", reason: null }));
    expect(screen.getByTestId("screen-share-badge").textContent).toContain("폰이 조작 중 · Pixel 9");
    b.status.value = { ...b.status.value, active: false };
    await act(async () => b.emit({ state: "stopped", reason: "requested" }));
    expect(screen.queryByTestId("screen-share-badge")).toBeNull();
  });

  it("its button ends the share; a failure says so and offers a retry", async () => {
    const b = badgeRig();
    b.kill.fail = true;
    render(<ScreenShareBadge ports={b.ports} />);
    const cut = await screen.findByTestId("screen-share-cut");
    await act(async () => fireEvent.click(cut));
    expect(screen.getByTestId("screen-share-badge").textContent).toContain("끊지 못했습니다");
    expect(screen.getByTestId("screen-share-cut").textContent).toBe("다시 시도");
    b.kill.fail = false;
    await act(async () => fireEvent.click(screen.getByTestId("screen-share-cut")));
    await vi.waitFor(() => expect(screen.queryByTestId("screen-share-badge")).toBeNull());
  });
});
