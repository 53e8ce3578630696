export function Spinner({ label }: { label?: string }) {
  return (
    <span className="zk-spinner-row" role="status">
      <span className="zk-spinner" aria-hidden="true" />
      {label ? <span>{label}</span> : null}
    </span>
  );
}
