import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Tooltip } from 'radix-ui';
import { Cloud, CloudOff, LoaderCircle } from 'lucide-react';
import { keys, REFRESH_AFTER } from '../lib/keys';
import { refreshNames } from '../lib/refresh';
import { getSyncManagerStatus, syncNow, type SyncManagerStatus } from '../lib/api/sync';
import { cn } from '../components/ui/cn';

export const STATUS_POLL_MS = 10_000;

export function useSyncStatus() {
  return useQuery({
    queryKey: keys.syncStatus(),
    queryFn: getSyncManagerStatus,
    refetchInterval: STATUS_POLL_MS,
  });
}

export function syncTooltipLines(status: SyncManagerStatus, syncing: boolean): { text: string; pending?: boolean }[] {
  const lines: { text: string; pending?: boolean }[] = [];
  if (syncing) lines.push({ text: 'Syncing...' });
  else if (status.registered) lines.push({ text: `Click to sync now (${status.mode} mode)` });
  else lines.push({ text: 'Not registered with relay' });
  const pending = Number(status.pending_outbound) || 0;
  if (pending > 0) lines.push({ text: `${pending} pending`, pending: true });
  if (status.last_sync) lines.push({ text: `Last: ${status.last_sync}` });
  const devices = Array.isArray(status.other_devices) ? status.other_devices.length : 0;
  if (devices > 0) lines.push({ text: `${devices} device${devices > 1 ? 's' : ''}` });
  return lines;
}

export function SyncIndicator() {
  const client = useQueryClient();
  const { data: status } = useSyncStatus();
  const [syncing, setSyncing] = useState(false);

  if (!status) return null;

  const pending = Number(status.pending_outbound) || 0;
  const start = async () => {
    setSyncing(true);
    try {
      await syncNow();
      void refreshNames(client, REFRESH_AFTER.sync);
    } catch {
      // Shown as nothing; the button is usable again.
    } finally {
      setSyncing(false);
    }
  };

  let icon;
  if (syncing) icon = <LoaderCircle className="h-5 w-5 animate-spin" />;
  else if (status.registered) icon = <Cloud className={cn('h-5 w-5', pending > 0 ? 'text-yellow-500' : 'text-green-500')} />;
  else icon = <CloudOff className="h-5 w-5 text-muted-foreground" />;

  return (
    <Tooltip.Root delayDuration={0}>
      <Tooltip.Trigger asChild>
        <span className="inline-flex">
          <button
            type="button"
            aria-label="Sync status"
            data-testid="sync-indicator"
            disabled={syncing || !status.registered}
            onClick={() => void start()}
            className="inline-flex items-center gap-1 rounded-md px-2 py-1 hover:bg-gray-100 disabled:cursor-default"
          >
            {icon}
            {pending > 0 && !syncing && <span className="text-xs text-yellow-600">{pending}</span>}
          </button>
        </span>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content side="bottom" sideOffset={6} className="z-50 rounded bg-gray-900 px-3 py-2 text-xs text-white">
          {syncTooltipLines(status, syncing).map((line) => (
            <div key={line.text} className={line.pending ? 'text-yellow-400' : undefined}>
              {line.text}
            </div>
          ))}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}
