import { DropdownMenu } from 'radix-ui';
import { Ellipsis, Trash2 } from 'lucide-react';

// Clicks here must not reach the row, which would open the record.
export function RowMenu({ onDelete }: { onDelete: () => void }) {
  return (
    <div onClick={(e) => e.stopPropagation()}>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger asChild>
          <button type="button" aria-label="Row actions" className="rounded p-1 hover:bg-gray-100">
            <Ellipsis className="h-4 w-4" />
          </button>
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
    </div>
  );
}
