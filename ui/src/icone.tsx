// The header's icons, drawn in the current text colour.

const tratto = {
  fill: "none",
  stroke: "currentColor",
  "stroke-width": 1.6,
  "stroke-linecap": "round",
  "stroke-linejoin": "round",
} as const;

export function IconaIndietro() {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" aria-hidden="true" {...tratto}>
      <path d="M19 12H5" />
      <path d="M11 6l-6 6 6 6" />
    </svg>
  );
}

export function IconaIngranaggio() {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" aria-hidden="true" {...tratto}>
      <circle cx="12" cy="12" r="3.2" />
      <path d="M10.3 2.8h3.4l.5 2.6a7.2 7.2 0 0 1 1.9 1.1l2.5-.9 1.7 2.9-2 1.7a7.3 7.3 0 0 1 0 2.2l2 1.7-1.7 2.9-2.5-.9a7.2 7.2 0 0 1-1.9 1.1l-.5 2.6h-3.4l-.5-2.6a7.2 7.2 0 0 1-1.9-1.1l-2.5.9-1.7-2.9 2-1.7a7.3 7.3 0 0 1 0-2.2l-2-1.7 1.7-2.9 2.5.9a7.2 7.2 0 0 1 1.9-1.1z" />
    </svg>
  );
}
