import { useContext, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { DropdownMenu } from 'radix-ui';
import { Ellipsis, Trash2 } from 'lucide-react';
import { RowTabStop } from './rowTabStop';

const OPENING_KEYS = new Set(['Enter', ' ', 'ArrowDown']);

function MenuButton(props: { onPointerDown?: (e: PointerEvent<HTMLButtonElement>) => void; onKeyDown?: (e: KeyboardEvent<HTMLButtonElement>) => void }) {
  const tabStop = useContext(RowTabStop);
  return (
    <button type="button" aria-label="Row actions" aria-haspopup="menu" tabIndex={tabStop ? undefined : -1} className="rounded p-1 hover:bg-gray-100" {...props}>
      <Ellipsis className="h-4 w-4" />
    </button>
  );
}

// A list draws a menu button on every row, but opens a menu on few: the menu
// itself is set up on the row whose button is first pressed, which it then
// opens as the menu's own button would (a press, or Enter, Space or Down).
// Clicks here must not reach the row, which would open the record.
export function RowMenu({ onDelete }: { onDelete: () => void }) {
  const [open, setOpen] = useState(false);
  const [armed, setArmed] = useState(false);

  const openNow = () => {
    setArmed(true);
    setOpen(true);
  };

  return (
    <div className="flex" onClick={(e) => e.stopPropagation()}>
      {armed ? (
        <DropdownMenu.Root open={open} onOpenChange={setOpen}>
          <DropdownMenu.Trigger asChild>
            <MenuButton />
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content align="end" className="z-50 min-w-32 rounded-md border border-surface-border bg-white p-1 shadow-md">
              <DropdownMenu.Item
                onClick={(e) => e.stopPropagation()}
                onSelect={onDelete}
                className="flex cursor-pointer items-center gap-2 rounded px-2 py-1.5 text-sm text-destructive outline-none data-[highlighted]:bg-red-50"
              >
                <Trash2 className="h-4 w-4" />
                {' Delete'}
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      ) : (
        <MenuButton
          onPointerDown={(e) => {
            if (e.button !== 0 || e.ctrlKey) return;
            e.preventDefault();
            openNow();
          }}
          onKeyDown={(e) => {
            if (!OPENING_KEYS.has(e.key)) return;
            e.preventDefault();
            openNow();
          }}
        />
      )}
    </div>
  );
}
