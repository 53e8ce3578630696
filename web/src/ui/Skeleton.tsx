/** Grey placeholder lines shown while the first data of a view loads. */
export function Skeleton({ lines = 3, label, testId = "skeleton" }: { lines?: number; label?: string; testId?: string }) {
  return (
    <div className="zk-skeleton" role="status" aria-busy="true" aria-label={label} data-testid={testId}>
      {Array.from({ length: Math.max(1, lines) }, (_, i) => (
        <span key={i} className="zk-skeleton-line" style={{ width: `${90 - (i % 3) * 20}%` }} />
      ))}
    </div>
  );
}
