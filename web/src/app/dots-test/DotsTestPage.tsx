"use client";

import { useEffect, useState } from "react";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { DOT_COLORS, DOT_SHAPES, type DotAccessory } from "@/dots/identity";
import { DOT_STATES } from "@/dots/officeMember";
import { DotAvatar } from "@/dots/panel/parts";

const ACCESSORIES: readonly DotAccessory[] = ["none", "cap"];
const COLORS = [DOT_COLORS[0], DOT_COLORS[6]];

/**
 * Every shape in every state, in two colours, without and with an accessory:
 * a grid for screenshots, shown only in test builds (where zk_test_echo answers).
 */
export function DotsTestPage() {
  const [allowed, setAllowed] = useState<boolean | null>(null);
  useEffect(() => {
    invokeDesktopStrict("zk_test_echo", { value: 1 }).then(
      (answer) => setAllowed(answer !== null),
      () => setAllowed(false),
    );
  }, []);
  if (!allowed) return <main data-testid="dots-test-closed" />;
  return (
    <main data-testid="dots-test" style={{ background: "#eef0f5", padding: 8, display: "flex", flexDirection: "column", gap: 6 }}>
      {COLORS.flatMap((color) =>
        ACCESSORIES.map((acc) => (
          <section key={`${color}-${acc}`} data-color={color} data-acc={acc} style={{ display: "grid", gridTemplateColumns: `repeat(${DOT_STATES.length * 2}, 50px)`, gap: 2 }}>
            {DOT_SHAPES.flatMap((shape) =>
              DOT_STATES.map((state) => (
                <div key={`${shape}-${state}`} title={`${shape} ${state} ${color} ${acc}`} data-shape={shape} data-state={state}>
                  <DotAvatar identity={{ name: "a", color, shape, acc }} state={state} size={50} />
                </div>
              )),
            )}
          </section>
        )),
      )}
    </main>
  );
}
