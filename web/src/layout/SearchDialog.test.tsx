import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { installBridge, removeBridge } from '../test/bridge';
import { SearchDialog, SEARCH_DELAY_MS } from './SearchDialog';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
});

function Where() {
  return <p data-testid="where">{useLocation().pathname}</p>;
}

function renderDialog() {
  let open = true;
  const onOpenChange = (next: boolean) => {
    open = next;
  };
  render(
    <MemoryRouter initialEntries={['/']}>
      <Routes>
        <Route path="*" element={<><Where /><SearchDialog open onOpenChange={onOpenChange} /></>} />
      </Routes>
    </MemoryRouter>,
  );
  return { isOpen: () => open };
}

const field = () => screen.getByPlaceholderText('Search contacts, companies, deals...');
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe('SearchDialog', () => {
  it('reads "Type to search..." when empty and "No results found." for blanks, without calling', async () => {
    const calls = installBridge(() => []);
    renderDialog();
    expect(screen.getByText('Type to search...')).toBeTruthy();
    fireEvent.change(field(), { target: { value: '   ' } });
    expect(screen.getByText('No results found.')).toBeTruthy();
    await wait(SEARCH_DELAY_MS + 50);
    expect(calls).toEqual([]);
  });

  it('searches the trimmed text once, shows the hits and opens the chosen one', async () => {
    const calls = installBridge(() => [
      { entity_type: 'company', entity_id: 'k1', title: 'Acme <Ltd>', snippet: '' },
      { entity_type: 'deal', entity_id: 'd1', title: 'Acme deal', snippet: '' },
    ]);
    const dialog = renderDialog();
    fireEvent.change(field(), { target: { value: ' ac' } });
    await wait(SEARCH_DELAY_MS - 1);
    fireEvent.change(field(), { target: { value: ' acme ' } });
    await wait(SEARCH_DELAY_MS - 1);
    expect(calls).toEqual([]);
    await wait(1);
    expect(calls).toEqual([{ cmd: 'global_search', args: { query: 'acme', limit: 10 } }]);
    expect(screen.getByText('Results')).toBeTruthy();
    expect(screen.getByText('Acme <Ltd>')).toBeTruthy();
    expect(screen.getByText('Company')).toBeTruthy();
    fireEvent.click(screen.getByText('Acme deal'));
    expect(screen.getByTestId('where').textContent).toBe('/deals/d1');
    expect(dialog.isOpen()).toBe(false);
  });
});
