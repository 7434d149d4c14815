import { Search } from 'lucide-react';
import { SyncIndicator } from './SyncIndicator';

export function Header({ onSearchOpen }: { onSearchOpen: () => void }) {
  return (
    <header className="flex h-14 shrink-0 items-center justify-between border-b border-surface-border bg-surface-primary px-4">
      <div className="flex-1" />
      <button
        type="button"
        onClick={onSearchOpen}
        className="flex w-80 items-center gap-2 rounded-md border border-surface-border px-3 py-1.5 text-sm text-muted-foreground hover:bg-surface-secondary"
      >
        <Search className="h-4 w-4" />
        <span className="flex-1 text-left">Search...</span>
        <kbd className="rounded border border-surface-border bg-surface-secondary px-1.5 text-xs">Ctrl+K</kbd>
      </button>
      <div className="flex flex-1 justify-end">
        <SyncIndicator />
      </div>
    </header>
  );
}
