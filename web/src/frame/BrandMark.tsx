const BARS = [
  { height: 9, opacity: 0.55 },
  { height: 17, opacity: 0.78 },
  { height: 26, opacity: 1 },
  { height: 16, opacity: 0.78 },
  { height: 8, opacity: 0.55 },
];

export function BrandMark({ className = "brand-mark" }: { className?: string }) {
  return (
    <span className={className} aria-hidden="true">
      <span className="brand-mark-bars">
        {BARS.map((bar, index) => (
          <span key={index} className="brand-mark-bar" style={{ height: bar.height, opacity: bar.opacity }} />
        ))}
      </span>
    </span>
  );
}
