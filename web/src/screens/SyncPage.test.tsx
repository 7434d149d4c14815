import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { createQueryClient } from '../lib/queryClient';
import { installBridge, removeBridge } from '../test/bridge';
import { SyncPage } from './SyncPage';

afterEach(() => {
  cleanup();
  removeBridge();
});

const status = (over: Record<string, unknown> = {}) => ({
  mode: 'manual',
  registered: true,
  device_id: 'dev-self-0001',
  other_devices: [],
  pending_outbound: 0,
  last_sync: null,
  ...over,
});

function show(answers: Record<string, unknown>) {
  const calls = installBridge((cmd) => {
    if (!(cmd in answers)) throw `Command ${cmd} not found`;
    const answer = answers[cmd];
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <SyncPage />
    </QueryClientProvider>,
  );
  return calls;
}

const button = (name: RegExp | string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('SyncPage', () => {
  it('without relay registration disables syncing but keeps the re-queue', async () => {
    show({ get_sync_manager_status: status({ registered: false }), get_unsynced_ops: [], sync_get_mode: new Error('busy') });
    await screen.findByText('Connect to relay to see devices.');
    expect(button(/Sync Now/).disabled).toBe(true);
    expect(button('Refresh devices').disabled).toBe(true);
    expect(button(/Re-sync All/).disabled).toBe(false);
    expect(screen.getByText('Not connected')).toBeTruthy();
    expect(screen.getByText('Sign out and sign back in to activate sync with the relay server.')).toBeTruthy();
    // A mode that cannot be read reads as automatic.
    expect(screen.getByText('Auto — syncs every 5 minutes in the background')).toBeTruthy();
    expect(screen.getByText('Device not initialized')).toBeTruthy();
    // Batches travel as plain MessagePack: the page claims no encryption of them.
    expect(screen.getByText('Changes travel between your devices through your relay.')).toBeTruthy();
    expect(screen.queryByText(/encrypted/i)).toBeNull();
  });

  it('lists devices, marks this one and shows pending work', async () => {
    show({
      get_sync_manager_status: status({
        pending_outbound: 12,
        other_devices: [
          { device_id: 'dev-self-0001', device_name: 'Linux PC', last_seen: '2026-01-02 03:04:05' },
          { device_id: 'dev-other-abcdef', device_name: 'Mac', last_seen: 'yesterday' },
        ],
      }),
      get_unsynced_ops: [{ sequence_id: 7, op_type: 'INSERT', entity_type: 'contact', entity_id: '0123456789abcdef', timestamp: 't' }],
      sync_get_mode: 'manual',
      get_device_info: { device_id: 'dev-self-0001', device_name: 'Linux PC', identity_public_key: 'KEY' },
    });
    await screen.findByText('This device');
    expect(screen.getAllByText('This device')).toHaveLength(1);
    expect(screen.getByText('dev-other-ab...')).toBeTruthy();
    expect(screen.getByText('Last seen: yesterday')).toBeTruthy();
    expect(screen.getByText('12 pending')).toBeTruthy();
    expect(screen.getByText('contact/01234567')).toBeTruthy();
    expect(screen.getByText('Manual — sync only when you press the button (saves bandwidth)')).toBeTruthy();
    expect(screen.getByText('Connected')).toBeTruthy();
  });

  it('shows the counts and every error of a finished sync', async () => {
    const calls = show({
      get_sync_manager_status: status(),
      get_unsynced_ops: [],
      sync_get_mode: 'manual',
      sync_now: { pushed: 3, pulled: 1, errors: ['Push failed: x', 'Pull failed: y'], timestamp: '2026-01-01 00:00:00' },
    });
    await waitFor(() => expect(button(/Sync Now/).disabled).toBe(false));
    fireEvent.click(button(/Sync Now/));
    await screen.findByText('Pushed 3, pulled 1');
    expect(screen.getByText('Push failed: x')).toBeTruthy();
    expect(screen.getByText('Pull failed: y')).toBeTruthy();
    expect(calls.filter((c) => c.cmd === 'sync_now')).toHaveLength(1);
  });

  it('starts no sync when the re-queue fails', async () => {
    const calls = show({
      get_sync_manager_status: status(),
      get_unsynced_ops: [],
      sync_get_mode: 'manual',
      sync_force_resync: new Error('database is locked'),
      sync_now: { pushed: 0, pulled: 0, errors: [], timestamp: '' },
    });
    await waitFor(() => expect(button(/Sync Now/).disabled).toBe(false));
    fireEvent.click(button(/Re-sync All/));
    await waitFor(() => expect(calls.some((c) => c.cmd === 'sync_force_resync')).toBe(true));
    await waitFor(() => expect(button(/Re-sync All/).disabled).toBe(false));
    expect(calls.some((c) => c.cmd === 'sync_now')).toBe(false);
    expect(screen.queryByTestId('sync-result')).toBeNull();
  });
});
