import { describe, expect, it } from 'vitest';
import { capitalise, isEntryActive, searchResultAddress } from './navigation';
import { isSearchShortcut } from './AppLayout';
import { syncTooltipLines } from './SyncIndicator';
import type { SyncManagerStatus } from '../lib/api/sync';

describe('isEntryActive', () => {
  it.each([
    ['/', '/', true],
    ['/', '/contacts', false],
    ['/contacts', '/contacts', true],
    ['/contacts', '/contacts/abc', true],
    ['/contacts', '/CONTACTS/abc', true],
    ['/contacts', '/contactsx', false],
    ['/settings', '/settings/sync', true],
    ['/settings/sync', '/settings/sync', true],
    ['/settings/sync', '/settings', false],
    ['/deals', '/contacts', false],
  ])('entry %s at %s: %s', (entry, path, active) => {
    expect(isEntryActive(entry, path)).toBe(active);
  });
});

describe('searchResultAddress', () => {
  it.each([
    ['contact', 'c1', '/contacts/c1'],
    ['company', 'k1', '/companies/k1'],
    ['deal', 'd1', '/deals/d1'],
    ['task', 't1', '/tasks'],
    ['note', 'n1', '/notes'],
    ['calendar_event', 'e1', '/'],
    ['deal', 'a/b', '/deals/a%2Fb'],
  ])('%s %s goes to %s', (type, id, address) => {
    expect(searchResultAddress(type, id)).toBe(address);
  });

  it('capitalises the first letter of the type', () => {
    expect(capitalise('company')).toBe('Company');
    expect(capitalise('')).toBe('');
  });
});

describe('isSearchShortcut', () => {
  it.each([
    [{ key: 'k', ctrlKey: true, metaKey: false }, true],
    [{ key: 'k', ctrlKey: false, metaKey: true }, true],
    [{ key: 'K', ctrlKey: true, metaKey: false }, false],
    [{ key: 'k', ctrlKey: false, metaKey: false }, false],
    [{ key: 'j', ctrlKey: true, metaKey: false }, false],
  ])('%j', (event, expected) => {
    expect(isSearchShortcut(event)).toBe(expected);
  });
});

describe('syncTooltipLines', () => {
  const base: SyncManagerStatus = {
    mode: 'manual',
    registered: true,
    device_id: 'me',
    other_devices: [],
    pending_outbound: 0,
    last_sync: null,
  };
  const device = { device_id: 'x', device_name: 'Mac', last_seen: 'now' };

  it.each([
    [base, false, ['Click to sync now (manual mode)']],
    [base, true, ['Syncing...']],
    [{ ...base, registered: false }, false, ['Not registered with relay']],
    [{ ...base, mode: 'auto', pending_outbound: 3 }, false, ['Click to sync now (auto mode)', '3 pending']],
    [{ ...base, last_sync: '2026-01-01 10:00:00' }, false, ['Click to sync now (manual mode)', 'Last: 2026-01-01 10:00:00']],
    [{ ...base, other_devices: [device] }, false, ['Click to sync now (manual mode)', '1 device']],
    [{ ...base, other_devices: [device, device] }, false, ['Click to sync now (manual mode)', '2 devices']],
  ])('%j syncing=%s', (status, syncing, lines) => {
    expect(syncTooltipLines(status, syncing).map((l) => l.text)).toEqual(lines);
  });
});
