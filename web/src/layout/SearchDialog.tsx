import { useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router';
import { Dialog } from 'radix-ui';
import { Command } from 'cmdk';
import { Search, X } from 'lucide-react';
import { DebouncedSearch } from '../lib/latest';
import { globalSearch, type SearchResult } from '../lib/api/activities';
import { capitalise, searchResultAddress, searchResultIcon } from './navigation';

export const SEARCH_DELAY_MS = 200;

interface SearchDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export function SearchDialog({ open, onOpenChange }: SearchDialogProps) {
  const navigate = useNavigate();
  const [text, setText] = useState('');
  const [results, setResults] = useState<SearchResult[]>([]);
  // The highlighted hit: the first of each new answer, set with the answer itself so that the list is
  // drawn once, already highlighted, rather than drawn and then highlighted in a second pass.
  const [highlighted, setHighlighted] = useState('');

  const runner = useMemo(
    () =>
      new DebouncedSearch<SearchResult>({
        delayMs: SEARCH_DELAY_MS,
        search: (query) => globalSearch(query, 10),
        onResults: (hits) => {
          setResults(hits);
          setHighlighted(hits.length > 0 ? '0' : '');
        },
      }),
    [],
  );
  useEffect(() => () => runner.cancel(), [runner]);

  const change = (value: string) => {
    setText(value);
    runner.change(value);
  };

  const setOpen = (next: boolean) => {
    if (!next) change('');
    onOpenChange(next);
  };

  const choose = (result: SearchResult) => {
    navigate(searchResultAddress(result.entity_type, result.entity_id));
    setOpen(false);
  };

  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/40" />
        <Dialog.Content className="fixed left-1/2 top-[20%] z-50 w-full max-w-lg -translate-x-1/2 overflow-hidden rounded-lg bg-white shadow-xl">
          <Dialog.Title className="sr-only">Command Palette</Dialog.Title>
          <Dialog.Description className="sr-only">Search for a command to run...</Dialog.Description>
          {/* The back end's hits are shown as they come, in its order. */}
          <Command shouldFilter={false} loop value={highlighted} onValueChange={setHighlighted}>
            <div className="flex items-center gap-2 border-b border-surface-border px-3">
              <Search className="h-4 w-4 shrink-0 text-muted-foreground" />
              <Command.Input
                value={text}
                onValueChange={change}
                placeholder="Search contacts, companies, deals..."
                className="h-11 w-full bg-transparent text-sm outline-none"
              />
              <Dialog.Close aria-label="Close" className="rounded p-1 text-muted-foreground hover:bg-gray-100">
                <X className="h-4 w-4" />
              </Dialog.Close>
            </div>
            <Command.List className="max-h-[300px] overflow-y-auto p-1">
              <Command.Empty className="py-6 text-center text-sm text-muted-foreground">
                {text !== '' ? 'No results found.' : 'Type to search...'}
              </Command.Empty>
              {results.length > 0 && (
                <Command.Group heading="Results" className="text-xs text-muted-foreground [&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:py-1.5">
                  {results.map((result, index) => {
                    const Icon = searchResultIcon(result.entity_type);
                    return (
                      <Command.Item
                        key={`${result.entity_type}:${result.entity_id}:${index}`}
                        value={`${index}`}
                        onSelect={() => choose(result)}
                        className="flex cursor-pointer items-center gap-3 rounded px-2 py-2 text-sm text-gray-900 data-[selected=true]:bg-gray-100"
                      >
                        <Icon className="h-4 w-4 shrink-0 text-muted-foreground" />
                        <div className="min-w-0">
                          <div className="truncate">{result.title}</div>
                          <div className="text-xs text-muted-foreground">{capitalise(result.entity_type)}</div>
                        </div>
                      </Command.Item>
                    );
                  })}
                </Command.Group>
              )}
            </Command.List>
          </Command>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
