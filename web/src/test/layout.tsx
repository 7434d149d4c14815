// happy-dom lays nothing out. For lists that draw only the rows in view, this
// gives a scroll box of a fixed height, where the list starts in it and each
// drawn row's height, as a browser would report them.
import { act } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { ScrollBoxContext } from '../lib/rowWindow';

export interface FakeLayout {
  view: number;
  // Where the list starts below the top of the scroll box's content.
  listTop: number;
  // The height of a drawn row: a table row, or the box around a card.
  rowHeight: number;
  // Tags of the elements that start a list.
  listTags: string[];
}

let box: HTMLDivElement | null = null;
let layout: FakeLayout | null = null;
const offsetHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight');
const rect = HTMLElement.prototype.getBoundingClientRect;

export function installLayout(given: FakeLayout): void {
  layout = given;
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.hasAttribute('data-index') ? (layout?.rowHeight ?? 0) : 0;
    },
  });
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    const top = layout && box && this !== box && layout.listTags.includes(this.tagName) && box.contains(this) ? layout.listTop - box.scrollTop : 0;
    return { top, left: 0, right: 0, bottom: top, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  };
}

export function removeLayout(): void {
  if (offsetHeight) Object.defineProperty(HTMLElement.prototype, 'offsetHeight', offsetHeight);
  HTMLElement.prototype.getBoundingClientRect = rect;
  layout = null;
  box = null;
}

// The box is as high as the layout's view.
function adoptBox(el: HTMLDivElement): void {
  box = el;
  Object.defineProperty(el, 'clientHeight', { configurable: true, get: () => layout?.view ?? 0 });
}

export function ScrollBox({ children }: { children: ReactNode }) {
  return (
    <div
      data-scroll-box=""
      style={{ overflowY: 'auto' }}
      ref={(el) => {
        if (el) adoptBox(el);
      }}
    >
      {children}
    </div>
  );
}

// The same box handed down to the lists as the app's layout does, so that they
// know it at their first draw.
export function ProvidedScrollBox({ children }: { children: ReactNode }) {
  const [element, setElement] = useState<HTMLDivElement | null>(null);
  return (
    <div
      data-scroll-box=""
      style={{ overflowY: 'auto' }}
      ref={(el) => {
        if (!el) return;
        adoptBox(el);
        setElement(el);
      }}
    >
      <ScrollBoxContext.Provider value={element}>{element ? children : null}</ScrollBoxContext.Provider>
    </div>
  );
}

export async function scrollBoxTo(top: number): Promise<void> {
  await act(async () => {
    box!.scrollTop = top;
    box!.dispatchEvent(new Event('scroll'));
  });
}
