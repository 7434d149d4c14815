import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { createQueryClient } from '../lib/queryClient';
import { installBridge, removeBridge } from '../test/bridge';
import { ActivityFeed } from './ActivityFeed';

afterEach(() => {
  cleanup();
  removeBridge();
});

const renderFeed = (props: Parameters<typeof ActivityFeed>[0]) =>
  render(
    <QueryClientProvider client={createQueryClient()}>
      <ActivityFeed {...props} />
    </QueryClientProvider>,
  );

const activity = (over: Record<string, unknown>) => ({
  id: 'a1',
  action: 'created',
  entity_type: 'deal',
  entity_id: 'd1',
  entity_name: 'Big deal',
  details: null,
  user_id: 'u1',
  created_at: '2020-01-01 00:00:00',
  ...over,
});

describe('ActivityFeed', () => {
  it('asks for the entity feed with its limit and shows labels, names and stage details', async () => {
    const calls = installBridge(() => [
      activity({ id: '1', action: 'stage_changed', details: '{"from":"lead","to":"won"}' }),
      activity({ id: '2', action: 'archived', entity_name: '<i>x</i>', details: '{"from":"lead"}' }),
      activity({ id: '3', action: 'completed', entity_name: null, created_at: 'bad stamp' }),
    ]);
    const { container } = renderFeed({ entityType: 'deal', entityId: 'd1' });
    expect(await screen.findByText('Stage changed')).toBeTruthy();
    expect(calls).toEqual([{ cmd: 'list_activities', args: { entityType: 'deal', entityId: 'd1', limit: 50, offset: 0 } }]);
    const lines = Array.from(container.querySelectorAll('li p:first-child')).map((p) => p.textContent);
    expect(lines).toEqual(['Stage changed deal Big deal from lead to won', 'archived deal <i>x</i>', 'Completed deal']);
    expect(container.querySelector('i')).toBeNull();
    expect(screen.getByText('bad stamp')).toBeTruthy();
  });

  it('sends nulls without an entity and reads "No activity yet" when the call fails', async () => {
    const calls = installBridge(() => {
      throw 'no such table';
    });
    renderFeed({ limit: 10 });
    await waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0]).toEqual({ cmd: 'list_activities', args: { entityType: null, entityId: null, limit: 10, offset: 0 } });
    expect(screen.getByText('No activity yet')).toBeTruthy();
  });
});
