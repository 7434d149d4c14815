import { useMemo, useState } from 'react';

// Whether the pointer is over an element. A control shown only under the
// pointer is then drawn only there, not hidden in every card of a screen.
export function useHover() {
  const [hovered, setHovered] = useState(false);
  const handlers = useMemo(() => ({ onMouseEnter: () => setHovered(true), onMouseLeave: () => setHovered(false) }), []);
  return [hovered, handlers] as const;
}
