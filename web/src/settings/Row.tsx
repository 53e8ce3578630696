import type { ReactNode } from "react";

export { Switch } from "@/ui/Switch";

/**
 * One row of a settings section: label and hint on the left, the control on
 * the right; when the label and the control do not fit on one line, the
 * control moves below the label rather than squeezing it.
 */
export function Row({ label, hint, children, testId }: { label: string; hint?: string; children?: ReactNode; testId?: string }) {
  return (
    <div className="zk-settings-row zk-settings-fit" data-testid={testId}>
      <div className="zk-settings-text">
        <div className="zk-settings-label">{label}</div>
        {hint ? <div className="zk-settings-hint zk-muted">{hint}</div> : null}
      </div>
      <div className="zk-settings-control">{children}</div>
    </div>
  );
}

export function Choice<T extends string | number>({
  value,
  options,
  onChange,
  label,
}: {
  value: T;
  options: ReadonlyArray<{ value: T; text: string }>;
  onChange: (v: T) => void;
  label: string;
}) {
  return (
    <div role="radiogroup" aria-label={label} className="zk-choice">
      {options.map((o) => (
        <button key={String(o.value)} type="button" role="radio" aria-checked={o.value === value} onClick={() => onChange(o.value)}>
          {o.text}
        </button>
      ))}
    </div>
  );
}
