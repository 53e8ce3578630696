import DOMPurify from "dompurify";
import { marked } from "marked";

const ALLOWED_TAGS = ["p", "br", "hr", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "blockquote", "pre", "code", "em", "strong", "del", "table", "thead", "tbody", "tr", "th", "td", "a"];
const ALLOWED_ATTR = ["href", "title"];
const WEB_LINK = /^https?:\/\//i;

/** Markdown as sanitised HTML; a link that is not http or https keeps its text but loses its target. */
export function renderMarkdown(source: string): string {
  const html = marked.parse(source, { async: false }) as string;
  const clean = DOMPurify.sanitize(html, { ALLOWED_TAGS, ALLOWED_ATTR, RETURN_DOM_FRAGMENT: true });
  for (const a of clean.querySelectorAll("a")) {
    const href = a.getAttribute("href");
    if (href === null || !WEB_LINK.test(href)) a.removeAttribute("href");
  }
  const box = document.createElement("div");
  box.appendChild(clean);
  return box.innerHTML;
}

/** The http or https target of a click inside rendered Markdown, or null; such clicks are always taken over. */
export function linkTargetOf(target: EventTarget | null): { inLink: boolean; href: string | null } {
  const el = target instanceof Element ? target.closest("a") : null;
  if (!el) return { inLink: false, href: null };
  const href = el.getAttribute("href");
  return { inLink: true, href: href !== null && WEB_LINK.test(href) ? href : null };
}
