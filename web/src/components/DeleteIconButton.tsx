import { Trash2 } from 'lucide-react';
import { cn } from './ui/cn';

// The bin button of a card or row, red under the pointer.
export function DeleteIconButton({ label, onClick, className }: { label: string; onClick: () => void; className?: string }) {
  return (
    <button
      type="button"
      aria-label={label}
      onClick={onClick}
      className={cn('rounded p-1 text-muted-foreground hover:bg-red-50 hover:text-destructive', className)}
    >
      <Trash2 className="h-4 w-4" />
    </button>
  );
}
