"use client";

import { Fragment, useLayoutEffect, useRef } from "react";

/*
 * A card's name in the decorating drawer. Cards are narrow: a name that does
 * not fit on one line breaks between words only. Japanese has no spaces, so
 * its word boundaries come from the text segmenter; a run of ideographs and
 * digits stays together ("筐体", "2人"), since the segmenter splits some
 * compounds. A single word wider than the card makes the name smaller.
 */

const SOLID = /^[\p{Script=Han}\p{Nd}]+$/u;

/** The name cut into the pieces a line may break between. */
export function nameWords(name: string): string[] {
  const Segmenter = (Intl as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (!Segmenter || !/[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u.test(name)) return [name];
  const words: string[] = [];
  for (const { segment } of new Segmenter("ja", { granularity: "word" }).segment(name)) {
    const last = words.at(-1);
    if (last !== undefined && SOLID.test(last) && SOLID.test(segment)) words[words.length - 1] = last + segment;
    else words.push(segment);
  }
  return words;
}

const LARGEST = 11;
const SMALLEST = 8;

export function CardName({ label }: { label: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const fit = () => {
      let px = LARGEST;
      el.style.fontSize = `${px}px`;
      while (px > SMALLEST && el.scrollWidth > el.clientWidth + 0.5) {
        px -= 0.5;
        el.style.fontSize = `${px}px`;
      }
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    let width = el.clientWidth;
    const watch = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      fit();
    });
    watch.observe(el);
    return () => watch.disconnect();
  }, [label]);
  const words = nameWords(label);
  return (
    <span ref={ref} className="dot-room-card-name">
      {words.map((w, i) => (
        <Fragment key={i}>
          {i > 0 ? <wbr /> : null}
          {w}
        </Fragment>
      ))}
    </span>
  );
}
