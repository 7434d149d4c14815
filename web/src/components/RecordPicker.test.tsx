import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { QueryClientProvider } from '@tanstack/react-query';
import { createQueryClient } from '../lib/queryClient';
import { installBridge, removeBridge, type BridgeCall } from '../test/bridge';
import { companyPick, contactPick, contactSearch } from '../lib/recordPicks';
import { Modal } from './ui/Dialog';
import { PICK_LIMIT, RecordPicker } from './RecordPicker';

afterEach(() => {
  cleanup();
  removeBridge();
});

const company = (id: string, name: string) => ({ id, name });
const companies = [company('c1', 'Acme'), company('c2', 'Brown Retail'), company('c3', 'Zephyr Harbour')];

// The back end's list search over the companies above: a case-blind match of the name.
function companyBackEnd(calls: () => BridgeCall[]) {
  return (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'list_companies') {
      const search = args.search as string | null;
      return companies.filter((c) => search === null || c.name.toLowerCase().includes(search.toLowerCase())).slice(0, args.limit as number);
    }
    if (cmd === 'get_company') {
      const found = companies.find((c) => c.id === args.id);
      if (!found) throw 'Query returned no rows';
      return found;
    }
    throw `unexpected ${cmd} after ${calls().length} calls`;
  };
}

function Form({ initial, onChange, noneLabel }: { initial: string | null; onChange: (id: string | null) => void; noneLabel?: string }) {
  const [value, setValue] = useState<string | null>(initial);
  const [open, setOpen] = useState(true);
  return (
    <Modal open={open} onOpenChange={setOpen} title="New Deal">
      <label htmlFor="pick">Company</label>
      <RecordPicker
        id="pick"
        kind={companyPick}
        value={value}
        noneLabel={noneLabel}
        placeholder="Select company"
        onChange={(id) => {
          setValue(id);
          onChange(id);
        }}
      />
    </Modal>
  );
}

function show(initial: string | null = null, optional = true) {
  const noneLabel = optional ? 'None' : undefined;
  let calls: BridgeCall[] = [];
  calls = installBridge(companyBackEnd(() => calls));
  const onChange = vi.fn();
  render(
    <QueryClientProvider client={createQueryClient()}>
      <Form initial={initial} onChange={onChange} noneLabel={noneLabel} />
    </QueryClientProvider>,
  );
  const field = screen.getByRole('combobox', { name: 'Company' }) as HTMLInputElement;
  return { calls, onChange, field };
}

const optionNames = () => within(screen.getByRole('listbox')).queryAllByRole('option').map((o) => o.textContent);
const searches = (calls: BridgeCall[]) => calls.filter((c) => c.cmd === 'list_companies').map((c) => c.args.search);

describe('RecordPicker', () => {
  it('lists "None" and the first records for an empty or blank search, and the matches of a typed one', async () => {
    const { calls, field } = show();
    expect(field.value).toBe('None');
    fireEvent.click(field);
    await waitFor(() => expect(optionNames()).toEqual(['None', 'Acme', 'Brown Retail', 'Zephyr Harbour']));
    expect(calls[0]).toEqual({ cmd: 'list_companies', args: { search: null, sortBy: 'name', sortDir: 'asc', limit: PICK_LIMIT, offset: 0 } });

    fireEvent.change(field, { target: { value: 'zep' } });
    await waitFor(() => expect(optionNames()).toEqual(['Zephyr Harbour']));
    fireEvent.change(field, { target: { value: 'nothing like it' } });
    await screen.findByText('No companies found.');
    expect(optionNames()).toEqual([]);
    // Blank text is no search at all: every record again, "None" first.
    fireEvent.change(field, { target: { value: '   ' } });
    await waitFor(() => expect(optionNames()).toEqual(['None', 'Acme', 'Brown Retail', 'Zephyr Harbour']));
    expect(searches(calls)).toEqual([null, 'zep', 'nothing like it']);
  });

  it('chooses with the keys, shows the choice by name, and Escape closes the list, not the dialog', async () => {
    const { calls, onChange, field } = show();
    field.focus();
    fireEvent.change(field, { target: { value: 'r' } });
    await waitFor(() => expect(optionNames()).toEqual(['Brown Retail', 'Zephyr Harbour']));
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    expect(field.getAttribute('aria-activedescendant')).toBe(screen.getByRole('option', { name: 'Zephyr Harbour' }).id);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onChange).toHaveBeenLastCalledWith('c3');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(field.value).toBe('Zephyr Harbour');
    expect(field.getAttribute('aria-expanded')).toBe('false');

    // Escape with the list open closes the list and keeps the choice and the dialog.
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    await screen.findByRole('listbox');
    fireEvent.change(field, { target: { value: 'acm' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(field.value).toBe('Zephyr Harbour');
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(onChange).toHaveBeenCalledTimes(1);
    // With the list closed, Escape is the dialog's again.
    fireEvent.keyDown(field, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    // The name was known from the list: no record was read for it.
    expect(calls.some((c) => c.cmd === 'get_company')).toBe(false);
  });

  it('empties an optional link with "None" and offers no "None" for a required one', async () => {
    const { onChange, field } = show('c2');
    await waitFor(() => expect(field.value).toBe('Brown Retail'));
    fireEvent.click(field);
    await waitFor(() => expect(optionNames()).toEqual(['None', 'Acme', 'Brown Retail', 'Zephyr Harbour']));
    // The list opens on the current choice.
    expect(screen.getByRole('option', { name: 'Brown Retail' }).getAttribute('aria-selected')).toBe('true');
    fireEvent.click(screen.getByRole('option', { name: 'None' }));
    expect(onChange).toHaveBeenLastCalledWith(null);
    expect(field.value).toBe('None');
    cleanup();
    removeBridge();

    const required = show(null, false);
    expect(required.field.value).toBe('');
    expect(required.field.placeholder).toBe('Select company');
    fireEvent.click(required.field);
    await waitFor(() => expect(optionNames()).toEqual(['Acme', 'Brown Retail', 'Zephyr Harbour']));
  });

  it('names a current choice that no list has shown by reading that record', async () => {
    const { calls, field } = show('c3');
    await waitFor(() => expect(field.value).toBe('Zephyr Harbour'));
    expect(calls).toEqual([{ cmd: 'get_company', args: { id: 'c3' } }]);
  });

  it('waits for the typing to pause before it searches', async () => {
    vi.useFakeTimers();
    try {
      const { calls, field } = show();
      fireEvent.click(field);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(0);
      });
      for (const text of ['z', 'ze', 'zep']) fireEvent.change(field, { target: { value: text } });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(500);
      });
      expect(searches(calls)).toEqual([null, 'zep']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('contact search', () => {
  it('searches one word as typed and a full name by its longest word, keeping the names that hold every word', async () => {
    expect(contactSearch('  ada ')).toEqual({ search: 'ada', words: [] });
    expect(contactSearch('')).toEqual({ search: null, words: [] });
    expect(contactSearch('Ada  Lovelace')).toEqual({ search: 'Lovelace', words: ['ada', 'lovelace'] });

    const calls = installBridge(() => [
      { id: 'p1', first_name: 'Ada', last_name: 'Lovelace' },
      { id: 'p2', first_name: 'Byron', last_name: 'Lovelace' },
    ]);
    expect(await contactPick.search('ada lovelace', 10)).toEqual([{ id: 'p1', label: 'Ada Lovelace' }]);
    expect(calls[0].args).toMatchObject({ search: 'lovelace', sortBy: 'last_name' });
  });
});
