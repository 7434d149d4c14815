// A field that links one record to another: typing searches every record of
// the kind through the back end, the list under the field offers the matches
// (and "None" where the link is optional), and the field shows the current
// choice by name. The keys are a combobox's: type, Up and Down, Enter to
// choose, Escape to close the list and keep the choice.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import type { PickKind, PickOption } from '../lib/recordPicks';
import { Input } from './ui/Input';
import { cn } from './ui/cn';

export const PICK_LIMIT = 50;
export const PICK_DELAY_MS = 200;

interface RecordPickerProps<Rec> {
  id: string;
  kind: PickKind<Rec>;
  // The chosen record's id; null or undefined when none is chosen.
  value: string | null | undefined;
  onChange: (id: string | null) => void;
  placeholder?: string;
  // The label of the empty choice; without it the link cannot be emptied.
  noneLabel?: string;
}

function useDebounced<T>(value: T, ms: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return settled;
}

const NONE_OPTION = '';

export function RecordPicker<Rec>({ id, kind, value, onChange, placeholder, noneLabel }: RecordPickerProps<Rec>) {
  const listId = useId();
  const [open, setOpen] = useState(false);
  // The text typed since the list opened; null while the field shows the choice.
  const [typed, setTyped] = useState<string | null>(null);
  const [active, setActive] = useState(0);
  // The last record chosen here, whose name is known without asking.
  const [picked, setPicked] = useState<PickOption | null>(null);
  const listRef = useRef<HTMLUListElement>(null);
  // A click that focuses the field keeps the whole name selected, so typing replaces it.
  const focusedByPointer = useRef(false);

  const text = typed ?? '';
  const settled = useDebounced(text, PICK_DELAY_MS);
  // While typing runs ahead of the search, the matches of the text before stay shown.
  const matches = useQuery({
    queryKey: [kind.name, { pick: settled.trim() }],
    queryFn: () => kind.search(settled, PICK_LIMIT),
    enabled: open,
    placeholderData: keepPreviousData,
  });
  const found = open && Array.isArray(matches.data) ? matches.data : [];

  const chosen = value ?? null;
  const knownLabel = chosen === null ? null : picked?.id === chosen ? picked.label : (found.find((o) => o.id === chosen)?.label ?? null);
  const record = useQuery({
    queryKey: kind.recordKey(chosen ?? ''),
    queryFn: () => kind.get(chosen as string),
    enabled: chosen !== null && knownLabel === null,
  });
  const chosenLabel =
    chosen === null ? (noneLabel ?? '') : (knownLabel ?? (record.data !== undefined ? kind.labelOf(record.data) : ''));

  // "None" heads the list while nothing is typed.
  const withNone = noneLabel !== undefined && text.trim() === '';
  const options: PickOption[] = withNone ? [{ id: NONE_OPTION, label: noneLabel }, ...found] : found;
  const searching = open && (matches.isFetching || settled !== text);

  // A new list of matches highlights its first entry; the list opened on the
  // choice highlights the choice. Only a new list moves the highlight, not each draw.
  useEffect(() => {
    if (!open) return;
    const current = typed === null ? options.findIndex((o) => o.id === (chosen ?? NONE_OPTION)) : -1;
    setActive(Math.max(current, 0));
  }, [open, matches.data, withNone]);

  useEffect(() => {
    if (!open) return;
    listRef.current?.querySelector(`[data-option-index="${active}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [open, active]);

  const close = () => {
    setOpen(false);
    setTyped(null);
  };

  const choose = (option: PickOption) => {
    if (option.id === NONE_OPTION) {
      onChange(null);
    } else {
      setPicked(option);
      onChange(option.id);
    }
    close();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    switch (e.key) {
      case 'ArrowDown':
      case 'ArrowUp': {
        e.preventDefault();
        if (!open) {
          setOpen(true);
          return;
        }
        if (options.length === 0) return;
        const step = e.key === 'ArrowDown' ? 1 : -1;
        setActive((at) => (at + step + options.length) % options.length);
        return;
      }
      case 'Enter':
        // An open list takes Enter for the choice; a closed one leaves it to the form.
        if (!open) return;
        e.preventDefault();
        if (options[active] && !searching) choose(options[active]);
        return;
      case 'Escape':
        if (!open) return;
        e.preventDefault();
        e.stopPropagation();
        close();
        return;
      case 'Tab':
        close();
        return;
    }
  };

  const activeId = open && options[active] ? `${listId}-${active}` : undefined;

  return (
    <div className="relative">
      <Input
        id={id}
        role="combobox"
        aria-expanded={open}
        aria-controls={listId}
        aria-autocomplete="list"
        aria-activedescendant={activeId}
        autoComplete="off"
        spellCheck={false}
        placeholder={placeholder}
        value={typed ?? chosenLabel}
        onFocus={(e) => e.currentTarget.select()}
        onMouseDown={(e) => {
          focusedByPointer.current = document.activeElement !== e.currentTarget;
        }}
        onMouseUp={(e) => {
          if (focusedByPointer.current) e.preventDefault();
          focusedByPointer.current = false;
        }}
        onClick={() => setOpen(true)}
        onChange={(e) => {
          setTyped(e.target.value);
          setOpen(true);
        }}
        onKeyDown={onKeyDown}
        onBlur={close}
      />
      {open ? (
        <div
          className="mt-1 rounded-md border border-surface-border bg-white shadow-sm"
          // The field keeps the focus while a choice is clicked.
          onMouseDown={(e) => e.preventDefault()}
        >
          <ul ref={listRef} id={listId} role="listbox" aria-label={kind.noun} className="max-h-48 overflow-y-auto p-1">
            {options.map((option, index) => (
              <li
                key={option.id}
                id={`${listId}-${index}`}
                role="option"
                data-option-index={index}
                aria-selected={index === active}
                onClick={() => choose(option)}
                onMouseMove={() => setActive(index)}
                className={cn(
                  'cursor-default truncate rounded px-2 py-1.5 text-sm',
                  index === active && 'bg-gray-100',
                  option.id === (chosen ?? NONE_OPTION) && 'font-medium',
                )}
              >
                {option.label}
              </li>
            ))}
          </ul>
          <PickerStatus searching={searching && found.length === 0} none={!searching && matches.isSuccess && found.length === 0} full={found.length >= PICK_LIMIT} noun={kind.noun} />
        </div>
      ) : null}
    </div>
  );
}

function PickerStatus({ searching, none, full, noun }: { searching: boolean; none: boolean; full: boolean; noun: string }) {
  const line = searching ? 'Searching...' : none ? `No ${noun} found.` : full ? `Showing the first ${PICK_LIMIT}; type to find others.` : null;
  if (line === null) return null;
  return (
    <p role="status" className="border-t border-surface-border px-3 py-1.5 text-xs text-muted-foreground">
      {line}
    </p>
  );
}
