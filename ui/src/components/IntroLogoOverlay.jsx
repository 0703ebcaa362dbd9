import { useEffect, useRef, useState } from 'react';
import { useIntro } from '../providers/IntroProvider.jsx';
import LogoAnimation from './LogoAnimation.jsx';

export const INTRO_HOLD_MS = 1250;
export const INTRO_FADE_MS = 1000;

// Dark layer over the whole window with the logo animation. The first time
// after a page load it holds, then fades; later visits fade at once.
export default function IntroLogoOverlay() {
  const { hasPlayed, setHasPlayed } = useIntro();
  const firstVisit = useRef(!hasPlayed).current;
  const [phase, setPhase] = useState(firstVisit ? 'shown' : 'fading');

  useEffect(() => {
    if (firstVisit) setHasPlayed(true);
    const timers = [];
    const hold = firstVisit ? INTRO_HOLD_MS : 0;
    if (hold) timers.push(setTimeout(() => setPhase('fading'), hold));
    timers.push(setTimeout(() => setPhase('gone'), hold + INTRO_FADE_MS));
    return () => timers.forEach(clearTimeout);
  }, [firstVisit, setHasPlayed]);

  return (
    <div
      data-testid="intro-overlay"
      data-phase={phase}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 1201,
        background: '#0d0d0d',
        display: phase === 'gone' ? 'none' : 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        opacity: phase === 'shown' ? 1 : 0,
        transition: phase === 'fading' ? `opacity ${INTRO_FADE_MS}ms linear` : 'none',
        pointerEvents: phase === 'gone' ? 'none' : 'auto',
        animation: phase === 'fading' && !firstVisit ? `intro-fade ${INTRO_FADE_MS}ms linear forwards` : 'none',
      }}
    >
      <div style={{ width: '25vw', height: '25vh' }}>
        <LogoAnimation />
      </div>
    </div>
  );
}
