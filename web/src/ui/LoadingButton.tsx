import type { ButtonHTMLAttributes, ReactNode } from "react";

type Props = ButtonHTMLAttributes<HTMLButtonElement> & { loading?: boolean; children?: ReactNode };

/** A button that shows a spinner and takes no presses while its work runs. */
export function LoadingButton({ loading = false, disabled, children, type = "button", ...rest }: Props) {
  return (
    <button {...rest} type={type} disabled={disabled || loading} aria-busy={loading || undefined} data-loading={loading || undefined}>
      {loading ? <span className="zk-spinner zk-spinner-inline" aria-hidden="true" /> : null}
      {children}
    </button>
  );
}
