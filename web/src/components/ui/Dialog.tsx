import type { ReactNode } from 'react';
import { Dialog as D } from 'radix-ui';
import { X } from 'lucide-react';

interface ModalProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  children: ReactNode;
}

// Escape first closes an open list inside the dialog (a record picker's), not the dialog.
const keepOpenForList = (e: KeyboardEvent) => {
  if (e.target instanceof Element && e.target.getAttribute('aria-expanded') === 'true') e.preventDefault();
};

// A centred modal with a title and a close button.
export function Modal({ open, onOpenChange, title, children }: ModalProps) {
  return (
    <D.Root open={open} onOpenChange={onOpenChange}>
      <D.Portal>
        <D.Overlay className="fixed inset-0 z-40 bg-black/40" />
        <D.Content
          aria-describedby={undefined}
          onEscapeKeyDown={keepOpenForList}
          className="fixed left-1/2 top-1/2 z-50 max-h-[90vh] w-full max-w-lg -translate-x-1/2 -translate-y-1/2 overflow-y-auto rounded-lg bg-white p-6 shadow-lg"
        >
          <D.Title className="mb-4 text-lg font-semibold">{title}</D.Title>
          {children}
          <D.Close aria-label="Close" className="absolute right-4 top-4 rounded p-1 text-muted-foreground hover:bg-gray-100">
            <X className="h-4 w-4" />
          </D.Close>
        </D.Content>
      </D.Portal>
    </D.Root>
  );
}
