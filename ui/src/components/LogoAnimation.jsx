import { useState } from 'react';

// The intro's logo animation, drawn in SVG and animated with CSS: the ring
// draws itself, the level bars rise one after another, the name fades in.
// Entering it with the pointer plays it again.
const BARS = [
  { x: 72, y: 100, h: 40 },
  { x: 96, y: 76, h: 88 },
  { x: 120, y: 60, h: 120, accent: true },
  { x: 144, y: 84, h: 72 },
  { x: 168, y: 106, h: 28 },
];

const css = `
.orv-logo-ring { stroke-dasharray: 579; stroke-dashoffset: 579; animation: orv-ring 0.9s ease-out forwards; }
.orv-logo-bar { transform-box: fill-box; transform-origin: center; transform: scaleY(0); animation: orv-bar 0.45s cubic-bezier(.3,1.6,.5,1) forwards; }
.orv-logo-name { opacity: 0; animation: orv-name 0.5s ease-out 0.9s forwards; }
@keyframes orv-ring { to { stroke-dashoffset: 0; } }
@keyframes orv-bar { to { transform: scaleY(1); } }
@keyframes orv-name { to { opacity: 1; } }
`;

export default function LogoAnimation() {
  const [round, setRound] = useState(0);
  return (
    <svg
      key={round}
      data-testid="intro-logo"
      data-round={round}
      viewBox="0 0 240 300"
      width="100%"
      height="100%"
      preserveAspectRatio="xMidYMid meet"
      onPointerEnter={() => setRound((r) => r + 1)}
    >
      <style>{css}</style>
      <circle
        className="orv-logo-ring"
        cx="120"
        cy="120"
        r="92"
        fill="none"
        stroke="#F0F0F0"
        strokeWidth="16"
        transform="rotate(-90 120 120)"
      />
      {BARS.map((b, i) => (
        <rect
          key={b.x}
          className="orv-logo-bar"
          style={{ animationDelay: `${0.3 + i * 0.1}s` }}
          x={b.x}
          y={b.y}
          width="14"
          height={b.h}
          rx="7"
          fill={b.accent ? '#53B64A' : '#F0F0F0'}
        />
      ))}
      <text
        className="orv-logo-name"
        x="120"
        y="280"
        textAnchor="middle"
        fill="#F0F0F0"
        fontFamily="Montserrat, sans-serif"
        fontWeight="900"
        fontSize="38"
        letterSpacing="6"
      >
        ORVANE
      </text>
    </svg>
  );
}
