// Counts what the page does at rest, for bench/idle_cpu/profile.py. Runs
// before any page script (page_probe.c). Nothing is counted until
// __probe.start(); __probe.report() returns the counts since then.
(() => {
  if (window.__probe) return;
  const P = { on: false, t0: 0 };
  const reset = () => {
    P.timeouts = {};
    P.intervals = {};
    P.frames = {};
    P.invokes = {};
    P.commits = 0;
    P.rendered = {};
    P.mutations = {};
  };
  reset();
  window.__probe = P;
  const bump = (m, k) => {
    if (P.on) m[k] = (m[k] || 0) + 1;
  };
  // The first frames of the stack above the wrapper: where the call came from.
  const site = () => {
    const lines = String(new Error().stack || "").split("\n").slice(2, 5);
    return lines.map((l) => l.replace(/^.*\//, "").trim()).join(" < ");
  };
  const oTimeout = window.setTimeout;
  const oInterval = window.setInterval;
  const oFrame = window.requestAnimationFrame;
  window.setTimeout = function (fn, ms, ...rest) {
    if (typeof fn !== "function") return oTimeout.call(window, fn, ms, ...rest);
    const key = `${site()} @${ms | 0}ms`;
    return oTimeout.call(window, function () { bump(P.timeouts, key); return fn.apply(this, arguments); }, ms, ...rest);
  };
  window.setInterval = function (fn, ms, ...rest) {
    if (typeof fn !== "function") return oInterval.call(window, fn, ms, ...rest);
    const key = `${site()} @${ms | 0}ms`;
    return oInterval.call(window, function () { bump(P.intervals, key); return fn.apply(this, arguments); }, ms, ...rest);
  };
  window.requestAnimationFrame = function (fn) {
    const key = site();
    return oFrame.call(window, (t) => { bump(P.frames, key); return fn(t); });
  };

  // Which components rendered: a fiber whose props or state changed since
  // the last commit it was seen in.
  const seen = new WeakMap();
  const describe = (fiber) => {
    const type = fiber.type;
    const name = (type && (type.displayName || type.name)) || (typeof type === "string" ? type : "?");
    let f = fiber;
    for (let i = 0; f && i < 30; i++, f = f.child) {
      const el = f.stateNode;
      if (el && el.nodeType === 1) {
        const id = el.getAttribute("data-testid");
        const cls = (el.getAttribute("class") || "").split(/\s+/)[0];
        return `${name} <${el.tagName.toLowerCase()}${id ? ` ${id}` : cls ? ` .${cls}` : ""}>`;
      }
    }
    return name;
  };
  const walk = (root) => {
    const stack = [root];
    while (stack.length) {
      const f = stack.pop();
      if (typeof f.type === "function" || (f.type && typeof f.type === "object")) {
        const prev = seen.get(f) || (f.alternate && seen.get(f.alternate));
        if (prev && (prev.p !== f.memoizedProps || prev.s !== f.memoizedState)) bump(P.rendered, describe(f));
      }
      const mark = { p: f.memoizedProps, s: f.memoizedState };
      seen.set(f, mark);
      if (f.child) stack.push(f.child);
      if (f.sibling) stack.push(f.sibling);
    }
  };
  let renderers = 0;
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    isDisabled: false,
    renderers: new Map(),
    inject(r) { renderers += 1; this.renderers.set(renderers, r); return renderers; },
    onCommitFiberRoot(id, root) {
      if (P.on) P.commits += 1;
      try { walk(root.current); } catch (e) { bump(P.rendered, `walk failed: ${e}`); }
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    checkDCE() {},
  };

  const where = (node) => {
    let el = node && node.nodeType === 1 ? node : node && node.parentElement;
    const path = [];
    for (let i = 0; el && i < 6; i++, el = el.parentElement) {
      const id = el.getAttribute("data-testid");
      if (id) { path.unshift(id); break; }
      const cls = (el.getAttribute("class") || "").split(/\s+/)[0];
      path.unshift(el.tagName.toLowerCase() + (cls ? `.${cls}` : ""));
    }
    return path.join(">");
  };
  const observer = new MutationObserver((records) => {
    for (const r of records) bump(P.mutations, `${r.type}${r.attributeName ? `[${r.attributeName}]` : ""} ${where(r.target)}`);
  });

  // The bridge's internals are frozen; every command it sends passes
  // through JSON.stringify as one object with a `cmd`.
  const stringify = JSON.stringify;
  JSON.stringify = function (value, ...rest) {
    if (P.on && value && typeof value === "object" && typeof value.cmd === "string") {
      const args = value.args && typeof value.args === "object" ? value.args : null;
      const event = args && typeof args.event === "string" ? ` ${args.event}` : "";
      bump(P.invokes, value.cmd + event);
    }
    return stringify.call(this, value, ...rest);
  };

  P.start = () => {
    reset();
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    P.t0 = performance.now();
    P.on = true;
  };
  P.report = () => {
    P.on = false;
    observer.disconnect();
    const animations = (document.getAnimations ? document.getAnimations() : [])
      .filter((a) => a.playState === "running")
      .map((a) => `${a.animationName || a.transitionProperty || a.constructor.name} on ${where(a.effect && a.effect.target)}`);
    return {
      seconds: (performance.now() - P.t0) / 1000,
      hidden: document.hidden,
      timeouts: P.timeouts,
      intervals: P.intervals,
      frames: P.frames,
      invokes: P.invokes,
      commits: P.commits,
      rendered: P.rendered,
      mutations: P.mutations,
      animations,
    };
  };
})();
